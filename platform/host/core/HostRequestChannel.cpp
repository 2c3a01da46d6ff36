/*
 * Routes a plugin's command to the plugin that serves it, and answers the sender's callback once,
 * from whichever outcome comes first. SendRequest wraps the callback in a shared RoutedRequest and
 * queues all further work onto the host's main-thread context object. That work is either an
 * immediate refusal, or a time-out timer plus the target's Request call. Both hold the same
 * RoutedRequest, so the first deliver wins and later ones are ignored.
 */
#include "HostRequestChannel.h"

#include "HostLog.h"
#include "PluginHost.h"
#include "RoutedRequest.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const QString STATUS_TIMEOUT = QStringLiteral("80000102");
const QString STATUS_NO_PLUGIN = QStringLiteral("80000404");

} // namespace

HostRequestChannel::HostRequestChannel(PluginHost& host, const QString& ownerId)
    : host(host)
    , ownerId(ownerId) {}

IPluginRequestChannel::Context HostRequestChannel::GetRequestContext() {
    // Pre-incrementing the atomic makes the first context 1 and gives concurrent callers distinct
    // numbers. SendRequest turns the context back into that number for its traces.
    return reinterpret_cast<Context>(++sequence);
}

bool HostRequestChannel::SendRequest(const QString& pluginID, Context context, int kind,
                                     const QString& command, PluginRequestInfo& info) {
    const auto number = reinterpret_cast<quintptr>(context);
    auto routed = std::make_shared<RoutedRequest>(info.callback);
    QObject* mainThread = host.context();
    const LoadedPlugin* target = host.pluginServing(command);
    if (!target) {
        hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                        QStringLiteral("request %1 %2 from %3: no plugin serves it")
                            .arg(number)
                            .arg(command, pluginID));
        // The refusal is queued rather than called here, so the callback never runs inside
        // SendRequest.
        QMetaObject::invokeMethod(
            mainThread,
            [routed]() {
                routed->deliver(false, QStringLiteral("no plugin serves the command"), QString(),
                                STATUS_NO_PLUGIN, QString(), false);
            },
            Qt::QueuedConnection);
        return false;
    }

    hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                    QStringLiteral("request %1 %2 (kind %3) from %4 to %5")
                        .arg(number)
                        .arg(command)
                        .arg(kind)
                        .arg(pluginID, target->id));
    // The deadline starts now, not when the queued call runs. With a 5000 ms time-out and 200 ms
    // spent in the queue, the timer gets 4800 ms. A timeoutMs of zero or below falls back to the
    // host's setting.
    const QDeadlineTimer deadline(info.timeoutMs > 0 ? std::chrono::milliseconds(info.timeoutMs)
                                                     : host.settings().requestTimeout);
    // An empty pluginID is reported to the target as this channel's owner.
    const RequestSenderInfo sender{pluginID.isEmpty() ? ownerId : pluginID, QString()};
    IPluginObjectBase* object = target->object;
    const QString targetId = target->id;
    const QString content = info.content;
    QMetaObject::invokeMethod(
        mainThread,
        [=]() {
            // Precise: a coarse timer may fire up to 5% before the record's time-out.
            QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 0), Qt::PreciseTimer,
                               mainThread, [routed, number]() {
                                   // deliver returns true only when the time-out came first, so
                                   // the trace is written only for requests that really timed out.
                                   if (routed->deliver(false, QStringLiteral("timeout"), QString(),
                                                       STATUS_TIMEOUT, QString(), false))
                                       hostLog().print(
                                           KalbLogClient::Trace, __FILE__, __LINE__,
                                           QStringLiteral("request %1 timed out").arg(number));
                               });
            // A plugin that throws is left to the time-out: the exception must not reach the
            // event loop.
            try {
                object->Request(
                    command, QVariant(content), sender,
                    [routed, targetId](bool handled, const QString& code, const QString& message,
                                       const QVariant& payload) {
                        // The answering plugin's id goes into the relayPath argument, and the
                        // payload is passed on as text.
                        routed->deliver(true, message, targetId, code, payload.toString(), handled);
                    });
            } catch (...) {
                hostLog().print(
                    KalbLogClient::Failure, __FILE__, __LINE__,
                    QStringLiteral("plugin %1 failed on the command %2").arg(targetId, command));
            }
        },
        Qt::QueuedConnection);
    return true;
}
