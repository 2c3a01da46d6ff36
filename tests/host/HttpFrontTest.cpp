// The HTTP front in this process as a hostile web page or local client meets it: names, origins,
// tokens, content types and sizes, slow and idle connections. Limits are read from the settings,
// and shortened where the test would otherwise wait them out.
#include "EventLoopWait.h"
#include "ServedHost.h"

#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

TEST(HttpFrontTest, AnswersItsOwnNamesWithTheTokenAndJsonWithinTheLimits) {
    ServedHost::InProcess settings;
    settings.allowedHosts = {"console.test"};
    const FrontSettings& limits = settings.front;
    ServedHost serve;
    ASSERT_TRUE(serve.serve(settings));
    const QByteArray port = QByteArray::number(serve.port());
    const QByteArray own = serve.hostField();
    const QByteArray auth = serve.tokenField();
    const auto type = [](const char* value) { return "Content-Type: " + QByteArray(value); };
    const QByteArray json = type("application/json");
    const QByteArray foreign = "Origin: http://attacker.example";
    const QByteArray plugins = "GET /api/plugins";
    const QByteArray events = "GET /api/events";
    const QByteArray post = "POST /api/request";
    const QByteArray preflight = "OPTIONS /api/request";
    // A command the plugin drops at once: 504 says the request reached it.
    const QByteArray command = R"({"command":"noSuchCommand"})";
    QByteArrayList fields{own, auth};
    while (fields.size() < limits.maxHeaders)
        fields << "X-Field-" + QByteArray::number(fields.size()) + ": 1";

    const struct {
        const char* name;
        QByteArray line; // without the protocol
        QByteArrayList fields;
        QByteArray body;
        int status;
    } rows[] = {
        {"no token", plugins, {own}, {}, 401},
        {"wrong token", plugins, {own, "Authorization: Bearer served-host-test-tokeN"}, {}, 401},
        {"right token", plugins, {own, auth}, {}, 200},
        {"allowed name", plugins, {"Host: console.test:" + port, auth}, {}, 200},
        {"foreign host", plugins, {"Host: example.com", auth}, {}, 403},
        {"no Host", "GET /api/plugins HTTP/1.0", {auth}, {}, 403},
        {"foreign origin", plugins, {own, auth, foreign}, {}, 403},
        {"own origin", plugins, {own, auth, "Origin: http://127.0.0.1:" + port}, {}, 200},
        {"preflight", preflight, {own, foreign, "Access-Control-Request-Method: POST"}, {}, 403},
        {"own preflight", preflight, {own, "Origin: http://127.0.0.1:" + port}, {}, 401},
        {"simple POST of a page", post, {own, foreign, type("text/plain")}, command, 403},
        {"JSON", post, {own, auth, json}, command, 504},
        {"JSON, charset", post, {own, auth, type("Application/JSON; charset=utf-8")}, command, 504},
        {"text/plain", post, {own, auth, type("text/plain")}, command, 415},
        {"form", post, {own, auth, type("application/x-www-form-urlencoded")}, command, 415},
        {"no content type", post, {own, auth}, command, 415},
        {"JSON at the limit", post, {own, auth, json}, command.leftJustified(limits.maxBody), 504},
        // Only the head is sent: the refusal comes before the body.
        {"body over the limit",
         post,
         {own, auth, json, "Content-Length: " + QByteArray::number(limits.maxBody + 1)},
         {},
         413},
        {"body of 256 MiB", post, {own, auth, json, "Content-Length: 268435456"}, {}, 413},
        {"chunked body", post, {own, auth, json, "Transfer-Encoding: chunked"}, {}, 411},
        {"not JSON", post, {own, auth, json}, "command=x", 400},
        {"JSON array", post, {own, auth, json}, "[]", 400},
        {"no command", post, {own, auth, json}, "{}", 400},
        {"command no text", post, {own, auth, json}, R"({"command":7})", 400},
        {"GET of the request path", "GET /api/request", {own, auth}, {}, 405},
        {"POST of the plugin list", "POST /api/plugins", {own, auth}, {}, 405},
        {"unknown path", "GET /api/nothing", {own, auth}, {}, 404},
        {"unknown path without token", "GET /api/nothing", {own}, {}, 401},
        {"events without subscriber", events, {own, auth}, {}, 400},
        {"long subscriber",
         events + "?subscriber=" + QByteArray(limits.maxSubscriberLength + 1, 's'),
         {own, auth},
         {},
         400},
        {"header fields at the limit", plugins, fields, {}, 200},
        {"header fields over it", plugins, fields + QByteArrayList{"X-More: 1"}, {}, 431},
        {"headers over the connection's memory",
         plugins,
         {own, auth, "X-Big: " + QByteArray(static_cast<qsizetype>(limits.connectionMemory), 'x')},
         {},
         431},
    };
    QStringList statuses;
    QStringList expected;
    for (const auto& row : rows) {
        const QByteArray line = row.line.contains(" HTTP/") ? row.line : row.line + " HTTP/1.1";
        const ServedHost::Reply reply =
            serve.exchange({ServedHost::message(line, row.fields, row.body)}).first();
        statuses << QStringLiteral("%1: %2").arg(row.name).arg(reply.status);
        expected << QStringLiteral("%1: %2").arg(row.name).arg(row.status);
        const QByteArray head = reply.head.toLower();
        EXPECT_FALSE(head.contains("\naccess-control-")) << row.name;
        EXPECT_EQ(head.contains("\nwww-authenticate: bearer\r\n"), reply.status == 401) << row.name;
        EXPECT_EQ(head.contains("\nallow: "), reply.status == 405) << row.name;
        // 431 for large headers comes from the HTTP library itself, in HTML.
        if (reply.status >= 400 && reply.status != 504 && reply.status != 431) {
            EXPECT_TRUE(reply.json()["error"].isString())
                << row.name << ": " << reply.body.constData();
        }
    }
    EXPECT_EQ(statuses.join('\n').toStdString(), expected.join('\n').toStdString());
}

