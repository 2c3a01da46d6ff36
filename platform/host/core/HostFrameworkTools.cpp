/*
 * Gives one plugin a request channel bound to its id, an event emitter that passes records to the
 * host's EventHub, and metadata and connector lookups through the host.
 */
#include "HostFrameworkTools.h"

#include "PluginHost.h"

const QString HostFrameworkTools::FRAMEWORK_VERSION = QStringLiteral("1.0");

HostFrameworkTools::HostFrameworkTools(PluginHost& host, const QString& pluginId)
    : host(host)
    , channel(host, pluginId) {
    EventHub* hub = &host.events();
    // Captures the hub rather than this; deliver()'s result is discarded, so events for
    // subscribers not in the table vanish.
    emitter = [hub](PluginObjBase_EventInfoBase* record) { hub->deliver(record); };
}

QString HostFrameworkTools::GetFrameworkVersion() const {
    return FRAMEWORK_VERSION;
}

IPluginConnector* HostFrameworkTools::GetPluginConnector() {
    return &host.connector();
}

QVariantMap HostFrameworkTools::GetPluginMetaData(const QString& pluginId) const {
    const auto plugin = host.plugin(pluginId);
    // An unknown plugin id gives an empty map.
    return plugin ? plugin->metaData.toVariantMap() : QVariantMap();
}

IPluginRequestChannel* HostFrameworkTools::GetRequestChannel() {
    return &channel;
}

EventEmitter& HostFrameworkTools::GetEventEmitter() {
    return emitter;
}
