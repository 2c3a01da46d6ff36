#include "CommandListing.h"

#include "CommandCatalogue.h"
#include "HostJson.h"
#include "SchemaChecker.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

namespace {

QString textOf(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

QStringList requiredOf(const QJsonObject& schema) {
    QStringList names;
    for (const QJsonValue& name : schema.value(QLatin1String("required")).toArray())
        names << name.toString();
    return names;
}

QStringList fieldsOf(const QJsonObject& schema) {
    const QStringList required = requiredOf(schema);
    QStringList optional = schema.value(QLatin1String("properties")).toObject().keys();
    optional.removeIf([&required](const QString& name) { return required.contains(name); });
    std::sort(optional.begin(), optional.end());
    return required + optional;
}

// An object's fields, each with its type and allowed values, then its description; and the
// members of an object whose names are data.
void describeFields(QStringList* lines, const QJsonObject& schema, const QString& indent) {
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    const QStringList fields = fieldsOf(schema);
    qsizetype width = 0;
    for (const QString& name : fields)
        width = std::max(width, name.size());
    for (const QString& name : fields) {
        const QJsonObject field = properties.value(name).toObject();
        *lines << QStringLiteral("%1%2  %3  %4")
                      .arg(indent, name.leftJustified(width),
                           requiredOf(schema).contains(name) ? QStringLiteral("required")
                                                             : QStringLiteral("optional"),
                           SchemaChecker::expectation(field));
        if (field.contains(QLatin1String("description")))
            *lines << indent + QString(width + 2, QLatin1Char(' ')) + textOf(field, "description");
    }
    const QJsonValue members = schema.value(QLatin1String("additionalProperties"));
    if (members.isObject()) {
        *lines << QStringLiteral("%1each member: %2")
                      .arg(indent, SchemaChecker::expectation(members.toObject()));
        describeFields(lines, members.toObject(), indent + QStringLiteral("  "));
    }
}

void describe(QStringList* lines, const QString& what, const QJsonObject& schema) {
    *lines << QString() << QStringLiteral("%1: %2").arg(what, SchemaChecker::expectation(schema));
    if (!schema.contains(QLatin1String("properties")) &&
        schema.contains(QLatin1String("description")))
        *lines << QStringLiteral("  ") + textOf(schema, "description");
    describeFields(lines, schema, QStringLiteral("  "));
}

QString compact(const QJsonValue& value) {
    return QString::fromUtf8(HostJson::text(value));
}

// As a POSIX shell reads it back: in single quotes, a single quote as '\''.
QString shellQuoted(const QString& text) {
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

} // namespace

QString CommandListing::table(const CommandCatalogue& catalogue) {
    const QStringList names = catalogue.names();
    qsizetype width = QStringLiteral("COMMAND").size();
    for (const QString& name : names)
        width = std::max(width, name.size());
    QStringList lines{QStringLiteral("COMMAND").leftJustified(width) +
                      QStringLiteral("  FIELDS ([optional])")};
    for (const QString& name : names) {
        const QJsonObject params =
            catalogue.find(name)->entry.value(QLatin1String("params")).toObject();
        QStringList shown;
        if (textOf(params, "type") != QLatin1String("object")) {
            shown << QStringLiteral("PARAMS_JSON is %1").arg(SchemaChecker::expectation(params));
        } else {
            const QStringList required = requiredOf(params);
            for (const QString& field : fieldsOf(params))
                shown << (required.contains(field) ? field
                                                   : QLatin1Char('[') + field + QLatin1Char(']'));
        }
        lines << name.leftJustified(width) + QStringLiteral("  ") + shown.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString CommandListing::details(const QJsonObject& entry) {
    const QString name = textOf(entry, "name");
    QStringList lines{QStringLiteral("%1: %2").arg(name, textOf(entry, "description"))};
    describe(&lines, QStringLiteral("PARAMS_JSON"),
             entry.value(QLatin1String("params")).toObject());
    describe(&lines, QStringLiteral("Payload of a successful answer"),
             entry.value(QLatin1String("payload")).toObject());
    const QJsonObject example = entry.value(QLatin1String("example")).toObject();
    if (!example.isEmpty()) {
        lines << QString() << QStringLiteral("Example:")
              << QStringLiteral("  quenvar-host request %1 %2")
                     .arg(name, shellQuoted(compact(example.value(QLatin1String("params")))))
              << QStringLiteral("  ") + compact(example.value(QLatin1String("answer")));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
