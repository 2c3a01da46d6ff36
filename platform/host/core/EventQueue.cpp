/*
 * A mutex-guarded deque with a condition variable for a reader that blocks and an optional
 * listener for one that does not. push() and close() wake both after releasing the lock. Once
 * closed, the queue stays closed and empty, and later pushes are dropped.
 */
#include "EventQueue.h"

#include "HostLog.h"

EventQueue::EventQueue(int capacity)
    : capacity(capacity) {}

void EventQueue::push(const HostEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        // On overflow the queue closes and discards every waiting event rather than dropping only
        // the newest; a capacity of 0 closes it at the first push.
        if (events.size() >= static_cast<size_t>(capacity)) {
            closed = true;
            events.clear();
            hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                            QStringLiteral("closing an event stream of subscriber "
                                           "%1: %2 events wait for its reader")
                                .arg(event.subscriberId)
                                .arg(capacity));
        } else {
            events.push_back(event);
        }
    }
    // Runs on overflow as well, so the reader wakes and finds the queue closed.
    notify();
}

std::optional<HostEvent> EventQueue::next(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate guards against spurious wakeups; the wait ends on an event, on closing, or at
    // the timeout.
    changed.wait_for(lock, timeout, [this]() { return closed || !events.empty(); });
    if (closed || events.empty())
        return std::nullopt;
    HostEvent event = std::move(events.front());
    events.pop_front();
    return event;
}

void EventQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A second close returns without notifying anyone again.
        if (closed)
            return;
        closed = true;
        events.clear();
    }
    notify();
}

bool EventQueue::isClosed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}

void EventQueue::setListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex);
    this->listener = std::move(listener);
}

// The listener is copied under the lock and called after it is released, so it may call next() or
// isClosed() without deadlock.
void EventQueue::notify() {
    changed.notify_all();
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        callback = listener;
    }
    if (callback)
        callback();
}
