/*
 * Keeps the process-wide request and connection figures in function-local static atomics, updated
 * with relaxed order from any thread and read together by snapshot(). requestEnded() counts an
 * outcome, files its duration into a histogram bucket and adds it to a running nanosecond total.
 * connectionMoved() shifts a connection between the busy and idle gauges and counts each opening.
 */
#include "WendrelCounters.h"

#include <algorithm>
#include <atomic>

namespace {

struct Counts {
    std::array<std::atomic<quint64>, WendrelStatistics::OutcomeCount> requests{};
    // One bucket per bound, plus a last one for durations above every bound.
    std::array<std::atomic<quint64>, WendrelStatistics::DURATION_BOUNDS.size() + 1> durations{};
    std::atomic<quint64> durationNanoseconds{0};
    // Signed: another thread's move may be counted between the two halves of this one's.
    std::atomic<qint64> busy{0};
    std::atomic<qint64> idle{0};
    std::atomic<quint64> opened{0};
};

// Constructed on first use, so every caller shares one instance.
Counts& counts() {
    static Counts instance;
    return instance;
}

std::atomic<qint64>* gauge(WendrelCounters::Use use) {
    switch (use) {
    case WendrelCounters::Use::Busy:
        return &counts().busy;
    case WendrelCounters::Use::Idle:
        return &counts().idle;
    case WendrelCounters::Use::Closed:
        break;
    }
    // Closed has no gauge, so a move into or out of it changes only the other side.
    return nullptr;
}

quint64 load(const std::atomic<quint64>& value) {
    return value.load(std::memory_order_relaxed);
}

quint64 loadGauge(const std::atomic<qint64>& value) {
    // A gauge caught between another thread's decrement and increment may read below zero; it is
    // reported as 0.
    return quint64(std::max<qint64>(value.load(std::memory_order_relaxed), 0));
}

} // namespace

void WendrelCounters::requestEnded(WendrelStatistics::Outcome outcome,
                                   std::chrono::steady_clock::duration duration) {
    Counts& all = counts();
    all.requests[outcome].fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(duration).count();
    const auto& bounds = WendrelStatistics::DURATION_BOUNDS;
    // lower_bound puts a duration equal to a bound into that bound's bucket: were the bounds 0.1
    // and 1, then 0.1 s lands in bucket 0, 0.5 s in bucket 1 and 2 s in the last, bucket 2.
    const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin();
    all.durations[size_t(bucket)].fetch_add(1, std::memory_order_relaxed);
    all.durationNanoseconds.fetch_add(
        quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()),
        std::memory_order_relaxed);
}

void WendrelCounters::connectionMoved(Use from, Use to) {
    if (from == to)
        return;
    if (from == Use::Closed)
        counts().opened.fetch_add(1, std::memory_order_relaxed);
    if (std::atomic<qint64>* left = gauge(from))
        left->fetch_sub(1, std::memory_order_relaxed);
    if (std::atomic<qint64>* entered = gauge(to))
        entered->fetch_add(1, std::memory_order_relaxed);
}

WendrelStatistics WendrelCounters::snapshot() {
    const Counts& all = counts();
    WendrelStatistics result;
    for (size_t i = 0; i < result.requests.size(); ++i)
        result.requests[i] = load(all.requests[i]);
    for (size_t i = 0; i < result.durations.size(); ++i)
        result.durations[i] = load(all.durations[i]);
    result.durationSeconds = double(load(all.durationNanoseconds)) / 1e9;
    result.connectionsBusy = loadGauge(all.busy);
    result.connectionsIdle = loadGauge(all.idle);
    result.connectionsOpened = load(all.opened);
    return result;
}
