/*
 * Forwards each of the four plugin calls to the instance that PluginHost::use hands over for the
 * plugin id fixed at construction; the object keeps no plugin state beyond the host reference and
 * that id.
 */
#include "CurrentPlugin.h"

#include "PluginHost.h"

CurrentPlugin::CurrentPlugin(PluginHost& host, const QString& pluginId)
    : host(host)
    , pluginId(pluginId) {}

// Returns false and ignores tools, because the instances behind this object are started by the
// host and not through it.
bool CurrentPlugin::InitialPluginBase(IFrameworkTools*) {
    return false;
}

void CurrentPlugin::Request(const QString& command, const QVariant& params,
                            const RequestSenderInfo& sender, ResponseCallback callback) {
    // The lambda captures by reference, so callback is moved into the instance's Request only when
    // use() runs the lambda; otherwise it is destroyed without an answer.
    host.use(pluginId, [&](IPluginObjectBase& plugin) {
        plugin.Request(command, params, sender, std::move(callback));
    });
}

void CurrentPlugin::RequestBlock(const QString& command, const QVariant& params,
                                 const RequestSenderInfo& sender, IResponser& responser) {
    // The responser is answered, if at all, by the instance; while none is loaded it is left
    // untouched.
    host.use(pluginId, [&](IPluginObjectBase& plugin) {
        plugin.RequestBlock(command, params, sender, responser);
    });
}

void CurrentPlugin::SubscribeEventBlock(const QString& subscriberId, const QString& eventName,
                                        const QVariant& params, const RequestSenderInfo& sender,
                                        IResponser& responser) {
    host.use(pluginId, [&](IPluginObjectBase& plugin) {
        plugin.SubscribeEventBlock(subscriberId, eventName, params, sender, responser);
    });
}

void CurrentPlugin::UnsubscribeEventBlock(const QString& subscriberId, const QVariant& params,
                                          IResponser& responser) {
    host.use(pluginId, [&](IPluginObjectBase& plugin) {
        plugin.UnsubscribeEventBlock(subscriberId, params, responser);
    });
}
