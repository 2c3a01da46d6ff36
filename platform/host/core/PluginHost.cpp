#include "PluginHost.h"

#include "HostFrameworkTools.h"
#include "HostLog.h"
#include "LogText.h"
#include "NullResponser.h"

#include <QDir>
#include <QJsonArray>
#include <QLibrary>
#include <QPluginLoader>

namespace {

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

QString pluginIdOf(const QJsonObject& metaData) {
    return metaData.value(QStringLiteral("MetaData"))
        .toObject()
        .value(QStringLiteral("PluginID"))
        .toString()
        .trimmed();
}

} // namespace

PluginHost::PluginHost(const HostSettings& settings)
    : hostSettings(settings)
    , mainThread(std::make_unique<QObject>())
    , hub(settings)
    , pluginConnector(*this) {}

PluginHost::~PluginHost() {
    closeEventStreams();
    // Pending routed requests and their timers go first: they point at the plugin objects.
    mainThread.reset();
    for (auto plugin = loaded.rbegin(); plugin != loaded.rend(); ++plugin) {
        if (QPluginLoader* loader = (*plugin)->loader) {
            loader->unload();
            delete loader;
        }
    }
}

bool PluginHost::loadFolder(const QString& folder, QString* error) {
    const QDir dir(folder);
    if (!dir.exists()) {
        *error = QStringLiteral("the plugin folder %1 does not exist").arg(folder);
        return false;
    }
    if (!dir.isReadable()) {
        *error = QStringLiteral("cannot read the plugin folder %1: permission denied").arg(folder);
        return false;
    }
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (QLibrary::isLibrary(entry.absoluteFilePath()))
            loadFile(entry.absoluteFilePath());
    }
    return true;
}

bool PluginHost::loadFile(const QString& path) {
    const auto skip = [&path](const QString& why) {
        hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                        QStringLiteral("skipping %1: %2").arg(fileName(path), why));
        return false;
    };
    auto loader = std::make_unique<QPluginLoader>(path);
    const QJsonObject metaData = loader->metaData();
    if (metaData.isEmpty())
        return skip(QStringLiteral("not a Qt plugin (%1)").arg(loader->errorString()));
    const QString iid = metaData.value(QStringLiteral("IID")).toString();
    if (iid != QStringLiteral(QUENVAR_PLUGIN_INTERFACE_IID))
        return skip(QStringLiteral("its interface is \"%1\", not \"%2\"")
                        .arg(iid, QStringLiteral(QUENVAR_PLUGIN_INTERFACE_IID)));
    const QString id = pluginIdOf(metaData);
    if (id.isEmpty())
        return skip(QStringLiteral("its metadata has no PluginID"));
    if (const LoadedPlugin* other = plugin(id))
        return skip(QStringLiteral("PluginID %1 is already loaded from %2")
                        .arg(id, fileName(other->origin)));
    QObject* instance = loader->instance();
    auto* object = qobject_cast<IPluginObjectBase*>(instance);
    if (!object) {
        const QString why =
            instance ? QStringLiteral("its instance does not implement the plugin interface")
                     : loader->errorString();
        if (instance)
            loader->unload();
        return skip(why);
    }
    auto entry = std::make_unique<LoadedPlugin>();
    entry->id = id;
    entry->origin = path;
    entry->metaData = metaData;
    entry->object = object;
    entry->loader = loader.release();
    return admit(std::move(entry));
}

bool PluginHost::addPlugin(IPluginObjectBase* object, const QJsonObject& metaData,
                           const QString& origin) {
    const QString id = pluginIdOf(metaData);
    if (!object || id.isEmpty() || plugin(id))
        return false;
    auto entry = std::make_unique<LoadedPlugin>();
    entry->id = id;
    entry->origin = origin;
    entry->metaData = metaData;
    entry->object = object;
    return admit(std::move(entry));
}

