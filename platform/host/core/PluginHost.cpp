/*
 * Keeps the host's list of plugins, each a shared LoadedPlugin entry, filled from Qt plugin
 * modules or from objects added in process. Loading only checks and admits entries; start()
 * initialises those without tools, and reload() replaces the module-backed ones from the recorded
 * sources. Three locks divide the work. listMutex guards the list for lookups, inUse lets use()
 * calls finish before a reload, and subscriptionMutex orders subscribe and unsubscribe calls.
 * reload() takes them in that order: subscriptionMutex, inUse, listMutex.
 */
#include "PluginHost.h"

#include "HostFrameworkTools.h"
#include "HostLog.h"
#include "LogText.h"
#include "NullResponser.h"

#include <QDir>
#include <QJsonArray>
#include <QLibrary>
#include <QPluginLoader>

#include <algorithm>
#include <utility>

namespace {

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// A missing MetaData object or PluginID gives an empty string, which every caller treats as no id.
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
    // Pending routed requests and their timers go first: they hold the plugins' reply callbacks.
    mainThread.reset();
    // Reverse order unloads the last loaded module first. Entries without a loader came from
    // addPlugin() and are neither deleted nor unloaded.
    for (auto plugin = loaded.rbegin(); plugin != loaded.rend(); ++plugin) {
        if ((*plugin)->loader)
            unload(*plugin);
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
    // The trailing slash marks a folder for reload(), and it is recorded only after the folder
    // passed both checks.
    sources.append(dir.absolutePath() + QLatin1Char('/'));
    // Entries are sorted by name, so the file names decide the load order. That order also decides
    // which file wins a duplicate PluginID or a contested command. Skipped modules do not make the
    // call fail.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (QLibrary::isLibrary(entry.absoluteFilePath()))
            loadModule(entry.absoluteFilePath());
    }
    return true;
}

bool PluginHost::loadFile(const QString& path) {
    // The path is recorded even when the load fails, so reload() tries it again.
    sources.append(path);
    return loadModule(path);
}

bool PluginHost::loadModule(const QString& path) {
    const auto skip = [&path](const QString& why) {
        hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                        QStringLiteral("skipping %1: %2").arg(fileName(path), why));
        return false;
    };
    auto loader = std::make_unique<QPluginLoader>(path);
    // Qt's default keeps every plugin mapped for good; reload() unloads them.
    loader->setLoadHints(QLibrary::LoadHints());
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
    // The first module with a given PluginID keeps it, and later ones are skipped.
    if (const auto other = plugin(id))
        return skip(QStringLiteral("PluginID %1 is already loaded from %2")
                        .arg(id, fileName(other->origin)));
    // instance() loads the library and creates its root object. When that object lacks the plugin
    // interface, the library is unloaded again. When there is no instance, the loader's error is
    // reported instead.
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
    auto entry = std::make_shared<LoadedPlugin>();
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
    // A null object, a missing PluginID or an id already loaded returns false without a log entry.
    if (!object || id.isEmpty() || plugin(id))
        return false;
    auto entry = std::make_shared<LoadedPlugin>();
    entry->id = id;
    entry->origin = origin;
    entry->metaData = metaData;
    entry->object = object;
    // The entry keeps a null loader, which reload() and the destructor use to leave it alone.
    return admit(std::move(entry));
}

bool PluginHost::admit(std::shared_ptr<LoadedPlugin> plugin) {
    const QJsonArray commands = plugin->metaData.value(QStringLiteral("MetaData"))
                                    .toObject()
                                    .value(QStringLiteral("Commands"))
                                    .toArray();
    for (const QJsonValue& command : commands) {
        const QString name = command.toString();
        // Non-string entries convert to an empty string and are skipped like empty names.
        if (name.isEmpty())
            continue;
        // A command that is already served stays with its first plugin. If A serves ["x","y"] and
        // B lists ["y","z"], B gets only ["z"] and is still admitted.
        if (const auto other = pluginServing(name)) {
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
    // The entry is published last, under listMutex, so a lookup from another thread only sees
    // entries whose commands are complete.
    std::lock_guard<std::mutex> lock(listMutex);
    loaded.push_back(std::move(plugin));
    return true;
}

void PluginHost::start() {
    // A plugin counts as started once it has tools, so plugins already started are skipped by a
    // later start() or by reload().
    std::vector<std::shared_ptr<LoadedPlugin>> starting;
    for (const auto& plugin : loaded) {
        if (!plugin->tools)
            starting.push_back(plugin);
    }
    // Every plugin in this batch gets InitialPluginBase before any gets AllPluginLoaded. A plugin
    // that reports a failed initialisation is only logged: it stays loaded and still gets
    // AllPluginLoaded.
    for (const auto& plugin : starting) {
        plugin->tools = std::make_shared<HostFrameworkTools>(*this, plugin->id);
        if (!plugin->object->InitialPluginBase(plugin->tools.get()))
            hostLog().print(
                KalbLogClient::Failure, __FILE__, __LINE__,
                QStringLiteral("plugin %1 reported a failed initialisation").arg(plugin->id));
    }
    for (const auto& plugin : starting)
        plugin->object->AllPluginLoaded();
}

int PluginHost::reload() {
    // This lock is held for the whole reload, so no stream can subscribe or unsubscribe until the
    // new plugins have been subscribed.
    std::lock_guard<std::mutex> subscriptions(subscriptionMutex);
    {
        // Waits for running use() calls and keeps new ones out until the new plugins have started.
        std::unique_lock<std::shared_mutex> exclusive(inUse);
        std::vector<std::shared_ptr<LoadedPlugin>> fromFiles;
        {
            std::lock_guard<std::mutex> lock(listMutex);
            for (const auto& plugin : loaded) {
                if (plugin->loader)
                    fromFiles.push_back(plugin);
            }
            // Entries leave the list before they are unloaded, so lookups never return a plugin
            // that is being destroyed.
            loaded.erase(std::remove_if(loaded.begin(), loaded.end(),
                                        [](const auto& plugin) { return plugin->loader; }),
                         loaded.end());
        }
        for (auto plugin = fromFiles.rbegin(); plugin != fromFiles.rend(); ++plugin)
            unload(*plugin);
        QString error;
        // sources is emptied because loadFile() and loadFolder() record each source again. A
        // folder that can no longer be read is logged and drops out of the list.
        for (const QString& source : std::exchange(sources, {})) {
            if (!source.endsWith(QLatin1Char('/')))
                loadFile(source);
            else if (!loadFolder(source, &error))
                hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__, error);
        }
        // Only the new entries lack tools, so plugins added with addPlugin() are not started
        // twice.
        start();
    }
    // This runs outside inUse but still under subscriptionMutex. Only plugins with a loader are
    // new, and each one is told of every current subscriber, with an empty RequestSenderInfo.
    NullResponser responser;
    const QStringList subscribers = hub.subscriberIds();
    for (const auto& plugin : plugins()) {
        if (!plugin->loader)
            continue;
        for (const QString& subscriber : subscribers)
            plugin->object->SubscribeEventBlock(subscriber, QString(), QVariant(),
                                                RequestSenderInfo(), responser);
    }
    const int count = static_cast<int>(plugins().size());
    hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                    QStringLiteral("reloaded: %1 plugin(s) loaded").arg(count));
    return count;
}

