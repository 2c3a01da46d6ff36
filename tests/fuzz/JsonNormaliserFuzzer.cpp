// JsonNormaliser against Qt's own JSON round trip, byte for byte. Input: the rule's name on the
// first line, then its text.
#include "FuzzInput.h"
#include "QUILImplementation/JsonNormaliser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace {

// Wrapping the value in a one-element array lets Qt serialise any value, a bare string included;
// mid drops the brackets, so a string "a" comes back with its quotes.
QByteArray compactByQt(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void expectQtsEscaping(const QString& string) {
    QByteArray quoted;
    JsonNormaliser::appendString(quoted, string);
    if (quoted != compactByQt(string))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [name, text] = FuzzInput::split(data, size);

    // If the text is not valid JSON, the member is missing and the value is undefined.
    const QJsonValue value =
        QJsonDocument::fromJson('{' + compactByQt(name) + ':' + text + '}').object().value(name);
    const std::optional<QByteArray> normalised = JsonNormaliser::memberValue(name, text);
    // memberValue must succeed exactly when Qt parses the text, and must then match Qt's compact
    // bytes.
    if (normalised.has_value() == value.isUndefined() ||
        (normalised && *normalised != compactByQt(value)))
        std::abort();

    expectQtsEscaping(name);
    expectQtsEscaping(QString::fromUtf8(text));
    return 0;
}
