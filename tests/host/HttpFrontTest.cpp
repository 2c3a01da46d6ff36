// The HTTP front in this process as a hostile web page or local client meets it, clients that hold
// its connections, answers too large for it, a stop with requests waiting; event streams that
// break off and come back, read by curl as a user would; and GET /metrics, which promtool checks
// and a real Prometheus scrapes.
#include "EventLoopWait.h"
#include "FrontGate.h"
#include "HostJson.h"
#include "PluginHost.h"
#include "QuenvarVersion.h"
#include "RecordingPlugin.h"
#include "ServedHost.h"
#include "TestFiles.h"
#include "ToolRun.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// In a row, %P stands for the port, %Q for another and %T for the token; fd00::5 is allowed the way
// a listen address is.
TEST(HttpFrontTest, AnswersItsOwnNamesWithTheTokenAndJsonWithinTheLimits) {
    ServedHost::InProcess settings;
    settings.allowedHosts = {"fd00::5", "Console.Test"};
    const FrontSettings& limits = settings.front;
    ServedHost serve;
    ASSERT_TRUE(serve.serve(settings));
    const QByteArray own = "Host: 127.0.0.1:%P";
    const QByteArray auth = "Authorization: Bearer %T";
    const auto type = [](const char* value) { return "Content-Type: " + QByteArray(value); };
    const QByteArray json = type("application/json");
    const QByteArray foreign = "Origin: http://attacker.example";
    const QByteArray get = "GET /api/plugins";
    const QByteArray post = "POST /api/request";
    const QByteArray preflight = "OPTIONS /api/request";
    // A command no catalogue lists: 404 says the request reached its route.
    const QByteArray command = R"({"command":"noSuchCommand"})";
    const QByteArray over = "Content-Length: " + QByteArray::number(limits.maxBody + 1);
    const QByteArray big(static_cast<qsizetype>(limits.connectionMemory), 'x');
    const QByteArray longId(limits.maxSubscriberLength + 1, 's');
    const QByteArray huge = "Content-Length: 99999999999999999999"; // past 64 bits
    const QByteArray html = "<html>";
    const QByteArray advice =
        "names Bad.example:80, not this server; quenvar-host serve --allow-host Bad.example ";
    QByteArrayList fields{own, auth};
    while (fields.size() < limits.maxHeaders)
        fields << "X-Field-" + QByteArray::number(fields.size()) + ": 1";

    const struct {
        const char* name;
        QByteArray line;
        QByteArrayList fields;
        int status;
        QByteArray body = {};
        QByteArray holds = {}; // in the body, instead of a JSON error
        int heads = 1;
    } rows[] = {
        {"loopback", get, {own, auth}, 200},
        {"localhost", get, {"Host: localhost:%P", auth}, 200},
        {"localhost in capitals", get, {"Host: LOCALHOST:%P", auth}, 200},
        {"IPv6 loopback", get, {"Host: [::1]:%P", auth}, 200},
        {"listen address", get, {"Host: [fd00::5]:%P", auth}, 200},
        {"allowed name", get, {"Host: console.test:%P", auth}, 200},
        {"IPv6 without brackets", get, {"Host: fd00::5:%P", auth}, 403},
        {"other port", get, {"Host: 127.0.0.1:%Q", auth}, 403},
        {"no port", get, {"Host: 127.0.0.1", auth}, 403},
        {"rebinding name", get, {"Host: attacker.example:%P", auth}, 403},
        {"name with a suffix", get, {"Host: localhost.attacker.example:%P", auth}, 403},
        {"no Host", get, {auth}, 403},
        // A foreign page learns nothing about the token.
        {"foreign host, no token", get, {"Host: attacker.example:%P"}, 403},
        {"own origin", get, {own, auth, "Origin: http://localhost:%P"}, 200},
        {"allowed origin", get, {own, auth, "Origin: http://console.test:%P"}, 200},
        {"foreign origin", get, {own, auth, foreign}, 403},
        {"own origin over https", get, {own, auth, "Origin: https://127.0.0.1:%P"}, 403},
        {"own origin, other port", get, {own, auth, "Origin: http://127.0.0.1:%Q"}, 403},
        {"opaque origin", get, {own, auth, "Origin: null"}, 403},
        {"origin with a path", get, {own, auth, "Origin: http://127.0.0.1:%P/x"}, 403},
        {"no token", get, {own}, 401},
        {"empty token", get, {own, "Authorization: Bearer "}, 401},
        {"wrong token", get, {own, "Authorization: Bearer served-host-test-tokeN"}, 401},
        {"token cut short", get, {own, "Authorization: Bearer served-host-test-toke"}, 401},
        {"token and more", get, {own, "Authorization: Bearer %T2"}, 401},
        {"token as Basic", get, {own, "Authorization: Basic %T"}, 401},
        {"token without scheme", get, {own, "Authorization: %T"}, 401},
        {"scheme in lower case", get, {own, "Authorization: bearer %T"}, 200},
        {"blanks around the token", get, {own, "Authorization: Bearer   %T "}, 200},
        {"preflight", preflight, {own, foreign, "Access-Control-Request-Method: POST"}, 403},
        {"own preflight", preflight, {own, "Origin: http://127.0.0.1:%P"}, 401},
        {"simple POST of a page", post, {own, foreign, type("text/plain")}, 403, command},
        {"JSON", post, {own, auth, json}, 404, command},
        {"JSON, charset", post, {own, auth, type("Application/JSON; charset=utf-8")}, 404, command},
        {"text/plain", post, {own, auth, type("text/plain")}, 415, command},
        {"form", post, {own, auth, type("application/x-www-form-urlencoded")}, 415, command},
        {"no content type", post, {own, auth}, 415, command},
        {"JSON at the limit", post, {own, auth, json}, 404, command.leftJustified(limits.maxBody)},
        // Only the head is sent: the refusal comes before the body.
        {"body over the limit", post, {own, auth, json, over}, 413},
        {"body of 256 MiB", post, {own, auth, json, "Content-Length: 268435456"}, 413},
        {"chunked body", post, {own, auth, json, "Transfer-Encoding: chunked"}, 411},
        {"not JSON", post, {own, auth, json}, 400, "command=x"},
        {"JSON array", post, {own, auth, json}, 400, "[]"},
        {"no command", post, {own, auth, json}, 400, "{}"},
        {"command no text", post, {own, auth, json}, 400, R"({"command":7})"},
        {"GET of the request path", "GET /api/request", {own, auth}, 405},
        {"POST of the plugin list", "POST /api/plugins", {own, auth}, 405},
        {"health without the token", "GET /healthz", {own}, 200, {}, R"({"status":"ok"})"},
        {"health of another name", "GET /healthz", {"Host: attacker.example:%P"}, 403},
        {"unknown path", "GET /api/nothing", {own, auth}, 404},
        {"unknown path without token", "GET /api/nothing", {own}, 401},
        {"no subscriber", "GET /api/events", {own, auth}, 400},
        {"long subscriber", "GET /api/events?subscriber=" + longId, {own, auth}, 400},
        {"header fields at the limit", get, fields, 200},
        {"header fields over it", get, fields + QByteArrayList{"X-More: 1"}, 431},
        {"two Hosts", get, {own, "Host: attacker.example", auth}, 400},
        {"two Origins", get, {own, auth, "Origin: http://127.0.0.1:%P", foreign}, 400},
        {"foreign Host", get, {"Host: Bad.example:80", auth}, 403, {}, advice},
        // The server library refuses these itself, in HTML, before the front sees them; for a
        // Content-Length it cannot read it sends its status line and headers twice.
        {"headers over the connection's memory", get, {own, auth, "X-Big: " + big}, 431, {}, html},
        {"request line over the memory", "GET /" + big, {own, auth}, 414, {}, html},
        {"malformed header line", get, {own, auth, "No colon"}, 400, {}, html},
        {"unknown HTTP version", get + " HTTP/2.0", {own, auth}, 505, {}, html},
        {"bad Content-Length", post, {own, auth, json, "Content-Length: 1x"}, 400, {}, html, 2},
        {"huge Content-Length", post, {own, auth, json, huge}, 413, {}, html, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ServedHost::Reply reply = serve.exchange(
            ServedHost::message(row.line.contains(" HTTP/") ? row.line : row.line + " HTTP/1.1",
                                row.fields, row.body)
                .replace("%P", QByteArray::number(serve.port()))
                .replace("%Q", QByteArray::number(serve.port() + 1))
                .replace("%T", ServedHost::TOKEN));
        EXPECT_EQ(reply.status, row.status);
        const QByteArray head = reply.head.toLower();
        EXPECT_FALSE(head.contains("\naccess-control-"));
        EXPECT_EQ(head.contains("\nwww-authenticate: bearer\r\n"), reply.status == 401);
        EXPECT_EQ(head.contains("\nallow: "), reply.status == 405);
        EXPECT_TRUE(row.holds.isEmpty() ? reply.status < 400 || reply.json()["error"].isString()
                                        : reply.body.contains(row.holds))
            << reply.body.constData();
        EXPECT_EQ((reply.head + reply.body).count("HTTP/1.1 "), row.heads);
    }
}

TEST(FrontGateTest, DefaultPortMayBeLeftOut) {
    const FrontGate gate("0123456789abcdef", {}, 80);
    EXPECT_EQ(gate.admit("localhost", "http://localhost", "Bearer 0123456789abcdef").status, 0);
    EXPECT_EQ(gate.admit("localhost:80", nullptr, "Bearer 0123456789abcdef").status, 0);
}

class FrontHardeningTest : public ::testing::Test {
protected:
    void SetUp() override { settings.testPlugin = &plugin; }

    QByteArray post(const QString& command, int params = 0) const {
        return serve.posting(ServedHost::request(command, params));
    }
    size_t holding() { return static_cast<size_t>(plugin.calls("^hold$").size()); }

    RecordingPlugin plugin; // outlives the front, which holds its callbacks
    ServedHost::InProcess settings;
    ServedHost serve;
};

// A silent connection has the head time; one whose head is in, and a kept-alive one, have the
// request time, however much they trickle in.
TEST_F(FrontHardeningTest, TimesConnectionsButNotWaitsAndAnswersEachWaitAtStop) {
    settings.front.headTime = std::chrono::milliseconds(100);
    settings.front.requestTime = std::chrono::milliseconds(1000);
    ASSERT_TRUE(serve.serve(settings));
    EventStream stream(serve, "S");
    std::vector<std::unique_ptr<Connection>> waiting;
    for (int i = 0; i < 20; ++i)
        waiting.push_back(std::make_unique<Connection>(serve, post("hold")));
    Connection kept(serve, post("answer"));
    ASSERT_TRUE(stream.waitFor(": subscribed"));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return holding() == waiting.size() && kept.read().contains(" 200 "); }));

    Connection silent(serve, {});
    Connection trickling(
        serve, "POST /api/request HTTP/1.1\r\n" + serve.hostField() + "\r\n" + serve.tokenField() +
                   "\r\nContent-Type: application/json\r\nContent-Length: 999\r\n\r\n");
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&trickling] { trickling.socket.write(" "); });
    trickle.start(settings.front.clockInterval);
    ASSERT_TRUE(runEventLoopUntil([&] { return silent.closed(); }));
    EXPECT_FALSE(trickling.closed());
    EXPECT_FALSE(kept.closed());
    EXPECT_TRUE(runEventLoopUntil([&] { return trickling.closed() && kept.closed(); }));
    EXPECT_FALSE(stream.closed());
    for (const auto& sent : waiting)
        EXPECT_FALSE(sent->closed());

    serve.stopFront();
    for (const auto& sent : waiting) {
        EXPECT_TRUE(runEventLoopUntil([&] { return sent->closed(); }));
        EXPECT_TRUE(sent->read().startsWith("HTTP/1.1 504 ") &&
                    sent->read().endsWith("\r\n\r\n{\"answered\":false}\n"))
            << sent->read().constData();
    }
    EXPECT_TRUE(runEventLoopUntil([&] { return stream.closed(); }));
}

