/*
 * Builds the OpenAPI document from the built-in template. Each given route's operation is copied
 * from the template's paths; the events operation gets the subscriber length limit; the info
 * version and the Request schema are then filled in. Paths in the template that no route names are
 * left out. Qt JSON values are copies, so each nested object is changed and then put back into its
 * parent, level by level.
 */
#include "OpenApiDocument.h"

#include "CommandCatalogue.h"
#include "FrontSettings.h"
#include "QuenvarVersion.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QJsonObject readTemplate() {
    // A Qt resource path, so the template is read from the application's built-in resources.
    QFile file(QStringLiteral(":/quenvar-host/openapi.json"));
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The body of POST /api/request for each command; any command and params without catalogues.
QJsonObject requestSchema(const CommandCatalogue& catalogue) {
    // The same check property goes into every per-command member and into the fallback schema.
    const QJsonObject check{
        {QStringLiteral("type"), QStringLiteral("boolean")},
        {QStringLiteral("description"),
         QStringLiteral("false sends params to the plugin unchecked; true when left out.")}};
    QJsonArray members;
    // The members of oneOf follow the order in which names() returns the commands.
    for (const QString& name : catalogue.names()) {
        const QJsonObject entry = catalogue.find(name)->entry;
        // The const on command makes each body match only its own command's member.
        // additionalProperties false keeps that member from taking unknown keys, and params is
        // required there.
        members.append(QJsonObject{
            {QStringLiteral("title"), name},
            {QStringLiteral("description"), entry.value(QLatin1String("description"))},
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("command"), QJsonObject{{QStringLiteral("const"), name}}},
                         {QStringLiteral("params"), entry.value(QLatin1String("params"))},
                         {QStringLiteral("check"), check}}},
            {QStringLiteral("required"),
             QJsonArray{QStringLiteral("command"), QStringLiteral("params")}},
            {QStringLiteral("additionalProperties"), false}});
    }
    if (!members.isEmpty())
        return {{QStringLiteral("oneOf"), members}};
    // With no commands, the fallback lets command be any string and params any value, and only
    // command is required.
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("command"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
                         {QStringLiteral("params"), QJsonObject()},
                         {QStringLiteral("check"), check}}},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("command")}}};
}

// The subscriber parameter of GET /api/events, with the front's limit.
QJsonObject eventsOperation(QJsonObject operation, const FrontSettings& settings) {
    QJsonArray parameters = operation.value(QLatin1String("parameters")).toArray();
    // The template's first parameter is taken to be the subscriber. Only maxLength is added to its
    // schema; its other keys stay as they are.
    QJsonObject subscriber = parameters.at(0).toObject();
    QJsonObject schema = subscriber.value(QLatin1String("schema")).toObject();
    schema.insert(QStringLiteral("maxLength"), settings.maxSubscriberLength);
    subscriber.insert(QStringLiteral("schema"), schema);
    // The changed copies are written back outward: subscriber into parameters, then parameters
    // into the operation.
    parameters.replace(0, subscriber);
    operation.insert(QStringLiteral("parameters"), parameters);
    return operation;
}

} // namespace

QByteArray OpenApiDocument::make(const QList<Route>& routes, const CommandCatalogue& catalogue,
                                 const FrontSettings& settings) {
    QJsonObject document = readTemplate();
    const QJsonObject described = document.value(QLatin1String("paths")).toObject();
    QJsonObject paths;
    for (const Route& route : routes) {
        const QString path = QString::fromLatin1(route.path);
        const QString method = QString::fromLatin1(route.method);
        // A path or method the template lacks yields an empty object, which the assertion below
        // reports in a debug build.
        QJsonObject operation = described.value(path)[method].toObject();
        Q_ASSERT_X(!operation.isEmpty(), "OpenApiDocument",
                   qPrintable(QStringLiteral("openapi.json does not describe %1 %2")
                                  .arg(method.toUpper(), path)));
        if (path == QLatin1String("/api/events"))
            operation = eventsOperation(operation, settings);
        // Routes that share a path are merged into one path item. A get and a post on the same
        // path give that path both methods as keys.
        QJsonObject item = paths.value(path).toObject();
        item.insert(method, operation);
        paths.insert(path, item);
    }
    document.insert(QStringLiteral("paths"), paths);

    QJsonObject info = document.value(QLatin1String("info")).toObject();
    info.insert(QStringLiteral("version"), QStringLiteral(QUENVAR_VERSION));
    document.insert(QStringLiteral("info"), info);
    QJsonObject components = document.value(QLatin1String("components")).toObject();
    QJsonObject schemas = components.value(QLatin1String("schemas")).toObject();
    schemas.insert(QStringLiteral("Request"), requestSchema(catalogue));
    components.insert(QStringLiteral("schemas"), schemas);
    document.insert(QStringLiteral("components"), components);
    // Compact output leaves no whitespace in the document that is served.
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
