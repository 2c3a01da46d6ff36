#pragma once

#include "AnsweringHttpClient.h"

#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <mutex>

// Keeps every request for the test to answer, on any thread, and holds the caller of the first
// one whose path holds the marker until the test releases it; cancels what is pending as it goes.
class BlockingHttpClient : public AnsweringHttpClient {
public:
    struct State {
        std::mutex mutex;
        std::deque<HttpReplyCallback> pending;
        std::promise<void> held;
        std::promise<void> released;
        std::atomic<bool> gone{false};
        std::atomic<int> received{0};

        // The oldest pending request, with an empty body; false when none is.
        bool endNext(QNetworkReply::NetworkError outcome) {
            std::unique_lock<std::mutex> lock(mutex);
            if (pending.empty())
                return false;
            const HttpReplyCallback reply = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            reply(outcome, {}, {}, outcome == QNetworkReply::NoError);
            return true;
        }
    };

    explicit BlockingHttpClient(QString marker)
        : marker(std::move(marker)) {}

    ~BlockingHttpClient() override {
        while (state->endNext(QNetworkReply::OperationCanceledError))
            ;
        state->gone = true;
    }

    const std::shared_ptr<State> state = std::make_shared<State>();

private:
    void hold(const QString& path, const HttpReplyCallback& callback) override {
        if (path.contains(marker) && !holding.exchange(true)) {
            state->held.set_value();
            state->released.get_future().wait();
        }
        ++state->received;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->pending.push_back(callback);
    }

    const QString marker;
    std::atomic<bool> holding{false};
};