// Past the limit, each new connection closes the one longest without authenticating, at once.
TEST_F(FrontHardeningTest, MakesRoomByClosingConnectionsThatNeverAuthenticated) {
    settings.front.maxEventStreams = 1;
    settings.front.requestConnections = 3;
    settings.front.headTime = settings.front.requestTime = std::chrono::minutes(1);
    ASSERT_TRUE(serve.serve(settings));
    Connection kept(serve, post("answer"));
    ASSERT_TRUE(runEventLoopUntil([&] { return kept.read().contains(" 200 "); }));
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(std::make_unique<Connection>(serve, QByteArray()));
    const auto closed = [&silent] {
        QString flags;
        for (const auto& sent : silent)
            flags += sent->closed() ? 'x' : '.';
        return flags;
    };
    EXPECT_TRUE(runEventLoopUntil([&] { return closed() == "xxxxxxx..."; }))
        << qPrintable(closed());
    EXPECT_EQ(serve.get("/api/plugins").status, 200);
    EXPECT_TRUE(runEventLoopUntil([&] { return closed() == "xxxxxxxx.."; }))
        << qPrintable(closed());
    kept.socket.write(post("answer"));
    EXPECT_TRUE(runEventLoopUntil([&] { return kept.read().count("HTTP/1.1 200 ") == 2; }));
}

