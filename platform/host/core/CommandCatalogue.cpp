/*
 * Collects the commands clients may send, from one JSON catalogue file beside each plugin's
 * module. load() finds each file with fileOf() and hands its bytes to add(), which refuses the
 * whole file if any entry lacks a name or a "params" object. Otherwise it keeps each entry under
 * its plugin, with the first plugin to list a name keeping it. Plugins with an accepted file are
 * recorded, so describes() can tell the router which plugins have a catalogue. Lookup by name is a
 * linear scan.
 */
#include "CommandCatalogue.h"

#include "HostLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QLatin1String CATALOGUE_SUFFIX(".commands.json");

QString nameOf(const QJsonObject& entry) {
    return entry.value(QLatin1String("name")).toString();
}

// What the host itself reads of an entry; the rest is for people.
QString problemOf(const QJsonObject& entry) {
    if (nameOf(entry).isEmpty())
        return QStringLiteral("a command without a name");
    if (!entry.value(QLatin1String("params")).isObject())
        return QStringLiteral("%1 has no \"params\" schema").arg(nameOf(entry));
    return QString();
}

} // namespace

// On Unix "/p/libfoo.so" gives "/p/foo.commands.json"; on Windows "foo.dll" gives
// "foo.commands.json".
QString CommandCatalogue::fileOf(const QString& modulePath) {
    const QFileInfo module(modulePath);
    QString name = module.completeBaseName();
#if !defined(_WIN32)
    if (name.startsWith(QLatin1String("lib")))
        name.remove(0, 3);
#endif
    return module.dir().filePath(name + CATALOGUE_SUFFIX);
}

void CommandCatalogue::load(const QList<const LoadedPlugin*>& plugins) {
    for (const LoadedPlugin* plugin : plugins) {
        QFile file(fileOf(plugin->origin));
        // A plugin without a file is no error: it simply stays undescribed.
        if (!file.exists())
            continue;
        QString error;
        // A file that cannot be opened and one that add() refuses both end at the same failure
        // log; only success skips it.
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else if (add(plugin->id, file.readAll(), &error)) {
            hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                            QStringLiteral("plugin %1 serves clients the commands of %2")
                                .arg(plugin->id, file.fileName()));
            continue;
        }
        hostLog().print(
            KalbLogClient::Failure, __FILE__, __LINE__,
            QStringLiteral("leaving out the command catalogue %1: %2").arg(file.fileName(), error));
    }
}

bool CommandCatalogue::add(const QString& pluginId, const QByteArray& json, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A top-level array or other non-object parses, but yields an empty object, and is then
    // refused for having no "commands" list.
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: %1 at offset %2")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return false;
    }
    const QJsonValue list = document.object().value(QLatin1String("commands"));
    if (!list.isArray()) {
        *error = QStringLiteral("no \"commands\" list");
        return false;
    }
    const QJsonArray entries = list.toArray();
    // Validating every entry before adding any means one bad entry leaves the whole file out; a
    // non-object entry becomes an empty object and reports a missing name.
    for (const QJsonValue& entry : entries) {
        *error = problemOf(entry.toObject());
        if (!error->isEmpty())
            return false;
    }
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        // Repeats, within one file or across files, keep the first entry, so the order of plugins
        // passed to load() decides which plugin serves a name.
        if (const Command* other = find(nameOf(entry))) {
            hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                            QStringLiteral("plugin %1's catalogue also lists %2, which %3 serves")
                                .arg(pluginId, nameOf(entry), other->pluginId));
            continue;
        }
        commands.push_back(Command{pluginId, entry});
    }
    // Recorded even when every entry was a repeat or the list was empty.
    described << pluginId;
    return true;
}

bool CommandCatalogue::describes(const QString& pluginId) const {
    return described.contains(pluginId);
}

// Stored entries always have a name, so find with an empty name returns nullptr.
const CommandCatalogue::Command* CommandCatalogue::find(const QString& name) const {
    for (const Command& command : commands) {
        if (nameOf(command.entry) == name)
            return &command;
    }
    return nullptr;
}

QStringList CommandCatalogue::names() const {
    QStringList all;
    for (const Command& command : commands)
        all << nameOf(command.entry);
    return all;
}

// Names appear in catalogue order; with no commands the list after "are" is empty.
QString CommandCatalogue::unknown(const QString& name) const {
    return QStringLiteral("unknown command \"%1\"; the commands are %2")
        .arg(name, names().join(QStringLiteral(", ")));
}

// Same shape as a catalogue file, with each entry kept whole.
QJsonObject CommandCatalogue::toJson() const {
    QJsonArray entries;
    for (const Command& command : commands)
        entries.append(command.entry);
    return {{QStringLiteral("commands"), entries}};
}
