/*
 * Holds every subscriber in one hash under one mutex. open() creates a subscriber on first use,
 * making room by dropping the one idle longest without streams, and places a new stream by the
 * client's last event id. deliver() appends to the named subscriber's history and calls its
 * streams' listeners after releasing the lock; each reader then calls next() until it returns
 * nothing. close() starts a subscriber's grace time, which expire() ends, and closeAll() marks
 * everything closed.
 */
#include "EventHub.h"

#include "HostEvent.h"
#include "HostJson.h"
#include "HostLog.h"
#include "LogText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace {

// 96 random bits, URL-safe.
QByteArray makeRun() {
    // Three 32-bit words give 12 bytes, which base64 encodes without padding; the URL-safe
    // alphabet has no '.', so open() can split RUN from NUMBER at the last dot.
    quint32 words[3];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// lost is null when the count is unknown, as for an id from another run or one this subscriber
// never had.
QByteArray lostData(const QByteArray& since, std::optional<quint64> lost) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("since"), QString::fromUtf8(since)},
                           {QStringLiteral("lost"), lost ? QJsonValue(static_cast<qint64>(*lost))
                                                         : QJsonValue(QJsonValue::Null)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

struct EventHub::Subscriber {
    EventHistory history;
    std::vector<std::shared_ptr<Stream>> streams;
    Clock::time_point idleSince;
};

// Shared between the table and the stream's owner, so a closed stream stays readable to isClosed()
// and next().
class EventHub::Stream {
public:
    // Events missing before position, to be told first.
    struct Loss {
        QByteArray since;             // the id they follow
        std::optional<quint64> count; // when known
    };

    std::shared_ptr<Subscriber> subscriber;
    std::function<void()> listener;
    // A new stream starts at the history's last number, so it writes only later events unless
    // lastEventId moves it back.
    quint64 position = 0; // the number of the last event written
    std::optional<Loss> loss;
    bool closed = false;
};

EventHub::EventHub(const HostSettings& settings)
    : settings(settings)
    , run(makeRun()) {}

// Closing on destruction wakes every listener and breaks the stream-subscriber cycles that would
// otherwise keep both alive.
EventHub::~EventHub() {
    closeAll();
}

QByteArray EventHub::idOf(quint64 number) const {
    return run + '.' + QByteArray::number(number);
}

EventHub::Opened EventHub::open(const QString& subscriberId, const QByteArray& lastEventId,
                                std::function<void()> listener) {
    Opened opened;
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        opened.refusal = Opened::Refusal::Closed;
        return opened;
    }
    std::shared_ptr<Subscriber> subscriber = subscribers.value(subscriberId);
    if (!subscriber) {
        // With the table full, streamless subscribers sort first and the earliest idleSince wins;
        // if even that one has a stream, the opening is refused.
        if (subscribers.size() >= settings.maxSubscribers) {
            const auto idlest = std::min_element(
                subscribers.begin(), subscribers.end(), [](const auto& one, const auto& other) {
                    // Those with streams last.
                    return std::make_pair(!one->streams.empty(), one->idleSince) <
                           std::make_pair(!other->streams.empty(), other->idleSince);
                });
            if (idlest == subscribers.end() || !idlest.value()->streams.empty()) {
                opened.refusal = Opened::Refusal::Full;
                return opened;
            }
            opened.dropped = idlest.key();
            subscribers.erase(idlest);
        }
        // ++lastNumber gives the new history a start above every number used so far in this run.
        // Example: lastNumber 7 gives start 8 and a first event 9, and RUN.8 itself becomes a
        // valid place to resume from.
        subscriber = std::make_shared<Subscriber>(Subscriber{
            EventHistory(++lastNumber, settings.eventHistory, settings.eventHistoryBytes),
            {},
            Clock::now()});
        subscribers.insert(subscriberId, subscriber);
        opened.subscribe = true;
    }
    auto stream = std::make_shared<Stream>();
    stream->subscriber = subscriber;
    stream->listener = std::move(listener);
    stream->position = subscriber->history.last();
    if (!lastEventId.isEmpty()) {
        const qsizetype dot = lastEventId.lastIndexOf('.');
        bool valid = false;
        const quint64 number = lastEventId.mid(dot + 1).toULongLong(&valid);
        // dot > 0 requires a non-empty run part; an id of another run, a non-number or a number
        // the history never had all lead to eventsLost with no count.
        if (dot > 0 && valid && lastEventId.left(dot) == run && subscriber->history.knows(number)) {
            // Kept events on from the one after number, after telling of those no longer kept.
            stream->position = std::max(number, subscriber->history.firstKept() - 1);
            // Example: start 8, twenty events so last 28, five kept so firstKept 24; RUN.12 gives
            // position max(12, 23) = 23 and a loss of 11, the events 13 to 23.
            if (stream->position > number)
                stream->loss = Stream::Loss{lastEventId, stream->position - number};
        } else {
            stream->loss = Stream::Loss{lastEventId, std::nullopt};
        }
    }
    subscriber->streams.push_back(stream);
    opened.stream = stream;
    // No id is reported while a loss is pending, so a client that breaks off before reading
    // eventsLost resumes from its old id and is told again.
    if (!stream->loss)
        opened.id = idOf(stream->position);
    return opened;
}

