#pragma once

#include <QByteArray>

#include <deque>

// The events kept for one subscriber, numbered one after another, so that a stream that broke
// off can go on after the last one it wrote. Bounded by count and by the bytes of their text;
// the oldest go first, and the newest is kept even alone over the byte bound. Not locked: its
// owner locks.
class EventHistory {
public:
    struct Event {
        quint64 number;
        QByteArray name; // on one line
        QByteArray data; // JSON on one line
    };

    // start: the number before the first event's, which no event of the history takes.
    EventHistory(quint64 start, int maxEvents, qsizetype maxBytes);

    quint64 start() const { return begin; }
    // The newest event's number; start() before the first.
    quint64 last() const { return begin + appended; }
    // The oldest kept event's number; last() + 1 when none is kept.
    quint64 firstKept() const { return last() + 1 - events.size(); }
    // Whether number is start() or one of this history's events, kept or not.
    bool knows(quint64 number) const { return number >= begin && number <= last(); }

    quint64 append(const QByteArray& name, const QByteArray& data);
    // The event after number; null when there is none yet, or when it is no longer kept.
    const Event* after(quint64 number) const;

private:
    const quint64 begin;
    const size_t maxEvents;
    const qsizetype maxBytes;
    quint64 appended = 0;
    std::deque<Event> events;
    qsizetype bytes = 0;
};
