#include "OwnedCopy.h"

#include <QStringList>

#include <algorithm>

namespace {

// Text made from a literal (or raw data) has no header of its own; heap text has one, and sharing
// it keeps it alive beyond the module.
bool owned(const QString& text) {
    return text.isNull() || text.data_ptr().isMutable();
}

// By value: this Qt has no const data_ptr() for byte arrays; the copy only shares.
bool owned(QByteArray bytes) {
    return bytes.isNull() || bytes.data_ptr().isMutable();
}

// Read in place: a check that copies nothing costs next to nothing on the event path.
template <typename T>
const T& inPlace(const QVariant& value) {
    return *static_cast<const T*>(value.constData());
}

bool owned(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return owned(inPlace<QString>(value));
    case QMetaType::QByteArray:
        return owned(inPlace<QByteArray>(value));
    case QMetaType::QStringList: {
        const QStringList& texts = inPlace<QStringList>(value);
        return std::all_of(texts.begin(), texts.end(),
                           [](const QString& text) { return owned(text); });
    }
    case QMetaType::QVariantList: {
        const QVariantList& items = inPlace<QVariantList>(value);
        return std::all_of(items.begin(), items.end(),
                           [](const QVariant& item) { return owned(item); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap& map = inPlace<QVariantMap>(value);
        for (auto entry = map.begin(); entry != map.end(); ++entry) {
            if (!owned(entry.key()) || !owned(entry.value()))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

} // namespace

QString OwnedCopy::of(const QString& text) {
    return owned(text) ? text : QString(text.constData(), text.size());
}

QVariant OwnedCopy::of(const QVariant& value) {
    if (owned(value))
        return value;
    switch (value.typeId()) {
    case QMetaType::QString:
        return of(value.toString());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QByteArray(bytes.constData(), bytes.size());
    }
    case QMetaType::QStringList: {
        QStringList copy;
        for (const QString& text : value.toStringList())
            copy.append(of(text));
        return copy;
    }
    case QMetaType::QVariantList: {
        QVariantList copy;
        for (const QVariant& item : value.toList())
            copy.append(of(item));
        return copy;
    }
    case QMetaType::QVariantMap: {
        QVariantMap copy;
        const QVariantMap map = value.toMap();
        for (auto entry = map.begin(); entry != map.end(); ++entry)
            copy.insert(of(entry.key()), of(entry.value()));
        return copy;
    }
    default:
        return value;
    }
}
