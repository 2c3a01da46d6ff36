#pragma once

#include "ConnectionPark.h"
#include "EventHub.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <sys/types.h>

class HostMetrics;

// The body of one event stream of the HTTP front (Server-Sent Events): a comment when it opens,
// with the reconnection delay and the id it starts at, then each event of its subscriber with its
// id, and a comment line on each keep-alive tick of the front's clock while nothing else is
// written, which is how a client that went away is noticed. With nothing to write it parks its
// connection until an event, a tick or the end comes. Runs on the server's thread.
class HttpEventStream {
public:
    // onEnd is called on destruction, with whether the server ended the stream (rather than the
    // client, by going away or not reading).
    HttpEventStream(EventHub& hub, const EventHub::Opened& opened, std::chrono::milliseconds retry,
                    std::shared_ptr<ConnectionPark> park, HostMetrics& metrics,
                    std::function<void(bool serverEnded)> onEnd);
    ~HttpEventStream();
    HttpEventStream(const HttpEventStream&) = delete;
    HttpEventStream& operator=(const HttpEventStream&) = delete;

    // Copies up to max bytes of the stream to buffer. Returns how many, 0 when the connection is
    // parked, or -1 at the end: the stream or the park was closed.
    ssize_t read(char* buffer, size_t max);

private:
    enum class State { Opening, Open, Ended };

    void refill();

    EventHub& hub;
    const std::shared_ptr<EventHub::Stream> stream;
    const QByteArray startId;
    const std::chrono::milliseconds retry;
    std::shared_ptr<ConnectionPark> park;
    HostMetrics& metrics;
    std::function<void(bool)> onEnd;
    State state = State::Opening;
    QByteArray pending; // what is still to be written of the current event or comment
    qsizetype written = 0;
};
