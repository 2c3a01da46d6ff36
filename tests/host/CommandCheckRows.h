#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <ostream>
#include <string>
#include <vector>

// The rows of CommandCheckRows.json, which command_check.py checks with Python's jsonschema too:
// a request, and the field for which the check refuses it (none for a request that passes).
struct CommandCheckRow {
    std::string name;
    QString command;
    QJsonValue params; // undefined for none
    QString field;
    QString message; // the whole message, where the row gives it
    bool offline = false;
};

// GoogleTest names a row by its name.
inline void PrintTo(const CommandCheckRow& row, std::ostream* out) {
    *out << row.name;
}

// With cameraPort, camera commands address that port instead of the table's.
std::vector<CommandCheckRow> commandCheckRows(int cameraPort = 0);
// One command's entry in PluginQuenvar.commands.json.
QJsonObject catalogueEntry(const QString& command);
