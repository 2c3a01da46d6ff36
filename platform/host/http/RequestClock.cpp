/*
 * Keeps one entry per open connection in a map under one mutex. Server callbacks move each entry
 * through opened, headReceived, admitted, received and restart, and closed erases it.
 * cutOverdue(), run by the front's clock thread, shuts down any Timed entry whose deadline has
 * passed.
 */
#include "RequestClock.h"

#include <algorithm>
#include <sys/socket.h>

RequestClock::RequestClock(std::chrono::milliseconds headTime,
                           std::chrono::milliseconds requestTime)
    : headTime(std::min(headTime, requestTime))
    , requestTime(requestTime) {}

void RequestClock::opened(const void* connection, int fd, unsigned maxOpen) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    entries[connection] = Entry{fd, State::Timed, false, now, now, now + headTime};
    unsigned open = 0;
    Entry* oldest = nullptr;
    // Counts the connections that are not Cut, the new one included, and finds the oldest one not
    // admitted. With maxOpen 2 and three open, none of them admitted, the oldest is cut. If all
    // three are admitted, none is cut.
    for (auto& entry : entries) {
        Entry& candidate = entry.second;
        if (candidate.state == State::Cut)
            continue;
        ++open;
        if (!candidate.admitted && (!oldest || candidate.opened < oldest->opened))
            oldest = &candidate;
    }
    if (open > maxOpen && oldest)
        cut(*oldest);
}

void RequestClock::headReceived(const void* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(connection);
    if (found != entries.end() && found->second.state == State::Timed)
        found->second.deadline = found->second.since + requestTime;
}

void RequestClock::admitted(const void* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(connection);
    if (found != entries.end())
        found->second.admitted = true;
}

void RequestClock::received(const void* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(connection);
    if (found != entries.end() && found->second.state == State::Timed)
        found->second.state = State::Waiting;
}

void RequestClock::restart(const void* connection) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = entries.find(connection);
    // A Cut entry stays Cut until closed() erases it.
    if (found != entries.end() && found->second.state != State::Cut) {
        found->second.state = State::Timed;
        found->second.since = now;
        found->second.deadline = now + requestTime;
    }
}

void RequestClock::closed(const void* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(connection);
}

int RequestClock::cutOverdue(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    for (auto& entry : entries) {
        // Waiting entries are never cut. A Timed entry whose deadline equals now is cut.
        if (entry.second.state != State::Timed || now < entry.second.deadline)
            continue;
        cut(entry.second);
        ++count;
    }
    return count;
}

void RequestClock::cut(Entry& entry) {
    ::shutdown(entry.fd, SHUT_RDWR);
    entry.state = State::Cut;
}