void EventHub::close(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> lock(mutex);
    // Marking closed makes next() return nothing even to a reader still holding the stream.
    stream->closed = true;
    std::vector<std::shared_ptr<Stream>>& streams = stream->subscriber->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), stream), streams.end());
    if (streams.empty())
        stream->subscriber->idleSince = Clock::now();
}

QStringList EventHub::subscriberIds() const {
    std::lock_guard<std::mutex> lock(mutex);
    return subscribers.keys();
}

QStringList EventHub::expire(Clock::time_point now) {
    QStringList expired;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto entry = subscribers.begin(); entry != subscribers.end();) {
        const Subscriber& subscriber = *entry.value();
        // Only subscribers without streams expire, and only once subscriberGrace has passed since
        // their last stream closed.
        if (subscriber.streams.empty() && now - subscriber.idleSince >= settings.subscriberGrace) {
            expired << entry.key();
            entry = subscribers.erase(entry);
        } else {
            ++entry;
        }
    }
    return expired;
}

bool EventHub::deliver(const PluginObjBase_EventInfoBase* record) {
    if (!record)
        return false;
    // Only signal records carry a source and a subscriber; any other record gets empty ids.
    const auto* signalInfo = dynamic_cast<const PluginObjBase_EventSignalInfo*>(record);
    const HostEvent event{record->timestamp, record->eventName, record->eventData,
                          signalInfo ? signalInfo->sourcePluginId : QString(),
                          signalInfo ? signalInfo->subscriberId : QString()};
    // A line break would end the field early; the data is JSON on one line.
    QByteArray name = event.eventName.toUtf8();
    // Event names are sent as one line, so carriage returns and line feeds become spaces.
    name.replace('\r', ' ').replace('\n', ' ');
    const QByteArray data = HostJson::event(event);

    // Listeners are copied under the lock and called after it is released, so a listener may call
    // next(), which takes the same non-recursive mutex.
    std::vector<std::function<void()>> listeners;
    quint64 number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::shared_ptr<Subscriber> subscriber = subscribers.value(event.subscriberId);
        if (subscriber) {
            // History starts are at least 1, so an appended event's number is never 0, which is
            // what the return value relies on.
            number = subscriber->history.append(name, data);
            lastNumber = std::max(lastNumber, number);
            for (const std::shared_ptr<Stream>& stream : subscriber->streams)
                listeners.push_back(stream->listener);
        }
    }
    for (const std::function<void()>& listener : listeners)
        listener();
    hostLog().print(
        KalbLogClient::Trace, __FILE__, __LINE__,
        QStringLiteral("event %1 for subscriber %2: %3")
            .arg(QString::fromLatin1(LogText::of(event.eventName)),
                 QString::fromLatin1(LogText::of(event.subscriberId)),
                 number
                     ? QStringLiteral("number %1, %2 stream(s)").arg(number).arg(listeners.size())
                     : QStringLiteral("not subscribed")));
    // Zero means the record named no subscriber in the table and was kept nowhere.
    return number != 0;
}

std::optional<EventHub::Item> EventHub::next(Stream& stream) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stream.closed)
        return std::nullopt;
    const EventHistory& history = stream.subscriber->history;
    // Example: position 10 and firstKept 14 mean the reader fell behind; it is told of 3 lost
    // events, 11 to 13, and moves to 13.
    if (!stream.loss && stream.position + 1 < history.firstKept()) {
        // The client read too slowly for what is kept.
        stream.loss =
            Stream::Loss{idOf(stream.position), history.firstKept() - 1 - stream.position};
        stream.position = history.firstKept() - 1;
    }
    if (stream.loss) {
        // The eventsLost item carries the id of the last missed number, so a client resuming from
        // it goes on with the first kept event.
        const Item item{idOf(stream.position), EVENTS_LOST,
                        lostData(stream.loss->since, stream.loss->count)};
        stream.loss.reset();
        return item;
    }
    // Null either because nothing newer exists yet or, after the catch-up above, never because of
    // dropped events.
    const EventHistory::Event* event = history.after(stream.position);
    if (!event)
        return std::nullopt;
    stream.position = event->number;
    return Item{idOf(event->number), event->name, event->data};
}

bool EventHub::isClosed(const Stream& stream) const {
    std::lock_guard<std::mutex> lock(mutex);
    return stream.closed;
}

// Listeners run after the lock is released, so each can see isClosed() report true and end its
// connection.
void EventHub::closeAll() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        for (const std::shared_ptr<Subscriber>& subscriber : std::as_const(subscribers)) {
            for (const std::shared_ptr<Stream>& stream : subscriber->streams) {
                stream->closed = true;
                listeners.push_back(stream->listener);
            }
            // Each stream holds its subscriber: no cycle may stay.
            subscriber->streams.clear();
        }
        // Clearing the table also stops open() from finding old subscribers, and the closed flag
        // refuses new ones.
        subscribers.clear();
    }
    for (const std::function<void()>& listener : listeners)
        listener();
}
