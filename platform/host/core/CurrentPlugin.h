#pragma once

#include "PluginFramework.h"

class PluginHost;

// Stands for whichever instance of a plugin the host has loaded at the time of each call, so that
// a front keeps serving across reloads. Calls go through PluginHost::use(); while no instance is
// loaded, a request is dropped unanswered and the other calls do nothing. Never initialised
// itself: the host starts the instances.
class CurrentPlugin : public IPluginObjectBase {
public:
    CurrentPlugin(PluginHost& host, const QString& pluginId);

    bool InitialPluginBase(IFrameworkTools* tools) override;
    void Request(const QString& command, const QVariant& params, const RequestSenderInfo& sender,
                 ResponseCallback callback) override;
    void RequestBlock(const QString& command, const QVariant& params,
                      const RequestSenderInfo& sender, IResponser& responser) override;
    void SubscribeEventBlock(const QString& subscriberId, const QString& eventName,
                             const QVariant& params, const RequestSenderInfo& sender,
                             IResponser& responser) override;
    void UnsubscribeEventBlock(const QString& subscriberId, const QVariant& params,
                               IResponser& responser) override;

private:
    PluginHost& host;
    const QString pluginId;
};
