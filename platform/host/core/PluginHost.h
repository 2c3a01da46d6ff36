#pragma once

#include "EventHub.h"
#include "HostPluginConnector.h"
#include "HostSettings.h"
#include "LoadedPlugin.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// The plugin server: loads the plugins, initialises them with framework tools of its own, finds
// them by id or by command, and keeps the event subscriptions of its fronts. Lives in the main
// thread, which must run a Qt event loop; lookups, use() and event streams may be used from any
// thread once start() has run. reload() swaps the plugins loaded from files for new instances
// while the host runs.
class PluginHost {
public:
    explicit PluginHost(const HostSettings& settings = {});
    ~PluginHost(); // destroys the plugin objects and unloads their modules, last loaded first
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Loads every library of folder with loadFile(); false, with a message in error, when the
    // folder cannot be read.
    bool loadFolder(const QString& folder, QString* error);
    // Loads the module at path when it is a Qt plugin of the host's interface with a "PluginID"
    // that is not loaded yet; otherwise skips it with a message and returns false.
    bool loadFile(const QString& path);
    // Adds a plugin object created elsewhere, which the host does not own.
    bool addPlugin(IPluginObjectBase* object, const QJsonObject& metaData, const QString& origin);
    // InitialPluginBase on every plugin not started yet, then AllPluginLoaded on each of them.
    void start();
    // In the main thread: destroys every plugin loaded from a file and unloads its module (after
    // dropping, uncalled, the reply callbacks the host holds for its requests), then loads the
    // same folders and files again, starts what they hold and subscribes the event streams'
    // subscribers to it. Plugins added with addPlugin() stay as they are. Returns how many
    // plugins are loaded.
    int reload();

    // Lookups. The object of a plugin found is the host's to call, in its main thread; from
    // another thread, call it through use().
    std::shared_ptr<const LoadedPlugin> plugin(const QString& id) const;
    std::shared_ptr<const LoadedPlugin> pluginServing(const QString& command) const;
    QList<std::shared_ptr<const LoadedPlugin>> plugins() const;
    // Calls call with the plugin id as loaded now, unless there is none; a reload waits until it
    // has returned. call must not wait for the main thread.
    bool use(const QString& id, const std::function<void(IPluginObjectBase&)>& call) const;

    // Opens an event stream for subscriberId (EventHub::open); the plugins hear of a subscriber
    // when its first stream opens and of its leave when its grace time after its last stream is
    // over, or when it makes room for another.
    EventHub::Opened openEventStream(const QString& subscriberId, const QByteArray& lastEventId,
                                     const RequestSenderInfo& sender,
                                     std::function<void()> listener);
    void closeEventStream(const std::shared_ptr<EventHub::Stream>& stream);
    // Unsubscribes the subscribers whose grace time is over at now.
    void expireEventSubscribers(EventHub::Clock::time_point now);
    // Ends every event stream, so that their connections can end.
    void closeEventStreams();

    // An object in the main thread, for queued calls and timers.
    QObject* context() const;
    EventHub& events();
    HostPluginConnector& connector();
    const HostSettings& settings() const;

private:
    bool loadModule(const QString& path);
    bool admit(std::shared_ptr<LoadedPlugin> plugin);
    // Destroys the plugin's object and unloads its module.
    void unload(const std::shared_ptr<LoadedPlugin>& plugin);
    // UnsubscribeEventBlock on every plugin; subscriptionMutex is held.
    void unsubscribe(const QString& subscriberId, const QString& why);

    const HostSettings hostSettings;
    std::unique_ptr<QObject> mainThread;
    EventHub hub;
    HostPluginConnector pluginConnector;
    // Changed in the main thread only, under listMutex; read anywhere under it.
    mutable std::mutex listMutex;
    std::vector<std::shared_ptr<LoadedPlugin>> loaded;
    // What loadFolder() and loadFile() were given, in order, for reload().
    QStringList sources;
    // Held shared by use(), exclusively while reload() swaps the plugins.
    mutable std::shared_mutex inUse;
    // Keeps subscribe and unsubscribe calls to the plugins in the order of the table's changes;
    // reload() holds it too.
    std::mutex subscriptionMutex;
};
