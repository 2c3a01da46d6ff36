/*
 * Checks a JSON value against a schema object and builds one-line messages that say what was
 * expected. check() tests the type list, then enum, then the numeric range, then hands strings to
 * checkString, objects to checkObject and array items back to itself, returning the first failure
 * found. Each message comes from expectation(), which turns the schema into words, and from
 * shown(), which prints the offending value. Field paths grow as the checks recurse, such as
 * "params.list[2]" or "params.target.host".
 */
#include "SchemaChecker.h"

#include "HostJson.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Enough of a value to recognise it by in a one-line message.
const qsizetype SHOWN_LIMIT = 64;

// NaN and the infinities fail the test, because they are not finite. For example, 3.0 passes and
// 3.5 fails.
bool isWhole(double number) {
    return std::isfinite(number) && std::floor(number) == number;
}

// "integer" accepts any double with no fractional part, so 2.0 counts as an integer. A type name
// not listed here matches nothing, so a schema that names only unknown types rejects every value.
bool hasType(const QJsonValue& value, const QString& type) {
    if (type == QLatin1String("integer"))
        return value.isDouble() && isWhole(value.toDouble());
    if (type == QLatin1String("number"))
        return value.isDouble();
    if (type == QLatin1String("string"))
        return value.isString();
    if (type == QLatin1String("boolean"))
        return value.isBool();
    if (type == QLatin1String("object"))
        return value.isObject();
    if (type == QLatin1String("array"))
        return value.isArray();
    if (type == QLatin1String("null"))
        return value.isNull();
    return false;
}

// "type" may be a single name or an array of names. When it is absent, the empty array yields an
// empty list, which check() takes to mean any type. A non-string entry in the array becomes an
// empty name, which hasType never matches.
QStringList typesOf(const QJsonObject& schema) {
    const QJsonValue type = schema.value(QLatin1String("type"));
    if (type.isString())
        return {type.toString()};
    QStringList types;
    for (const QJsonValue& name : type.toArray())
        types << name.toString();
    return types;
}

// Code points, as the draft counts a string's length.
qsizetype lengthOf(const QString& text) {
    // toUcs4 merges a surrogate pair into one code point, so a character outside the Basic
    // Multilingual Plane counts once, although QString::size counts it twice.
    return text.toUcs4().size();
}

// The result starts with a space so that callers can append it directly. Bounds that are not
// numbers are ignored. For example, minimum 1 and maximum 65535 give " from 1 to 65535", and
// minLength 3 alone with the unit "characters" gives " of at least 3 characters".
QString rangeInWords(const QJsonObject& schema, const char* low, const char* high,
                     const QString& unit) {
    const QJsonValue min = schema.value(QLatin1String(low));
    const QJsonValue max = schema.value(QLatin1String(high));
    const QString suffix = unit.isEmpty() ? QString() : QLatin1Char(' ') + unit;
    if (min.isDouble() && max.isDouble())
        return QStringLiteral(" from %1 to %2%3")
            .arg(SchemaChecker::shown(min), SchemaChecker::shown(max), suffix);
    if (min.isDouble())
        return QStringLiteral(" of at least %1%2").arg(SchemaChecker::shown(min), suffix);
    if (max.isDouble())
        return QStringLiteral(" of at most %1%2").arg(SchemaChecker::shown(max), suffix);
    return QString();
}

