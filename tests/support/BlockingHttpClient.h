#pragma once

#include "AnsweringHttpClient.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

// Keeps every Get and Post for the test to answer, on any thread, and holds the caller of the
// first Get whose path holds a marker until the test releases it. What is still pending when the
// client goes is cancelled, as the real client does. The state is shared with the test, which may
// outlive the client.
class BlockingHttpClient : public AnsweringHttpClient {
public:
    struct State {
        std::mutex mutex;
        std::deque<HttpReplyCallback> pending;
        std::promise<void> held;
        std::promise<void> released;
        std::atomic<bool> gone{false};
        std::atomic<int> received{0};

        // Answers the oldest pending request with success and an empty body; false when none is.
        bool answerNext() {
            std::unique_lock<std::mutex> lock(mutex);
            if (pending.empty())
                return false;
            const HttpReplyCallback reply = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            reply(QNetworkReply::NoError, {}, {}, true);
            return true;
        }
    };

    explicit BlockingHttpClient(QString marker)
        : AnsweringHttpClient(nullptr)
        , marker(std::move(marker)) {}

    ~BlockingHttpClient() override {
        std::deque<HttpReplyCallback> cancelled;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            cancelled.swap(state->pending);
        }
        for (const HttpReplyCallback& reply : cancelled)
            reply(QNetworkReply::OperationCanceledError, {}, {}, false);
        state->gone = true;
    }

    const std::shared_ptr<State> state = std::make_shared<State>();

    using AnsweringHttpClient::Get;
    using AnsweringHttpClient::Post;
    bool Get(const QString&, const QString& path, quint16, bool, const QString&, const QString&,
             HttpReplyCallback callback, uint, const QStringList&) override {
        if (path.contains(marker) && !holding.exchange(true)) {
            state->held.set_value();
            state->released.get_future().wait();
        }
        return keep(std::move(callback));
    }
    bool Post(const QString&, const QByteArray&, const QString&, quint16, bool, const QString&,
              const QString&, const QString&, HttpReplyCallback callback, uint) override {
        return keep(std::move(callback));
    }

private:
    bool keep(HttpReplyCallback callback) {
        ++state->received;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->pending.push_back(std::move(callback));
        return true;
    }

    const QString marker;
    std::atomic<bool> holding{false};
};
