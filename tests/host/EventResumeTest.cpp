// Event streams that break off and come back, read over a socket by this process and by curl as a
// user would: what was missed arrives after the id the client names, in order and once, and what
// cannot be known is told with eventsLost. The host in this process with short settings.
#include "EventLoopWait.h"
#include "PluginHost.h"
#include "ServedHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString SUBSCRIBER = QStringLiteral("console");

void deliver(EventHub& hub, const QString& name, int value, bool* kept = nullptr) {
    PluginObjBase_EventSignalInfo record;
    record.eventName = name;
    record.eventData = value;
    record.subscriberId = SUBSCRIBER;
    const bool delivered = hub.deliver(&record);
    if (kept)
        *kept = delivered;
}

// One stream of SUBSCRIBER, resuming after lastEventId when one is given, read over a socket or
// by curl; destroying it is the client going away.
class StreamReader {
public:
    StreamReader(const ServedHost& host, bool curl, const QByteArray& lastEventId, bool inQuery)
        : curl(curl) {
        QByteArray target = "/api/events?subscriber=" + SUBSCRIBER.toUtf8();
        QByteArrayList fields{host.tokenField()};
        if (inQuery)
            target += "&lastEventId=" + QUrl::toPercentEncoding(lastEventId);
        else if (!lastEventId.isEmpty())
            fields << "Last-Event-ID: " + lastEventId;
        if (curl) {
            QStringList arguments{"-sN", "http://127.0.0.1:" + QString::number(host.port()) +
                                             QString::fromLatin1(target)};
            for (const QByteArray& field : fields)
                arguments << "-H" << QString::fromLatin1(field);
            process.start("curl", arguments);
        } else {
            socket.connectToHost(QHostAddress::LocalHost, host.port());
            socket.write(
                ServedHost::message("GET " + target + " HTTP/1.1", fields << host.hostField()));
        }
    }
    ~StreamReader() {
        process.kill();
        process.waitForFinished();
    }

    bool waitFor(const char* text, int times) {
        return runEventLoopUntil([&] {
            received += curl ? process.readAllStandardOutput() : socket.readAll();
            return received.count(text) >= times;
        });
    }
    // Each event as "NAME DATA", DATA being eventsLost's data or the event's eventData, and the
    // ids apart.
    QStringList events(QByteArrayList* ids) const {
        QStringList events;
        for (const QByteArray& line : received.split('\n')) {
            if (line.startsWith("id: "))
                *ids << line.mid(4);
            else if (line.startsWith("event: "))
                events << QString::fromUtf8(line.mid(7));
            else if (line.startsWith("data: ") && !events.isEmpty()) {
                const QJsonObject data = QJsonDocument::fromJson(line.mid(6)).object();
                events.last() += ' ' + (data.contains("eventData")
                                            ? data.value("eventData").toVariant().toString()
                                            : QJsonDocument(data).toJson(QJsonDocument::Compact));
            }
        }
        return events;
    }

private:
    const bool curl;
    QProcess process;
    QTcpSocket socket;
    QByteArray received;
};