QString typeInWords(const QJsonObject& schema, const QString& type) {
    if (type == QLatin1String("integer") || type == QLatin1String("number")) {
        QString words = type == QLatin1String("integer") ? QStringLiteral("an integer")
                                                         : QStringLiteral("a number");
        // exclusiveMinimum is described before the inclusive bounds. For example, exclusiveMinimum
        // 0 with maximum 10 reads "a number above 0 of at most 10".
        const QJsonValue above = schema.value(QLatin1String("exclusiveMinimum"));
        if (above.isDouble())
            words += QStringLiteral(" above %1").arg(SchemaChecker::shown(above));
        return words + rangeInWords(schema, "minimum", "maximum", QString());
    }
    if (type == QLatin1String("string")) {
        // The number 1 compares equal to a minLength written as 1 or 1.0. The "non-empty" wording
        // is used only when there is no upper bound to mention.
        const bool nonEmpty = schema.value(QLatin1String("minLength")) == QJsonValue(1) &&
                              !schema.contains(QLatin1String("maxLength"));
        QString words =
            nonEmpty ? QStringLiteral("a non-empty string")
                     : QStringLiteral("a string") + rangeInWords(schema, "minLength", "maxLength",
                                                                 QStringLiteral("characters"));
        // The pattern is quoted as it is written in the schema.
        if (schema.contains(QLatin1String("pattern")))
            words += QStringLiteral(" matching %1")
                         .arg(schema.value(QLatin1String("pattern")).toString());
        return words;
    }
    if (type == QLatin1String("array")) {
        const QJsonValue items = schema.value(QLatin1String("items"));
        // Item schemas are described through expectation(), so an array of arrays reads "an array,
        // each item an array, each item ...".
        return items.isObject() ? QStringLiteral("an array, each item %1")
                                      .arg(SchemaChecker::expectation(items.toObject()))
                                : QStringLiteral("an array");
    }
    if (type == QLatin1String("object"))
        return QStringLiteral("an object");
    if (type == QLatin1String("boolean"))
        return QStringLiteral("true or false");
    if (type == QLatin1String("null"))
        return QStringLiteral("null");
    // An unknown type name is still described, as "a" followed by the name.
    return QStringLiteral("a %1").arg(type);
}

SchemaChecker::Failure failure(const QString& field, const QString& expected,
                               const QJsonValue& value) {
    // When a required field is missing, the value is Undefined, which shown() renders as
    // "nothing".
    return {field, QStringLiteral("%1: expected %2, got %3")
                       .arg(field, expected, SchemaChecker::shown(value))};
}

// minimum and maximum are inclusive, while exclusiveMinimum is strict. With exclusiveMinimum 0,
// the value 0 fails and 0.5 passes.
bool outOfRange(const QJsonObject& schema, double number) {
    const QJsonValue min = schema.value(QLatin1String("minimum"));
    const QJsonValue max = schema.value(QLatin1String("maximum"));
    const QJsonValue above = schema.value(QLatin1String("exclusiveMinimum"));
    return (min.isDouble() && number < min.toDouble()) ||
           (max.isDouble() && number > max.toDouble()) ||
           (above.isDouble() && number <= above.toDouble());
}

std::optional<SchemaChecker::Failure> checkString(const QJsonObject& schema, const QString& text,
                                                  const QString& field) {
    const qsizetype length = lengthOf(text);
    const QJsonValue min = schema.value(QLatin1String("minLength"));
    const QJsonValue max = schema.value(QLatin1String("maxLength"));
    // Lengths are compared as doubles against the schema's bounds. With minLength 3, "ab" (length
    // 2) fails. Both the length failure and the pattern failure report the full expectation.
    if ((min.isDouble() && length < min.toDouble()) || (max.isDouble() && length > max.toDouble()))
        return failure(field, SchemaChecker::expectation(schema), text);
    const QJsonValue pattern = schema.value(QLatin1String("pattern"));
    if (!pattern.isString())
        return std::nullopt;
    // The pattern is compiled on every call. The match is unanchored, so "ab" matches "xaby", and
    // a pattern must carry ^ and $ to constrain the whole string.
    const QRegularExpression expression(pattern.toString());
    // An invalid pattern fails the field with the regex error rather than letting any string pass.
    if (!expression.isValid())
        return SchemaChecker::Failure{
            field, QStringLiteral("%1: the catalogue's pattern for it is no regular expression: %2")
                       .arg(field, expression.errorString())};
    if (!expression.match(text).hasMatch())
        return failure(field, SchemaChecker::expectation(schema), text);
    return std::nullopt;
}