// An answer its client does not read stays in flight; at the cap, a request is refused before the
// plugin hears of it, and an answer that would pass it is refused in its place.
TEST_F(FrontHardeningTest, BoundsEachAnswerAndTheAnswersInFlight) {
    // More than the kernel holds for a client that does not read.
    const int unread = 8 * 1024 * 1024;
    const qsizetype json = HostJson::answer({true, "0", "", QString(unread, 'x')}).size();
    settings.front.maxAnswer = json;
    for (const qsizetype room : {0, 1}) {
        SCOPED_TRACE(room);
        settings.front.maxAnswersInFlight = json + room;
        ServedHost serve; // one for each cap
        ASSERT_TRUE(serve.serve(settings));
        EXPECT_EQ(serve.post(ServedHost::request("answer", unread)).status, 200);
        const ServedHost::Reply over = serve.post(ServedHost::request("answer", unread + 1));
        EXPECT_EQ(over.status, 502);
        EXPECT_TRUE(over.json()["error"].isString());

        Connection held(serve, {});
        held.socket.setReadBufferSize(1);
        held.socket.write(serve.posting(ServedHost::request("answer", unread)));
        ASSERT_TRUE(runEventLoopUntil([&] { return held.socket.bytesAvailable() > 0; }));
        const ServedHost::Reply refused =
            serve.post(ServedHost::request(room ? "answer" : "hold", 1));
        EXPECT_EQ(refused.status, 503);
        EXPECT_TRUE(refused.json()["error"].isString());
        EXPECT_EQ(holding(), 0u);
        held.socket.abort();
        EXPECT_TRUE(runEventLoopUntil(
            [&] { return serve.post(ServedHost::request("answer", 1)).status == 200; }));
    }
}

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

