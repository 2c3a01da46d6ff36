/*
 * Acts as a plugin's framework host in tests. One object serves as both tools and connector.
 * Requests go to the owned FakeRequestChannel unless a test repoints requestChannel. Signals
 * connect only to objects a test registers in plugins.
 */
#pragma once

#include "FakeRequestChannel.h"
#include "PluginFramework.h"

#include <QList>
#include <QObject>

// A fake request channel, an event emitter to set, and real signal connections to the object
// registered for a plugin.
class FakeFrameworkTools
    : public IFrameworkTools
    , public IPluginConnector {
public:
    QString GetFrameworkVersion() const override { return QStringLiteral("test"); }
    IPluginConnector* GetPluginConnector() override { return this; }
    QVariantMap GetPluginMetaData(const QString&) const override { return {}; }
    IPluginRequestChannel* GetRequestChannel() override { return requestChannel; }
    EventEmitter& GetEventEmitter() override { return emitter; }

    bool ConnectPluginSignal(const QString& pluginId, const char* signal, const QObject* receiver,
                             const char* method, int connectionType) override {
        // Records the type even when no plugin is registered and the call returns false.
        connectionTypes.append(connectionType);
        QObject* plugin = plugins.value(pluginId);
        return plugin && QObject::connect(plugin, signal, receiver, method,
                                          static_cast<Qt::ConnectionType>(connectionType));
    }

    FakeRequestChannel channel;
    // A test may repoint this, even to null. GetRequestChannel returns it as it stands.
    IPluginRequestChannel* requestChannel = &channel;
    EventEmitter emitter = [](PluginObjBase_EventInfoBase*) {};
    QList<int> connectionTypes;
    QHash<QString, QObject*> plugins; // by plugin ID, for ConnectPluginSignal
};
