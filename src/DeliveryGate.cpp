#include "DeliveryGate.h"

#include <algorithm>

bool DeliveryGate::enter() {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return false;
    inside.push_back(std::this_thread::get_id());
    return true;
}

void DeliveryGate::leave() {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inside.erase(std::find(inside.begin(), inside.end(), std::this_thread::get_id()));
        if (inside.empty())
            action = std::move(idle);
    }
    left.notify_all();
    if (action)
        action();
}

bool DeliveryGate::othersInside() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(inside.begin(), inside.end(), [self](auto id) { return id != self; });
}

bool DeliveryGate::close(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    return left.wait_until(lock, deadline, [this] { return !othersInside(); });
}

void DeliveryGate::whenIdle(std::function<void()> action) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!inside.empty()) {
            idle = std::move(action);
            return;
        }
    }
    action();
}