// A client that trickles its request in or holds connections idle keeps neither them nor the
// descriptors: connections past the bound wait unaccepted, and each is cut off once its time to
// send a request is out, the trickling one too. The test ends before those past the bound (the
// trickling one took one place) have had their time in turn.
TEST(HttpFrontTest, CutsOffSlowAndIdleConnectionsAndBoundsThem) {
    ServedHost::InProcess settings;
    settings.front.maxEventStreams = 2;
    settings.front.requestConnections = 6;
    settings.front.requestTime = std::chrono::milliseconds(400);
    settings.front.clockInterval = std::chrono::milliseconds(50);
    const int bound = static_cast<int>(settings.front.maxConnections());
    const int beyond = 10;
    ServedHost serve;
    ASSERT_TRUE(serve.serve(settings));
    // The clients' descriptors and the front's accepted ones, in this process alike.
    const auto openDescriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::System).size();
    };
    const qsizetype descriptors = openDescriptors();

    QTcpSocket trickling;
    trickling.connectToHost(QHostAddress::LocalHost, serve.port());
    trickling.write("GET /api/plugins HTTP/1.1\r\n" + serve.hostField() + "\r\n");
    // More often than the request time and the library's own idle time-out.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &trickling,
                     [&trickling] { trickling.write("X-A: b\r\n"); });
    trickle.start(settings.front.requestTime / 4);

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < bound + beyond; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, serve.port());
    }
    const auto open = [&idle]() {
        return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
            return socket->state() != QAbstractSocket::UnconnectedState;
        });
    };
    qsizetype most = 0;
    EXPECT_TRUE(runEventLoopUntil([&] {
        most = std::max(most, openDescriptors());
        return open() <= beyond + 1 && trickling.state() == QAbstractSocket::UnconnectedState;
    })) << open()
        << " idle connections are still open";
    // The clients, the bound, and a few for the library's own use.
    EXPECT_LE(most, descriptors + 1 + bound + beyond + bound + 4);

    idle.clear();
    EXPECT_EQ(serve.get("/api/plugins").status, 200);
}

} // namespace
