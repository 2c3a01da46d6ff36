/*
 * Defines the signal connection out of line. It records the connection type on every call, and
 * connects only when an object is registered under the plugin ID.
 */
#include "FakeFrameworkTools.h"

bool FakeFrameworkTools::ConnectPluginSignal(const QString& pluginId, const char* signal,
                                             const QObject* receiver, const char* method,
                                             int connectionType) {
    connectionTypes.append(connectionType);
    QObject* plugin = plugins.value(pluginId);
    return plugin && QObject::connect(plugin, signal, receiver, method,
                                      static_cast<Qt::ConnectionType>(connectionType));
}
