/*
 * Builds the host's compact JSON texts from answers, events and plugin lists, and converts between
 * JSON values and text or variants. Because QJsonDocument accepts only arrays and objects at the
 * top, scalars are wrapped in a one-element array on the way in and unwrapped on the way out.
 */
#include "HostJson.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray HostJson::answer(const ClientAnswer& answer) {
    // QJsonObject keeps its keys sorted, so the text lists them alphabetically whatever the order
    // written here.
    return compact({{QStringLiteral("handled"), answer.handled},
                    {QStringLiteral("code"), answer.code},
                    {QStringLiteral("message"), answer.message},
                    {QStringLiteral("payload"), QJsonValue::fromVariant(answer.payload)}});
}

QByteArray HostJson::notAnswered() {
    return compact({{QStringLiteral("answered"), false}});
}

QByteArray HostJson::event(const HostEvent& event) {
    return compact({{QStringLiteral("timestamp"), event.timestamp},
                    {QStringLiteral("eventName"), event.eventName},
                    {QStringLiteral("eventData"), QJsonValue::fromVariant(event.eventData)},
                    {QStringLiteral("sourcePluginId"), event.sourcePluginId},
                    {QStringLiteral("subscriberId"), event.subscriberId}});
}

QByteArray HostJson::plugins(const QList<const LoadedPlugin*>& plugins) {
    QJsonArray list;
    for (const LoadedPlugin* plugin : plugins) {
        // Only the module's file name is given, without its directory; the metadata fields are
        // copied from the plugin's metadata object as they stand.
        list.append(QJsonObject{
            {QStringLiteral("pluginId"), plugin->id},
            {QStringLiteral("file"), QFileInfo(plugin->origin).fileName()},
            {QStringLiteral("IID"), plugin->metaData.value(QStringLiteral("IID"))},
            {QStringLiteral("className"), plugin->metaData.value(QStringLiteral("className"))},
            {QStringLiteral("metaData"), plugin->metaData.value(QStringLiteral("MetaData"))}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

QByteArray HostJson::text(const QJsonValue& value) {
    // QJsonDocument writes arrays and objects only: the value goes in one and comes out again.
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Strips only the outer brackets. Example: the string a is written as ["a"], five bytes, and
    // mid(1, 3) leaves "a" with its quotes.
    return json.mid(1, json.size() - 2);
}

QVariant HostJson::parameter(const QJsonValue& value) {
    // Every JSON number becomes a double, so 3 arrives as 3.0.
    switch (value.type()) {
    case QJsonValue::Object:
        return value.toObject().toVariantMap();
    case QJsonValue::Array:
        return value.toArray().toVariantList();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        // Null and undefined both fall through to the invalid QVariant below.
        break;
    }
    return QVariant();
}

bool HostJson::parseValue(const QByteArray& text, QJsonValue* value, QString* error) {
    // QJsonDocument takes only objects and arrays at the top, so a scalar is read as the one
    // element of an array.
    QJsonParseError parseError{};
    // Example: 42 parses as [42] and succeeds; empty text parses as [] and gives "no JSON value";
    // 1,2 parses as [1,2] and gives "more than one JSON value".
    const QJsonDocument document = QJsonDocument::fromJson('[' + text + ']', &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: %1").arg(parseError.errorString());
        return false;
    }
    const QJsonArray values = document.array();
    if (values.size() != 1) {
        *error = values.isEmpty() ? QStringLiteral("no JSON value")
                                  : QStringLiteral("more than one JSON value");
        return false;
    }
    *value = values.first();
    return true;
}
