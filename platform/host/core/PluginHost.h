#pragma once

#include "EventHub.h"
#include "HostPluginConnector.h"
#include "HostSettings.h"
#include "LoadedPlugin.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class HostFrameworkTools;

// The plugin server: loads the plugins, initialises them with framework tools of its own, finds
// them by id or by command, and keeps the event subscriptions of its fronts. Lives in the main
// thread, which must run a Qt event loop; lookups and event streams may be used from any thread
// once start() has run.
class PluginHost {
public:
    explicit PluginHost(const HostSettings& settings = {});
    ~PluginHost(); // destroys the plugin objects, last loaded first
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
    // InitialPluginBase on every plugin, then AllPluginLoaded on every plugin.
    void start();

    const LoadedPlugin* plugin(const QString& id) const;
    const LoadedPlugin* pluginServing(const QString& command) const;
    QList<const LoadedPlugin*> plugins() const;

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
    bool admit(std::unique_ptr<LoadedPlugin> plugin);
    // UnsubscribeEventBlock on every plugin; subscriptionMutex is held.
    void unsubscribe(const QString& subscriberId, const QString& why);

    const HostSettings hostSettings;
    std::unique_ptr<QObject> mainThread;
    EventHub hub;
    HostPluginConnector pluginConnector;
    std::vector<std::unique_ptr<LoadedPlugin>> loaded;
    std::vector<std::unique_ptr<HostFrameworkTools>> tools;
    // Keeps subscribe and unsubscribe calls to the plugins in the order of the table's changes.
    std::mutex subscriptionMutex;
};
