// Event streams that break off and come back, read by curl as a user would: what was missed
// arrives after the id the client names, in order and once, and what cannot be known is told with
// eventsLost.
#include "EventLoopWait.h"
#include "PluginHost.h"
#include "ServedHost.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString SUBSCRIBER = QStringLiteral("console");

// An event of SUBSCRIBER from a plugin; whether the host kept it.
bool deliver(EventHub& hub, const QString& name, int value) {
    PluginObjBase_EventSignalInfo record;
    record.eventName = name;
    record.eventData = value;
    record.subscriberId = SUBSCRIBER;
    return hub.deliver(&record);
}

// An event as the tests compare it: "NAME DATA", DATA being the event's eventData, or the whole
// data of eventsLost.
QString summary(const EventStream::Event& event) {
    const QJsonValue value = event.data["eventData"];
    return QString::fromUtf8(event.name) + ' ' +
           (value.isUndefined() ? QJsonDocument(event.data).toJson(QJsonDocument::Compact)
                                : value.toVariant().toString());
}

// One stream of SUBSCRIBER, resuming after lastEventId when one is given; destroying it is the
// client going away.
class StreamReader {
public:
    StreamReader(const ServedHost& host, const QByteArray& lastEventId, bool inQuery) {
        QString url = QStringLiteral("http://127.0.0.1:%1/api/events?subscriber=%2")
                          .arg(host.port())
                          .arg(SUBSCRIBER);
        QStringList arguments{"-sN", "-H", QString::fromLatin1(host.tokenField())};
        if (inQuery)
            url += "&lastEventId=" + QUrl::toPercentEncoding(lastEventId);
        else if (!lastEventId.isEmpty())
            arguments << "-H"
                      << "Last-Event-ID: " + lastEventId;
        process.start("curl", arguments << url);
    }
    ~StreamReader() {
        process.kill();
        process.waitForFinished();
    }

    bool waitFor(const char* text, int times) {
        return runEventLoopUntil(
            [&] { return (received += process.readAllStandardOutput()).count(text) >= times; });
    }
    // The events so far as summaries, and the ids of these and of the opening apart.
    QStringList events(QByteArrayList* ids) {
        QStringList events;
        for (const EventStream::Event& event : EventStream::parse(received)) {
            *ids << event.id;
            if (!event.name.isEmpty())
                events << summary(event);
        }
        return events;
    }

private:
    QProcess process;
    QByteArray received;
};

const char* const ALL = "changed 2|changed 3|changed 4|changed 5";
const char* const LOST_ONE = R"(eventsLost {"lost":1,"since":"ID"}|changed 3|changed 4|changed 5)";
const char* const LOST_UNKNOWN = R"(eventsLost {"lost":null,"since":"ID"}|changed 5)";

