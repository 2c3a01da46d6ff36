#pragma once

#include "PluginFramework.h"
#include "PluginQuenvarSettings.h"
#include "QuenvarExport.h"

#include <QObject>

#include <memory>

class ClosableHttpClient;
class DeliveryGate;
class ICameraProxy;
class ISimpleHTTPClient;
class IVcaRuleRetriever;
class OpenRequests;
class SubscriberList;
class VcaRuleRetriever;

// The plugin's root object: the Qt plugin instance the host loads, initialises and then calls
// for every client request and subscription.
class QUENVAR_EXPORT PluginQuenvar : public IPluginObjectBase {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUENVAR_PLUGIN_INTERFACE_IID FILE "PluginQuenvar.json")
    Q_INTERFACES(IPluginObjectBase)

public:
    PluginQuenvar();
    // cameraClient: the HTTP client behind the camera proxy that InitialPluginBase makes; without
    // one, each initialisation makes a Wendrel.
    explicit PluginQuenvar(const PluginQuenvarSettings& settings,
                           std::shared_ptr<ISimpleHTTPClient> cameraClient = nullptr);
    // Answers every open request "-1", waits (up to the settings' destructionWait) for the
    // plugin's callbacks running on other threads, never for one on its own thread, and cancels
    // the camera requests in flight: once it returns, none of the plugin's code runs on the HTTP
    // client's thread, and the HTTP client holds none of it.
    ~PluginQuenvar() override;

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
    void AllPluginLoaded() override;

    // Substitute a service after initialisation, while no request is being dispatched.
    void setCameraProxy(std::shared_ptr<ICameraProxy> proxy);
    void setVcaRuleRetriever(std::shared_ptr<VcaRuleRetriever> retriever);
    void setVcaRuleRetriever(std::shared_ptr<IVcaRuleRetriever> retriever);

    // Fetches the camera's live rules and pushes them to every subscriber.
    void handleVCAMetadataChanged(const QString& cameraID);

public slots:
    // Starts the fetch after the change delay, in this object's thread.
    void vcaMetadataChanged(const QString& cameraID);

private:
    PluginQuenvarSettings settings;
    const std::shared_ptr<ISimpleHTTPClient> cameraClient;
    std::shared_ptr<IVcaRuleRetriever> vcaRuleRetriever;
    std::shared_ptr<ICameraProxy> cameraProxy;
    std::shared_ptr<SubscriberList> subscribers;
    // Shared with pending events and with the reply handlers of this object's own services: once
    // it is closed, none of them runs.
    std::shared_ptr<DeliveryGate> gate;
    // Shared with the operations under way: the destructor answers what they have not, and
    // nothing they answer later reaches a client.
    std::shared_ptr<OpenRequests> requests;
    // The camera proxy's client, which the destructor closes even if the proxy lives on.
    std::shared_ptr<ClosableHttpClient> httpClient;
    IPluginConnector* pluginConnector = nullptr;
};