void PluginHost::unload(const std::shared_ptr<LoadedPlugin>& plugin) {
    // The object answers what it has open and waits for its own callbacks; what the host still
    // holds of its code goes before the code itself.
    delete plugin->object;
    plugin->object = nullptr;
    if (plugin->tools)
        plugin->tools->requestChannel().dropReplyCallbacks();
    plugin->tools.reset();
    // Expects a plugin with a loader. A module that cannot be unloaded is logged, and its loader
    // is deleted either way.
    if (!plugin->loader->unload())
        hostLog().print(
            KalbLogClient::Failure, __FILE__, __LINE__,
            QStringLiteral("plugin %1: %2 stays loaded: %3")
                .arg(plugin->id, fileName(plugin->origin), plugin->loader->errorString()));
    delete plugin->loader;
    plugin->loader = nullptr;
}

// A linear scan under listMutex. A returned entry stays valid after a reload removes it, but
// unload() has then set its object to null.
std::shared_ptr<const LoadedPlugin> PluginHost::plugin(const QString& id) const {
    std::lock_guard<std::mutex> lock(listMutex);
    for (const auto& plugin : loaded) {
        if (plugin->id == id)
            return plugin;
    }
    return nullptr;
}

std::shared_ptr<const LoadedPlugin> PluginHost::pluginServing(const QString& command) const {
    std::lock_guard<std::mutex> lock(listMutex);
    for (const auto& plugin : loaded) {
        if (plugin->commands.contains(command))
            return plugin;
    }
    return nullptr;
}

QList<std::shared_ptr<const LoadedPlugin>> PluginHost::plugins() const {
    std::lock_guard<std::mutex> lock(listMutex);
    return QList<std::shared_ptr<const LoadedPlugin>>(loaded.begin(), loaded.end());
}

bool PluginHost::use(const QString& id, const std::function<void(IPluginObjectBase&)>& call) const {
    // The shared lock is held across both the lookup and the call, so reload() cannot destroy the
    // object in between.
    std::shared_lock<std::shared_mutex> shared(inUse);
    const auto found = plugin(id);
    if (!found)
        return false;
    call(*found->object);
    return true;
}

EventHub::Opened PluginHost::openEventStream(const QString& subscriberId,
                                             const QByteArray& lastEventId,
                                             const RequestSenderInfo& sender,
                                             std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    EventHub::Opened opened = hub.open(subscriberId, lastEventId, std::move(listener));
    // A subscriber that the hub evicted to make room is unsubscribed before the new one is
    // subscribed, so the plugins hear of both in the table's order.
    if (!opened.dropped.isEmpty())
        unsubscribe(opened.dropped, QStringLiteral("to make room for another"));
    // Subscribing happens only when the hub reports a new subscription. Another stream of a
    // subscriber already known subscribes nothing.
    if (opened.subscribe) {
        hostLog().print(
            KalbLogClient::Trace, __FILE__, __LINE__,
            QStringLiteral("subscribing %1").arg(QString::fromLatin1(LogText::of(subscriberId))));
        NullResponser responser;
        for (const auto& plugin : plugins())
            plugin->object->SubscribeEventBlock(subscriberId, QString(), QVariant(), sender,
                                                responser);
    }
    return opened;
}

void PluginHost::closeEventStream(const std::shared_ptr<EventHub::Stream>& stream) {
    // Closing a stream does not unsubscribe its subscriber; that is left to
    // expireEventSubscribers() once the grace time is over.
    hub.close(stream);
}

void PluginHost::expireEventSubscribers(EventHub::Clock::time_point now) {
    std::lock_guard<std::mutex> lock(subscriptionMutex);
    // hub.expire() returns the ids whose grace time is over at now, and each one is unsubscribed
    // from every plugin.
    for (const QString& subscriberId : hub.expire(now))
        unsubscribe(subscriberId, QStringLiteral("its grace time after its last stream is over"));
}

void PluginHost::unsubscribe(const QString& subscriberId, const QString& why) {
    hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                    QStringLiteral("unsubscribing %1: %2")
                        .arg(QString::fromLatin1(LogText::of(subscriberId)), why));
    NullResponser responser;
    for (const auto& plugin : plugins())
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