// Destroying it is the client going away.
class StreamReader {
public:
    StreamReader(const ServedHost& host, const QByteArray& lastEventId, bool inQuery) {
        QString url = "http://127.0.0.1:" + QString::number(host.port()) +
                      "/api/events?subscriber=" + SUBSCRIBER;
        QStringList arguments{"-sN", "-H", QString::fromLatin1(host.tokenField())};
        if (inQuery)
            url += "&lastEventId=" + QUrl::toPercentEncoding(lastEventId);
        else if (!lastEventId.isEmpty())
            arguments += {"-H", "Last-Event-ID: " + lastEventId};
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
        const char* expected = "changed 2|changed 3|changed 4|changed 5";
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
        // One run, URL-safe, and consecutive numbers: the id the stream starts at or eventsLost's,
        // then each event's.
        const QByteArray run = ids.first().left(ids.first().lastIndexOf('.') + 1);
        EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]+\\.$").match(run).hasMatch()) << run.data();
        const qulonglong start = resumedIds.first().mid(run.size()).toULongLong();
        for (qsizetype i = 0; i < resumedIds.size(); ++i)
            EXPECT_STREQ(resumedIds[i].constData(),
                         (run + QByteArray::number(start + qulonglong(i))).constData());
        if (row.back == Back::InHeader || row.back == Back::InQuery) {
            EXPECT_EQ(start + qulonglong(resumedIds.size()) - 1,
                      id.mid(run.size()).toULongLong() + 4);
        }
    }
}

