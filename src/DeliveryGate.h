#pragma once

#include "QuenvarExport.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Lets the plugin's callbacks run only while the plugin lives. Closing waits, up to a deadline,
// for those already under way on other threads, so none is still running once the plugin is
// destroyed; one under way on the closing thread itself (a callback that destroys the plugin) is
// not waited for.
class QUENVAR_EXPORT DeliveryGate {
public:
    using Clock = std::chrono::steady_clock;

    // Runs deliver unless the gate is closed.
    template <typename Deliver>
    void pass(Deliver&& deliver) {
        if (!enter())
            return;
        const Inside inside{*this};
        deliver();
    }

    // Returns whether every callback under way on another thread returned before deadline.
    bool close(Clock::time_point deadline);
    // Runs action once no callback is under way on any thread: at once, or on the thread of the
    // last one to return.
    void whenIdle(std::function<void()> action);

private:
    struct Inside {
        DeliveryGate& gate;
        ~Inside() { gate.leave(); }
    };

    bool enter();
    void leave();
    bool othersInside() const;

    std::mutex mutex;
    std::condition_variable left;
    bool closed = false;
    std::vector<std::thread::id> inside;
    std::function<void()> idle;
};