bool PluginHost::admit(std::unique_ptr<LoadedPlugin> plugin) {
    const QJsonArray commands = plugin->metaData.value(QStringLiteral("MetaData"))
                                    .toObject()
                                    .value(QStringLiteral("Commands"))
                                    .toArray();
    for (const QJsonValue& command : commands) {
        const QString name = command.toString();
        if (name.isEmpty())
            continue;
        if (const LoadedPlugin* other = pluginServing(name)) {
            hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                            QStringLiteral("plugin %1 also lists the command %2, which %3 serves")
                                .arg(plugin->id, name, other->id));
            continue;
        }
        plugin->commands.append(name);
    }
    hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                    QStringLiteral("loaded plugin %1 from %2, serving other plugins %3")
                        .arg(plugin->id, plugin->origin,
                             plugin->commands.isEmpty() ? QStringLiteral("nothing")
                                                        : plugin->commands.join(QLatin1Char(','))));
    loaded.push_back(std::move(plugin));
    return true;
}

void PluginHost::start() {
    for (const auto& plugin : loaded) {
        tools.push_back(std::make_unique<HostFrameworkTools>(*this, plugin->id));
        if (!plugin->object->InitialPluginBase(tools.back().get()))
            hostLog().print(
                KalbLogClient::Failure, __FILE__, __LINE__,
                QStringLiteral("plugin %1 reported a failed initialisation").arg(plugin->id));
    }
    for (const auto& plugin : loaded)
        plugin->object->AllPluginLoaded();
}

const LoadedPlugin* PluginHost::plugin(const QString& id) const {
    for (const auto& plugin : loaded) {
        if (plugin->id == id)
            return plugin.get();
    }
    return nullptr;
}

const LoadedPlugin* PluginHost::pluginServing(const QString& command) const {
    for (const auto& plugin : loaded) {
        if (plugin->commands.contains(command))
            return plugin.get();
    }
    return nullptr;
}

QList<const LoadedPlugin*> PluginHost::plugins() const {
    QList<const LoadedPlugin*> all;
    for (const auto& plugin : loaded)
        all.append(plugin.get());
    return all;
}

EventHub::Opened PluginHost::openEventStream(const QString& subscriberId,
                                             const QByteArray& lastEventId,
                                             const RequestSenderInfo& sender,
                                             std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    EventHub::Opened opened = hub.open(subscriberId, lastEventId, std::move(listener));
    if (!opened.dropped.isEmpty())
        unsubscribe(opened.dropped, QStringLiteral("to make room for another"));
    if (opened.subscribe) {
        hostLog().print(
            KalbLogClient::Trace, __FILE__, __LINE__,
            QStringLiteral("subscribing %1").arg(QString::fromLatin1(LogText::of(subscriberId))));
        NullResponser responser;
        for (const auto& plugin : loaded)
            plugin->object->SubscribeEventBlock(subscriberId, QString(), QVariant(), sender,
                                                responser);
    }
    return opened;
}

void PluginHost::closeEventStream(const std::shared_ptr<EventHub::Stream>& stream) {
    hub.close(stream);
}

void PluginHost::expireEventSubscribers(EventHub::Clock::time_point now) {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    for (const QString& subscriberId : hub.expire(now))
        unsubscribe(subscriberId, QStringLiteral("its grace time after its last stream is over"));
}

void PluginHost::unsubscribe(const QString& subscriberId, const QString& why) {
    hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                    QStringLiteral("unsubscribing %1: %2")
                        .arg(QString::fromLatin1(LogText::of(subscriberId)), why));
    NullResponser responser;
    for (const auto& plugin : loaded)
        plugin->object->UnsubscribeEventBlock(subscriberId, QVariant(), responser);
}

void PluginHost::closeEventStreams() {
    hub.closeAll();
}

QObject* PluginHost::context() const {
    return mainThread.get();
}

EventHub& PluginHost::events() {
    return hub;
}

HostPluginConnector& PluginHost::connector() {
    return pluginConnector;
}

const HostSettings& PluginHost::settings() const {
    return hostSettings;
}
