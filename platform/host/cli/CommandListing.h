#pragma once

#include <QJsonObject>
#include <QString>

class CommandCatalogue;

// quenvar-host commands: the catalogue as text for people. An object's fields come required
// ones first, in the catalogue's order, then the optional ones by name.
class CommandListing {
public:
    // One line per command: its name and its fields, the optional ones in brackets.
    static QString table(const CommandCatalogue& catalogue);
    // One command: its fields with their types, allowed values and descriptions, the payload
    // of a successful answer, and the example as a command line with its answer.
    static QString details(const QJsonObject& entry);
};
