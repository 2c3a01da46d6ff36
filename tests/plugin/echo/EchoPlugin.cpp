// A plugin module that answers each subscription at once with an event to that subscriber, so
// that a test sees every instance that hears of it.
#include "PluginFramework.h"

class EchoPlugin : public IPluginObjectBase {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QUENVAR_PLUGIN_INTERFACE_IID FILE "EchoPlugin.json")
    Q_INTERFACES(IPluginObjectBase)

public:
    bool InitialPluginBase(IFrameworkTools* tools) override {
        emitter = tools->GetEventEmitter();
        return true;
    }
    void Request(const QString&, const QVariant&, const RequestSenderInfo&,
                 ResponseCallback) override {}
    void RequestBlock(const QString&, const QVariant&, const RequestSenderInfo&,
                      IResponser&) override {}
    void SubscribeEventBlock(const QString& subscriberId, const QString&, const QVariant&,
                             const RequestSenderInfo&, IResponser&) override {
        PluginObjBase_EventSignalInfo record;
        record.eventName = QStringLiteral("subscribed");
        record.subscriberId = subscriberId;
        emitter(&record);
    }
    void UnsubscribeEventBlock(const QString&, const QVariant&, IResponser&) override {}

private:
    EventEmitter emitter;
};

#include "EchoPlugin.moc"