// A subscriber's stream gets event 1 and goes; events 2 to 4 happen, and a stream comes back
// with an id; event 5 then comes live, so that anything sent twice would have come before it. In
// the expected events, ID is the id the client came back with.
TEST(EventResumeTest, ResumesAfterTheIdItIsGivenOrSaysWhatWasLost) {
    const struct {
        const char* name;
        bool curl;
        bool inQuery = false;
        bool afterGrace = false;
        QByteArray foreignId = {};
        int kept = HostSettings().eventHistory;
        const char* expected = "changed 2|changed 3|changed 4|changed 5";
    } rows[] = {
        {"within the grace time", false},
        {"within the grace time, by curl", true},
        {"the id in the query", false, true},
        {"the id in the query, by curl", true, true},
        {"older than what is kept",
         false,
         false,
         false,
         {},
         2,
         R"(eventsLost {"lost":1,"since":"ID"}|changed 3|changed 4|changed 5)"},
        {"after the grace time",
         false,
         false,
         true,
         {},
         1024,
         R"(eventsLost {"lost":null,"since":"ID"}|changed 5)"},
        {"another run's id, by curl", true, false, false, "Zm9yZWlnbi1ydW4.2", 1024,
         R"(eventsLost {"lost":null,"since":"ID"}|changed 5)"},
        {"not an id", false, false, false, "2", 1024,
         R"(eventsLost {"lost":null,"since":"ID"}|changed 5)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServedHost::InProcess settings;
        settings.front.clockInterval = settings.front.keepAliveInterval =
            std::chrono::milliseconds(20);
        settings.host.eventHistory = row.kept;
        if (row.afterGrace)
            settings.host.subscriberGrace = std::chrono::milliseconds(50);
        PluginHost* host = nullptr;
        settings.beforeStart = [&host](PluginHost& started) { host = &started; };
        ServedHost serve;
        ASSERT_TRUE(serve.serve(settings));

        QByteArrayList ids;
        auto first = std::make_unique<StreamReader>(serve, row.curl, QByteArray(), false);
        ASSERT_TRUE(first->waitFor(": subscribed", 1));
        deliver(host->events(), "changed", 1);
        ASSERT_TRUE(first->waitFor("\nevent: ", 1));
        EXPECT_EQ(first->events(&ids).join('|').toStdString(), "changed 1");
        first.reset();
        // Once the stream's end is noticed and the grace time is over, nothing is kept.
        bool kept = true;
        while (row.afterGrace && kept)
            ASSERT_TRUE(runEventLoopUntil([&] {
                deliver(host->events(), "probe", 0, &kept);
                return !kept;
            }));
        for (int value = 2; value <= 4; ++value)
            deliver(host->events(), "changed", value);

        const QByteArray id = row.foreignId.isEmpty() ? ids.last() : row.foreignId;
        StreamReader second(serve, row.curl, id, row.inQuery);
        ASSERT_TRUE(second.waitFor(": subscribed", 1));
        deliver(host->events(), "changed", 5);
        const int count = static_cast<int>(QByteArray(row.expected).count('|')) + 1;
        ASSERT_TRUE(second.waitFor("\nevent: ", count));
        QByteArrayList resumedIds;
        EXPECT_EQ(second.events(&resumedIds).join('|').toStdString(),
                  QString::fromLatin1(row.expected).replace("ID", id).toStdString());
        // One run, URL-safe, and a number for each event of the subscriber, one after another:
        // the id the stream starts at, or eventsLost's, then each event's.
        const QRegularExpression form("^([A-Za-z0-9_-]+)\\.(\\d+)$");
        const auto numberOf = [&](const QByteArray& each) {
            const QRegularExpressionMatch match = form.match(QString::fromLatin1(each));
            EXPECT_EQ(match.captured(1), form.match(QString::fromLatin1(ids.first())).captured(1))
                << each.constData();
            return match.captured(2).toULongLong();
        };
        for (qsizetype i = 1; i < resumedIds.size(); ++i)
            EXPECT_EQ(numberOf(resumedIds[i]), numberOf(resumedIds[i - 1]) + 1);
        if (row.foreignId.isEmpty() && !row.afterGrace) {
            EXPECT_EQ(numberOf(resumedIds.last()), numberOf(id) + 4);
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
        written << item->name + ' ' +
                       (item->name == EventHub::EVENTS_LOST
                            ? item->data
                            : QJsonDocument::fromJson(item->data)["eventData"]
                                  .toVariant()
                                  .toByteArray());
    EXPECT_EQ(written.join('|').toStdString(), R"(eventsLost {"lost":1,"since":")" +
                                                   console.id.toStdString() +
                                                   R"("}|changed 2|changed 3)");

    const EventHub::Opened other = hub.open("other", {}, [] {});
    hub.close(console.stream);
    const EventHub::Opened third = hub.open("third", {}, [] {});
    EXPECT_TRUE(third.stream && third.subscribe);
    EXPECT_EQ(third.dropped, SUBSCRIBER);
    bool kept = true;
    deliver(hub, "changed", 4, &kept);
    EXPECT_FALSE(kept);
    const EventHub::Opened fourth = hub.open("fourth", {}, [] {});
    EXPECT_FALSE(fourth.stream);
    EXPECT_EQ(fourth.refusal, EventHub::Opened::Refusal::Full);
}

} // namespace
