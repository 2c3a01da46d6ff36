/*
 * Looks up a plugin by id in the host and connects a signal of its object to a method of any
 * receiver with Qt's string-based QObject::connect, passing the connection type through as an int.
 * Each refusal or failed connection is written to the host log as a Failure and returns false, and
 * a success leaves a Trace.
 */
#include "HostPluginConnector.h"

#include "HostLog.h"
#include "PluginHost.h"

namespace {

// Drops the SIGNAL()/SLOT() code for messages.
QString signature(const char* encoded) {
    // SIGNAL() and SLOT() put one code digit in front of the signature, so SIGNAL(changed(int))
    // arrives as "2changed(int)" and prints as "changed(int)". A null or empty string prints as
    // "(none)".
    return encoded && *encoded ? QString::fromLatin1(encoded + 1) : QStringLiteral("(none)");
}

} // namespace

HostPluginConnector::HostPluginConnector(const PluginHost& host)
    : host(host) {}

bool HostPluginConnector::ConnectPluginSignal(const QString& pluginId, const char* signal,
                                              const QObject* receiver, const char* method,
                                              int connectionType) {
    const auto source = host.plugin(pluginId);
    // The id is checked before the pointers, so an unknown plugin is reported even when the signal
    // or receiver is also missing.
    if (!source) {
        hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                        QStringLiteral("cannot connect %1 of plugin %2: no plugin with that id")
                            .arg(signature(signal), pluginId));
        return false;
    }
    if (!signal || !receiver || !method) {
        hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                        QStringLiteral("cannot connect %1 of plugin %2: no receiver or method")
                            .arg(signature(signal), pluginId));
        return false;
    }
    const bool connected = static_cast<bool>(QObject::connect(
        source->object, signal, receiver, method, static_cast<Qt::ConnectionType>(connectionType)));
    if (!connected) {
        hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                        QStringLiteral("cannot connect %1 of plugin %2 to %3 of %4")
                            .arg(signature(signal), pluginId, signature(method),
                                 QString::fromLatin1(receiver->metaObject()->className())));
    } else {
        hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                        QStringLiteral("connected %1 of plugin %2 to %3")
                            .arg(signature(signal), pluginId, signature(method)));
    }
    return connected;
}
