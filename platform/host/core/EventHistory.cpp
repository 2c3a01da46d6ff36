/*
 * Keeps a bounded deque of numbered events; appended counts every event ever added, apart from
 * those kept, so numbers go on rising while the oldest are dropped.
 */
#include "EventHistory.h"

#include <algorithm>

EventHistory::EventHistory(quint64 start, int maxEvents, qsizetype maxBytes)
    : begin(start)
    , maxEvents(static_cast<size_t>(std::max(maxEvents, 1)))
    , maxBytes(maxBytes) {}

quint64 EventHistory::append(const QByteArray& name, const QByteArray& data) {
    ++appended;
    events.push_back(Event{last(), name, data});
    bytes += name.size() + data.size();
    // The size check keeps the newest event even when it alone exceeds maxBytes.
    while (events.size() > maxEvents || (bytes > maxBytes && events.size() > 1)) {
        bytes -= events.front().name.size() + events.front().data.size();
        events.pop_front();
    }
    return last();
}

const EventHistory::Event* EventHistory::after(quint64 number) const {
    if (number + 1 < firstKept() || number >= last())
        return nullptr;
    // Example: start 10, five appended, two kept: last is 15 and firstKept is 14, so after(13)
    // returns index 0, which is event 14.
    return &events[static_cast<size_t>(number + 1 - firstKept())];
}
