/*
 * Guards a reply callback with a mutex, an answered flag and the id of the thread calling it.
 * deliver and drop each settle the callback at most once, and drop waits out a call that is in
 * progress.
 */
#include "RoutedRequest.h"

RoutedRequest::RoutedRequest(PluginReplyCallback callback)
    : callback(std::move(callback)) {}

bool RoutedRequest::deliver(bool success, const QString& message, const QString& relayPath,
                            const QString& statusCode, const QString& replyText, bool flag) {
    PluginReplyCallback reply;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (answered)
            return false;
        answered = true;
        reply.swap(callback);
        delivering = std::this_thread::get_id();
    }
    // Until the sender's code has returned and its callback is gone, also on an exception.
    struct Delivered {
        RoutedRequest& request;
        PluginReplyCallback& reply;
        // Runs on return and on exception. It releases the callback, clears the delivering thread
        // and wakes any waiting drop().
        ~Delivered() {
            reply = nullptr;
            {
                std::lock_guard<std::mutex> lock(request.mutex);
                request.delivering = std::thread::id();
            }
            request.delivered.notify_all();
        }
    } done{*this, reply};
    if (reply)
        reply(success, message, relayPath, statusCode, replyText, flag);
    return true;
}

void RoutedRequest::drop() {
    PluginReplyCallback dropped;
    std::unique_lock<std::mutex> lock(mutex);
    answered = true;
    dropped.swap(callback);
    const auto self = std::this_thread::get_id();
    // A drop() made from within the callback finds its own thread in delivering and does not wait,
    // since waiting would deadlock.
    delivered.wait(lock,
                   [this, self] { return delivering == std::thread::id() || delivering == self; });
    lock.unlock();
}
