/*
 * Declares the per-plugin tools: a version string, the host's connector, metadata lookup, a
 * request channel owned per plugin, and an event emitter.
 */
#pragma once

#include "HostRequestChannel.h"
#include "PluginFramework.h"

class PluginHost;

// The framework tools the host hands to one plugin.
class HostFrameworkTools : public IFrameworkTools {
public:
    static const QString FRAMEWORK_VERSION;

    HostFrameworkTools(PluginHost& host, const QString& pluginId);

    QString GetFrameworkVersion() const override;
    IPluginConnector* GetPluginConnector() override;
    QVariantMap GetPluginMetaData(const QString& pluginId) const override;
    IPluginRequestChannel* GetRequestChannel() override;
    EventEmitter& GetEventEmitter() override;

    // The concrete channel, for host code that needs more than the IPluginRequestChannel interface
    // gives.
    HostRequestChannel& requestChannel() { return channel; }

private:
    PluginHost& host;
    HostRequestChannel channel;
    EventEmitter emitter;
};
