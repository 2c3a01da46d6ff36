/*
 * Records requests and replies to them out of line. Each request is stored under the mutex. onSend
 * then runs after the lock is released, so a handler that answers at once may call sent() without
 * locking the mutex twice.
 */
#include "FakeRequestChannel.h"

bool FakeRequestChannel::SendRequest(const QString& pluginID, Context context, int kind,
                                     const QString& command, PluginRequestInfo& info) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.append(Sent{pluginID, context, kind, command, info});
    }
    if (onSend)
        onSend(command, info.callback);
    return true;
}

QList<FakeRequestChannel::Sent> FakeRequestChannel::sent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

void FakeRequestChannel::reply(int index, bool success, const QString& message,
                               const QString& relayPath, const QString& statusCode,
                               const QString& replyText, bool flag) const {
    // The callback comes from a copied list and runs unlocked.
    sent().at(index).info.callback(success, message, relayPath, statusCode, replyText, flag);
}