// A subscriber's stream gets event 1 and goes; events 2 to 4 happen, and a stream comes back
// with the id of event 1 (or another); event 5 then comes live, so that anything written twice
// would have come before it. In the expected events, ID is the id the client came back with.
TEST(EventResumeTest, ResumesAfterTheIdItIsGivenOrSaysWhatWasLost) {
    enum class Back { InHeader, InQuery, AfterGrace, WithId };
    const struct {
        const char* name;
        Back back;
        const char* expected = ALL;
        QByteArray id = {};
        int kept = HostSettings().eventHistory;
    } rows[] = {
        {"within the grace time", Back::InHeader},
        {"the id in the query", Back::InQuery},
        {"older than what is kept", Back::InHeader, LOST_ONE, "", 2},
        {"after the grace time", Back::AfterGrace, LOST_UNKNOWN},
        {"another run's id", Back::WithId, LOST_UNKNOWN, "Zm9yZWlnbi1ydW4.2"},
        {"not an id", Back::WithId, LOST_UNKNOWN, "2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServedHost::InProcess settings;
        settings.host.eventHistory = row.kept;
        if (row.back == Back::AfterGrace)
            settings.host.subscriberGrace = std::chrono::milliseconds(50);
        ServedHost serve;
        ASSERT_TRUE(serve.serve(settings));

        QByteArrayList ids;
        auto first = std::make_unique<StreamReader>(serve, QByteArray(), false);
        ASSERT_TRUE(first->waitFor(": subscribed", 1));
        deliver(serve.host().events(), "changed", 1);
        ASSERT_TRUE(first->waitFor("\nevent: ", 1));
        EXPECT_EQ(first->events(&ids).join('|').toStdString(), "changed 1");
        first.reset();
        // Kept no more once the stream's end is noticed and the grace time is over.
        if (row.back == Back::AfterGrace) {
            ASSERT_TRUE(
                runEventLoopUntil([&] { return !deliver(serve.host().events(), "probe", 0); }));
        }
        for (int value = 2; value <= 4; ++value)
            deliver(serve.host().events(), "changed", value);

        const QByteArray id = row.back == Back::WithId ? row.id : ids.last();
        StreamReader second(serve, id, row.back == Back::InQuery);
        // Event 5 once the rest is in: a history of two would not keep what is still unread.
        const int count = static_cast<int>(QByteArray(row.expected).count('|')) + 1;
        ASSERT_TRUE(second.waitFor("\nevent: ", count - 1));
        deliver(serve.host().events(), "changed", 5);
        ASSERT_TRUE(second.waitFor("\nevent: ", count));
        QByteArrayList resumedIds;
        EXPECT_EQ(second.events(&resumedIds).join('|').toStdString(),
                  QString::fromLatin1(row.expected).replace("ID", id).toStdString());
        // One run, URL-safe, and a number for each event of the subscriber, one after another:
        // the id the stream starts at (the one it came back with) or eventsLost's, then each
        // event's.
        const QByteArray run = ids.first().left(ids.first().lastIndexOf('.') + 1);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]+\\.$").match(run).hasMatch()) << run.data();
        const qulonglong start = resumedIds.first().mid(run.size()).toULongLong();
        for (qsizetype i = 0; i < resumedIds.size(); ++i)
            EXPECT_EQ(resumedIds[i], run + QByteArray::number(start + qulonglong(i)));
        if (row.back == Back::InHeader || row.back == Back::InQuery) {
            EXPECT_EQ(resumedIds.last(), run + QByteArray::number(id.mid(run.size()).toInt() + 4));
        }
    }
}

// A stream whose client reads slower than events come is told how many it lost; the subscribers
// kept are bounded: a new one takes the place of one without a stream, or is refused.
TEST(EventHubTest, TellsAStreamThatFellBehindAndBoundsItsSubscribers) {
    HostSettings settings;
    settings.eventHistory = 2;
    settings.maxSubscribers = 2;
    EventHub hub(settings);
    const EventHub::Opened console = hub.open(SUBSCRIBER, {}, [] {});
    for (int value = 1; value <= 3; ++value)
        deliver(hub, "changed", value);
    QStringList written;
    while (const std::optional<EventHub::Item> item = hub.next(*console.stream))
        written << summary({{}, item->name, QJsonDocument::fromJson(item->data).object()});
    EXPECT_EQ(written.join('|').toStdString(), R"(eventsLost {"lost":1,"since":")" +
                                                   console.id.toStdString() +
                                                   R"("}|changed 2|changed 3)");

    const EventHub::Opened other = hub.open("other", {}, [] {});
    hub.close(console.stream);
    const EventHub::Opened third = hub.open("third", {}, [] {});
    EXPECT_TRUE(third.stream && third.subscribe);
    EXPECT_EQ(third.dropped, SUBSCRIBER);
    EXPECT_FALSE(deliver(hub, "changed", 4));
    const EventHub::Opened fourth = hub.open("fourth", {}, [] {});
    EXPECT_FALSE(fourth.stream);
    EXPECT_EQ(fourth.refusal, EventHub::Opened::Refusal::Full);
}

} // namespace