// A new subscriber takes the place of one without a stream, or is refused.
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

// The value of series in the exposition text; 0 when it has none, as a series counted for the
// first time appears from nothing.
double sample(const QByteArray& text, const QByteArray& series) {
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    return 0;
}

QByteArray stopCamera(quint16 port) {
    return ServedHost::request("stopPTZMovement",
                               QVariantMap{{"host", "127.0.0.1"}, {"port", port}});
}

// Without VCA data, every retrieveVcaRawRuleInfo fails.
class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(serve.serve(ServedHost::InProcess())); }

    QByteArray metrics() const { return serve.get("/metrics").body; }

    ServedHost serve;
};

// The rows run one after another on one front.
TEST_F(MetricsTest, EachFigureMovesWhenWhatItCountsHappens) {
    const quint16 refusing = ListeningProcess::freePort();
    QTcpServer silent; // accepts, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    std::optional<Connection> waiting;
    std::optional<EventStream> stream;
    const auto health = [this](const QByteArray& host) {
        serve.exchange(ServedHost::message("GET /healthz HTTP/1.1", {host}));
    };

    const struct {
        const char* name;
        std::function<void()> action;
        std::map<std::string, int> moves;
    } rows[] = {
        {"a command answered",
         [&] { serve.post(ServedHost::request("retrieveVcaRawRuleInfo", "cam9")); },
         {{R"(quenvar_client_requests_total{code="-1",command="retrieveVcaRawRuleInfo"})", 1},
          {R"(quenvar_client_request_duration_seconds_count{command="retrieveVcaRawRuleInfo"})", 1},
          {R"(quenvar_http_responses_total{route="/api/request",status="200"})", 1}}},
        {"a command no catalogue lists, which reaches no plugin",
         [&] { serve.post(ServedHost::request("noSuchCommand", {})); },
         {{R"(quenvar_http_responses_total{route="/api/request",status="404"})", 1}}},
        {"a camera that refuses",
         [&] { serve.post(stopCamera(refusing)); },
         {{R"(quenvar_client_requests_total{code="-1",command="stopPTZMovement"})", 1},
          {R"(quenvar_camera_requests_total{outcome="connection_refused"})", 1},
          {"quenvar_camera_request_duration_seconds_count", 1}}},
        {"a camera that does not answer",
         [&] { waiting.emplace(serve, serve.posting(stopCamera(silent.serverPort()))); },
         {{"quenvar_client_requests_in_flight", 1},
          {R"(quenvar_camera_connections{state="busy"})", 1},
          {"quenvar_camera_connections_opened_total", 1}}},
        {"its client leaves before the answer",
         [&] { waiting.reset(); },
         {{"quenvar_client_requests_in_flight", -1},
          {R"(quenvar_client_requests_total{code="none",command="stopPTZMovement"})", 1}}},
        {"a stream opens",
         [&] { stream.emplace(serve, SUBSCRIBER.toUtf8()); },
         {{"quenvar_event_streams_open", 1},
          {R"(quenvar_http_responses_total{route="/api/events",status="200"})", 1}}},
        {"an event",
         [&] {
             ASSERT_TRUE(stream->waitFor(": subscribed"));
             deliver(serve.host().events(), "changed", 1);
         },
         {{"quenvar_events_delivered_total", 1}}},
        {"the stream's client goes",
         [&] { stream.reset(); },
         {{"quenvar_event_streams_open", -1},
          {R"(quenvar_event_streams_ended_total{reason="client"})", 1}}},
        {"no such path",
         [&] { serve.get("/nothing"); },
         {{R"(quenvar_http_responses_total{route="other",status="404"})", 1}}},
        {"health, without the token",
         [&] { health(serve.hostField()); },
         {{R"(quenvar_http_responses_total{route="/healthz",status="200"})", 1}}},
        {"health, another name",
         [&] { health("Host: attacker.example:" + QByteArray::number(serve.port())); },
         {{R"(quenvar_http_responses_total{route="/healthz",status="403"})", 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = metrics();
        row.action();
        std::map<std::string, int> moved;
        runEventLoopUntil([&] {
            const QByteArray after = metrics();
            for (const auto& [series, by] : row.moves)
                moved[series] = static_cast<int>(sample(after, series.c_str()) -
                                                 sample(before, series.c_str()));
            return moved == row.moves;
        });
        EXPECT_EQ(moved, row.moves);
    }

    const QByteArray text = metrics();
    const QByteArray version = QUENVAR_VERSION;
    EXPECT_TRUE(text.contains(R"(quenvar_build_info{commit=")" +
                              version.mid(version.indexOf("+g") + 2) + R"(",version=")" +
                              version.left(version.indexOf("+g")) + "\"} 1"))
        << text.constData();
    EXPECT_GT(sample(text, "process_open_fds"), 0);
    EXPECT_GT(sample(text, "process_resident_memory_bytes"), 1 << 20);
    EXPECT_NEAR(sample(text, "process_start_time_seconds"),
                static_cast<double>(QDateTime::currentSecsSinceEpoch()), 3600);
    const ToolRun lint = ToolRun::of("promtool", {"check", "metrics"},
                                     QProcessEnvironment::systemEnvironment(), text);
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ((lint.output + lint.errors).toStdString(), "");
}

// Reading the token from a file, as a deployment would.
TEST_F(MetricsTest, PrometheusScrapesItWithTheTokenFile) {
    QTemporaryDir folder;
    const QString token = folder.filePath("token");
    const QString config = folder.filePath("prometheus.yml");
    ASSERT_TRUE(writeFile(token, ServedHost::TOKEN));
    ASSERT_TRUE(
        writeFile(config, QStringLiteral("scrape_configs:\n"
                                         "  - job_name: quenvar\n"
                                         "    scrape_interval: 100ms\n"
                                         "    scrape_timeout: 100ms\n"
                                         "    authorization: {credentials_file: '%1'}\n"
                                         "    static_configs: [{targets: ['127.0.0.1:%2']}]\n")
                              .arg(token)
                              .arg(serve.port())
                              .toUtf8()));
    const QString address = "127.0.0.1:" + QString::number(ListeningProcess::freePort());
    QProcess prometheus;
    prometheus.setStandardErrorFile(folder.filePath("prometheus.log"));
    prometheus.start("prometheus",
                     {"--config.file=" + config, "--storage.tsdb.path=" + folder.filePath("data"),
                      "--web.listen-address=" + address, "--log.level=warn"});
    ASSERT_TRUE(prometheus.waitForStarted()) << "install prometheus (./run.sh test does)";
    const auto query = [&address](const char* promql) {
        const QJsonDocument answer = QJsonDocument::fromJson(
            ToolRun::of("curl", {"-sG", "http://" + address + "/api/v1/query", "--data-urlencode",
                                 QString("query=") + promql})
                .output.toUtf8());
        return answer["data"]["result"][0]["value"][1].toString();
    };
    const char* const counter =
        R"(quenvar_client_requests_total{command="retrieveVcaRawRuleInfo",code="-1"})";
    EXPECT_TRUE(runEventLoopUntil([&] { return query(R"(up{job="quenvar"})") == "1"; }))
        << qPrintable(query(R"(up{job="quenvar"})"));
    ASSERT_TRUE(runEventLoopUntil([&] { return query(counter) == "0"; }));
    serve.post(ServedHost::request("retrieveVcaRawRuleInfo", "cam9"));
    EXPECT_TRUE(runEventLoopUntil([&] { return query(counter) == "1"; }))
        << qPrintable(query(counter));
    prometheus.terminate();
    prometheus.waitForFinished();
}

} // namespace
