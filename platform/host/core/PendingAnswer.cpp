/*
 * Holds one client answer that a plugin settles from any thread while a waiter blocks on a
 * condition variable. The callback that is handed out captures the slot and a guard. When the last
 * copy of that callback is destroyed, the guard settles the slot as abandoned. Only the first
 * settle counts, so a guard dropped after an answer changes nothing.
 */
#include "PendingAnswer.h"

namespace {

// Shared by every copy of one callback: its destruction means no copy is left to answer.
class AnswerGuard {
public:
    explicit AnswerGuard(std::function<void()> onDropped)
        : onDropped(std::move(onDropped)) {}
    ~AnswerGuard() { onDropped(); }
    AnswerGuard(const AnswerGuard&) = delete;
    AnswerGuard& operator=(const AnswerGuard&) = delete;

private:
    std::function<void()> onDropped;
};

} // namespace

std::shared_ptr<PendingAnswer> PendingAnswer::create() {
    return std::shared_ptr<PendingAnswer>(new PendingAnswer());
}

ResponseCallback PendingAnswer::callback() {
    // Both the callback and the guard hold self, so the slot stays alive as long as any copy of
    // the callback does.
    std::shared_ptr<PendingAnswer> self = shared_from_this();
    auto guard =
        std::make_shared<AnswerGuard>([self]() { self->settle(State::Abandoned, ClientAnswer()); });
    return [self, guard](bool handled, const QString& code, const QString& message,
                         const QVariant& payload) {
        self->settle(State::Answered, ClientAnswer{handled, code, message, payload});
    };
}

void PendingAnswer::setListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex);
    this->listener = std::move(listener);
}

PendingAnswer::State PendingAnswer::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wakeups and a settle that happened before the wait began. On
    // time-out, the state returned is still Waiting.
    settled.wait_for(lock, timeout, [this]() { return current != State::Waiting; });
    return current;
}

PendingAnswer::State PendingAnswer::state() const {
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}

ClientAnswer PendingAnswer::answer() const {
    std::lock_guard<std::mutex> lock(mutex);
    return result;
}

void PendingAnswer::settle(State outcome, const ClientAnswer& answer) {
    std::function<void()> notify;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (current != State::Waiting)
            return;
        current = outcome;
        result = answer;
        // The listener is moved out so it runs at most once. It is called after the lock is
        // released, so it may call state() or answer() without deadlocking.
        notify = std::move(listener);
    }
    settled.notify_all();
    if (notify)
        notify();
}
