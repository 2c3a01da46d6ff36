/*
 * Stands in for the host's channel to other plugins. SendRequest stores each request with its
 * callback under a mutex and always returns true. A test answers later with reply(index, …), where
 * index 0 is the first request kept, or at once from onSend.
 */
#pragma once

#include "PluginFramework.h"

#include <QList>

#include <functional>
#include <mutex>

// Records every request sent to another plugin, for a test to answer later or at once from onSend.
class FakeRequestChannel : public IPluginRequestChannel {
public:
    struct Sent {
        QString pluginID;
        Context context = nullptr;
        int kind = 0;
        QString command;
        PluginRequestInfo info;
    };

    // The channel itself is the context, so a test can compare Sent::context with it.
    Context GetRequestContext() override { return this; }
    bool SendRequest(const QString& pluginID, Context context, int kind, const QString& command,
                     PluginRequestInfo& info) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!discard)
                requests.append(Sent{pluginID, context, kind, command, info});
        }
        // onSend runs for discarded requests too, and outside the lock, so it may call sent() or
        // count().
        if (onSend)
            onSend(command, info.callback);
        return true;
    }

    QList<Sent> sent() const {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    int count() const { return static_cast<int>(sent().size()); }
    void reply(int index, bool success, const QString& message, const QString& relayPath,
               const QString& statusCode, const QString& replyText, bool flag) const {
        // Calls the callback on a copy taken from sent(), after the lock is released, so the
        // callback may send further requests.
        sent().at(index).info.callback(success, message, relayPath, statusCode, replyText, flag);
    }

    std::function<void(const QString& command, const PluginReplyCallback& reply)> onSend;
    bool discard = false; // lets go of every request unanswered, as a host may

private:
    mutable std::mutex mutex;
    QList<Sent> requests;
};
