#pragma once

#include "PluginFramework.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// One request from a plugin to another. The sender's reply callback is called exactly once, by
// whichever comes first of the answer, the time-out and the host's refusal; later ones are
// dropped, and the callback is released once called. Before the sender's module is unloaded,
// drop() lets go of the callback without calling it.
class RoutedRequest {
public:
    explicit RoutedRequest(PluginReplyCallback callback);

    // Returns whether this call was the one that answered.
    bool deliver(bool success, const QString& message, const QString& relayPath,
                 const QString& statusCode, const QString& replyText, bool flag);
    // Releases the callback uncalled, after an answer under way on another thread has returned;
    // nothing is delivered afterwards.
    void drop();

private:
    std::mutex mutex;
    std::condition_variable delivered;
    PluginReplyCallback callback;
    bool answered = false;
    std::thread::id delivering; // the thread calling the callback, while one does
};
