#pragma once

#include "LoadedPlugin.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// The client commands that the plugins' catalogues describe. A plugin's catalogue is the file
// NAME.commands.json beside its module, NAME being the module's file name without the
// platform's prefix and suffix; it reads {"commands": [ENTRY, ...]}, each ENTRY an object with
// the command's "name", a "description", its parameter as a JSON Schema ("params"), the payload
// of a successful answer as one ("payload") and an "example" request with its answer.
class CommandCatalogue {
public:
    struct Command {
        QString pluginId;
        QJsonObject entry; // as the catalogue has it
    };

    static QString fileOf(const QString& modulePath);

    // Reads the catalogue of every plugin whose module has one. A catalogue that
    // cannot be read is left out, and a command that an earlier catalogue lists is left out of
    // the later one, each with a message.
    void load(const QList<const LoadedPlugin*>& plugins);
    // Adds the catalogue text of one plugin; false, with the reason, when it is no catalogue.
    bool add(const QString& pluginId, const QByteArray& json, QString* error);

    // Whether the plugin has a catalogue, which then lists every command it serves.
    bool describes(const QString& pluginId) const;
    const Command* find(const QString& name) const;
    // In the catalogues' order.
    QStringList names() const;
    // What to tell a caller who named a command that no catalogue lists.
    QString unknown(const QString& name) const;
    // {"commands": [ENTRY, ...]}, in the catalogues' order.
    QJsonObject toJson() const;

private:
    std::vector<Command> commands;
    QStringList described;
};
