#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Checks a JSON value against a JSON Schema (draft 2020-12) written in the subset that command
// catalogues use: type (a name or a list of names), enum, minimum, maximum, exclusiveMinimum,
// minLength, maxLength, pattern, properties, required, additionalProperties (a boolean or a
// schema) and items. Other keywords are annotations, as the draft has them.
class SchemaChecker {
public:
    struct Failure {
        QString field;   // "params.port"
        QString message; // "params.port: expected an integer from 1 to 65535, got 70000"
    };

    // The first failure, checking an object's required fields first, in their order; none when
    // value passes. An undefined value is one that was not given at all.
    static std::optional<Failure> check(const QJsonObject& schema, const QJsonValue& value,
                                        const QString& field);
    // What a schema asks for, in words: its title, or the likes of "an integer from 1 to 65535"
    // and "one of 0, 1".
    static QString expectation(const QJsonObject& schema);
    // A value as a caller would have written it, cut when long; "nothing" for an undefined one.
    static QString shown(const QJsonValue& value);
};
