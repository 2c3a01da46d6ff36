#include "HttpEventStream.h"

#include "HostMetrics.h"

#include <algorithm>
#include <cstring>

HttpEventStream::HttpEventStream(EventHub& hub, const EventHub::Opened& opened,
                                 std::chrono::milliseconds retry,
                                 std::shared_ptr<ConnectionPark> park, HostMetrics& metrics,
                                 std::function<void(bool)> onEnd)
    : hub(hub)
    , stream(opened.stream)
    , startId(opened.id)
    , retry(retry)
    , park(std::move(park))
    , metrics(metrics)
    , onEnd(std::move(onEnd)) {}

HttpEventStream::~HttpEventStream() {
    if (onEnd)
        onEnd(state == State::Ended);
}

ssize_t HttpEventStream::read(char* buffer, size_t max) {
    for (;;) {
        if (written == pending.size()) {
            pending.clear();
            written = 0;
            refill();
        }
        if (!pending.isEmpty()) {
            const size_t count = std::min(max, static_cast<size_t>(pending.size() - written));
            std::memcpy(buffer, pending.constData() + written, count);
            written += static_cast<qsizetype>(count);
            return static_cast<ssize_t>(count);
        }
        if (state == State::Ended)
            return -1;
        // A false park means something came meanwhile: look again.
        if (park->park())
            return 0;
    }
}

void HttpEventStream::refill() {
    if (state == State::Opening) {
        // First, so that the client knows the subscription stands. An id line without data sets
        // the client's last event id without an event, so that it resumes here even before its
        // first event.
        pending = ": subscribed\nretry: " + QByteArray::number(retry.count()) + '\n' +
                  (startId.isEmpty() ? QByteArray() : "id: " + startId + '\n') + '\n';
        state = State::Open;
        return;
    }
    if (state == State::Ended)
        return;
    if (hub.isClosed(*stream) || park->isClosed()) {
        state = State::Ended;
        return;
    }
    if (const std::optional<EventHub::Item> item = hub.next(*stream)) {
        pending = "id: " + item->id + "\nevent: " + item->name + "\ndata: " + item->data + "\n\n";
        metrics.eventDelivered();
        return;
    }
    if (park->takeTick())
        pending = ":\n\n";
}
