#include "OwnedCopy.h"

#include <QStringList>

QString OwnedCopy::of(const QString& text) {
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

QVariant OwnedCopy::of(const QVariant& value) {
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
