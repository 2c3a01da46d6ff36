#pragma once

#include <chrono>
#include <mutex>
#include <unordered_map>

// The open connections of the HTTP front and the time each has to send its request: a new
// connection has headTime for its first request head and requestTime for the whole request, a
// kept-alive one requestTime from its last answer. A client that holds a connection silent or
// trickles its request in is cut off instead of holding a connection and its descriptor for as
// long as it likes (the server library's own time-out counts from the last byte, not the first).
// Connections that have passed the gate are kept; when a new one takes the connections past their
// limit, the one that has gone longest without authenticating is cut to make room, so that
// clients without the token cannot crowd out those with it. Connections are known by any pointer
// unique while they are open. Safe to use from any thread.
class RequestClock {
public:
    using Clock = std::chrono::steady_clock;

    RequestClock(std::chrono::milliseconds headTime, std::chrono::milliseconds requestTime);

    // A connection opened on descriptor fd; its clock runs. When more than maxOpen are then open,
    // the oldest of those that never authenticated, which may be this one, is shut down.
    void opened(const void* connection, int fd, unsigned maxOpen);
    // Its request head is in: what is left of requestTime stays for the body.
    void headReceived(const void* connection);
    // A request of it passed the gate: it is never cut to make room.
    void admitted(const void* connection);
    // Its request is in, or refused before its body: the clock stops.
    void received(const void* connection);
    // Its exchange is over; the clock runs for the next request on the connection.
    void restart(const void* connection);
    // Called before the descriptor closes, which is then no longer touched.
    void closed(const void* connection);
    // Shuts the overdue connections down, which the server then closes; returns how many.
    int cutOverdue(Clock::time_point now);

private:
    // Timed: the clock runs; Waiting: an exchange under way, however long; Cut: shut down, and
    // closed by the server on its next turn.
    enum class State { Timed, Waiting, Cut };
    struct Entry {
        int fd = -1;
        State state = State::Timed;
        bool admitted = false;
        Clock::time_point opened;
        Clock::time_point since; // of the current request's time
        Clock::time_point deadline;
    };

    // The descriptor is still open: closed() takes the same lock before it is closed.
    static void cut(Entry& entry);

    const std::chrono::milliseconds headTime;
    const std::chrono::milliseconds requestTime;
    std::mutex mutex;
    std::unordered_map<const void*, Entry> entries;
};