std::optional<SchemaChecker::Failure> checkObject(const QJsonObject& schema,
                                                  const QJsonObject& object, const QString& field) {
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    const QJsonValue additional = schema.value(QLatin1String("additionalProperties"));
    // A declared property uses its own schema, and otherwise an additionalProperties schema
    // applies. When additionalProperties is false, the field is refused with the declared names
    // listed. When it is true or absent, any member passes.
    const auto checkMember = [&](const QString& name) -> std::optional<SchemaChecker::Failure> {
        const QString memberField = field + QLatin1Char('.') + name;
        if (properties.contains(name))
            return SchemaChecker::check(properties.value(name).toObject(), object.value(name),
                                        memberField);
        if (additional.isObject())
            return SchemaChecker::check(additional.toObject(), object.value(name), memberField);
        if (additional == QJsonValue(false))
            return SchemaChecker::Failure{
                memberField, QStringLiteral("%1: unexpected field; the fields are %2")
                                 .arg(memberField, properties.keys().join(QStringLiteral(", ")))};
        return std::nullopt;
    };
    // The required fields first, in their order, whether given or not; then the others.
    QStringList required;
    // Required names are taken as strings. A non-string entry becomes an empty name.
    for (const QJsonValue& name : schema.value(QLatin1String("required")).toArray())
        required << name.toString();
    for (const QString& name : required) {
        // A missing required field is described by its property schema. If that field is
        // undeclared, the empty schema makes the expectation "a value".
        if (!object.contains(name))
            return failure(field + QLatin1Char('.') + name,
                           SchemaChecker::expectation(properties.value(name).toObject()),
                           QJsonValue::Undefined);
        if (auto found = checkMember(name))
            return found;
    }
    // Members that are not required are checked in the order of keys(). The required ones were
    // already checked above, so they are skipped.
    for (const QString& name : object.keys()) {
        if (required.contains(name))
            continue;
        if (auto found = checkMember(name))
            return found;
    }
    return std::nullopt;
}

} // namespace

std::optional<SchemaChecker::Failure>
SchemaChecker::check(const QJsonObject& schema, const QJsonValue& value, const QString& field) {
    const QStringList types = typesOf(schema);
    const bool typed = std::any_of(types.begin(), types.end(),
                                   [&value](const QString& type) { return hasType(value, type); });
    // An undefined value fails even when the schema names no type, so every required field must be
    // present. For example, type ["integer","null"] accepts 5 and null but rejects "5".
    if ((!types.isEmpty() && !typed) || value.isUndefined())
        return failure(field, expectation(schema), value);
    const QJsonValue allowed = schema.value(QLatin1String("enum"));
    // Enum membership uses QJsonValue equality, so the number 1 matches an enum entry 1.0.
    if (allowed.isArray() && !allowed.toArray().contains(value))
        return failure(field, expectation(schema), value);

    if (value.isDouble() && outOfRange(schema, value.toDouble()))
        return failure(field, expectation(schema), value);
    // Strings and objects return from their own checks. Arrays fall through to the item loop, and
    // an array with no "items" schema passes whatever it holds.
    if (value.isString())
        return checkString(schema, value.toString(), field);
    if (value.isObject())
        return checkObject(schema, value.toObject(), field);
    const QJsonValue items = schema.value(QLatin1String("items"));
    if (value.isArray() && items.isObject()) {
        const QJsonArray array = value.toArray();
        // The loop stops at the first failing item, and that item's index is added to the field
        // path.
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (auto found = check(items.toObject(), array.at(i),
                                   QStringLiteral("%1[%2]").arg(field).arg(i)))
                return found;
        }
    }
    return std::nullopt;
}

// A title takes precedence and is used verbatim. Otherwise an enum lists its values through
// shown(). Otherwise each type is described in turn, so ["integer","null"] with minimum 1 reads
// "an integer of at least 1 or null".
QString SchemaChecker::expectation(const QJsonObject& schema) {
    const QJsonValue title = schema.value(QLatin1String("title"));
    if (title.isString())
        return title.toString();
    const QJsonValue allowed = schema.value(QLatin1String("enum"));
    if (allowed.isArray()) {
        QStringList values;
        for (const QJsonValue& value : allowed.toArray())
            values << shown(value);
        return QStringLiteral("one of %1").arg(values.join(QStringLiteral(", ")));
    }
    QStringList kinds;
    for (const QString& type : typesOf(schema))
        kinds << typeInWords(schema, type);
    return kinds.isEmpty() ? QStringLiteral("a value") : kinds.join(QStringLiteral(" or "));
}

// The value is shown as the JSON text from HostJson::text. Text over 64 characters keeps its first
// 61 and gains "...", for 64 in all. If the 61st character is a high surrogate it is dropped too,
// giving 63, so that a pair is never split.
QString SchemaChecker::shown(const QJsonValue& value) {
    if (value.isUndefined())
        return QStringLiteral("nothing");
    const QString text = QString::fromUtf8(HostJson::text(value));
    if (text.size() <= SHOWN_LIMIT)
        return text;
    qsizetype cut = SHOWN_LIMIT - 3;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("...");
}
