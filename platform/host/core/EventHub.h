#pragma once

#include "EventHistory.h"
#include "HostSettings.h"
#include "PluginFramework.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The host's subscription table: each subscriber's events, numbered and kept (EventHistory), and
// the streams that write them. A subscriber stays in the table from its first stream's opening
// until subscriberGrace after its last stream closed, so that a client back within that time
// misses nothing. An event's id is RUN.NUMBER, RUN being made for the table (random, URL-safe),
// so that an id from another run of the host is known as one. Numbers rise per subscriber and are
// never used again in a run, even by a subscriber that left and came back. Safe to use from any
// thread.
class EventHub {
public:
    using Clock = std::chrono::steady_clock;
    class Stream;

    // What a stream writes: an event, or "eventsLost" when events it should have written are not
    // kept: {"since":ID,"lost":N}, N null when unknown.
    struct Item {
        QByteArray id;
        QByteArray name;
        QByteArray data;
    };

    struct Opened {
        enum class Refusal { None, Full, Closed };
        std::shared_ptr<Stream> stream; // null when refused
        Refusal refusal = Refusal::None;
        bool subscribe = false; // a new subscriber, whom the plugins are to hear of
        QString dropped;        // a subscriber let go to make room, whom the plugins are to forget
        // Where the stream starts, which its opening tells the client; empty when it starts with
        // eventsLost, so that a client that breaks off before reading that learns of it again.
        QByteArray id;
    };

    static constexpr char EVENTS_LOST[] = "eventsLost";

    explicit EventHub(const HostSettings& settings);
    ~EventHub();

    // Opens a stream of subscriberId's events: after lastEventId when it names one of them (or
    // the place an earlier stream started at), the events after it first; otherwise, when one is
    // given, eventsLost first. listener is called after each new event of the subscriber and
    // when the stream is closed, on the thread that delivers or closes.
    Opened open(const QString& subscriberId, const QByteArray& lastEventId,
                std::function<void()> listener);
    // The stream's end. Its subscriber stays for its grace time once it has no stream left.
    void close(const std::shared_ptr<Stream>& stream);
    // Drops the subscribers whose grace time is over at now, and returns them.
    QStringList expire(Clock::time_point now);
    // The subscribers in the table, whom the plugins have heard of.
    QStringList subscriberIds() const;
    // Keeps an event record for the subscriber it names and wakes its streams; false when the
    // subscriber is not in the table.
    bool deliver(const PluginObjBase_EventInfoBase* record);
    // What stream is to write next; nothing when it has written everything so far.
    std::optional<Item> next(Stream& stream);
    bool isClosed(const Stream& stream) const;
    // Closes every stream and refuses new ones, so that their connections can end.
    void closeAll();

private:
    struct Subscriber;

    QByteArray idOf(quint64 number) const;

    const HostSettings settings;
    const QByteArray run;
    mutable std::mutex mutex;
    QHash<QString, std::shared_ptr<Subscriber>> subscribers;
    quint64 lastNumber = 0; // the highest event number or start of a history so far
    bool closed = false;
};
