// quenvar-host serve as a hostile web page or local client meets it: names, origins, tokens,
// content types and sizes; slow and idle connections; the token's output and file; signals while
// it stops. FrontGateTest has the gate's finer cases, HostEndToEndTest a full set of event
// streams.
#include "EventLoopWait.h"
#include "ServedHost.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

const int WAIT_MS = 20000;
// What the front allows (HttpFront.h): 256 event streams and 64 connections more.
const int MAX_CONNECTIONS = 256 + 64;

class HttpFrontTest : public ::testing::Test {
protected:
    ServedHost serve;
};

TEST_F(HttpFrontTest, AnswersItsOwnNamesWithTheTokenAndJsonWithinTheLimits) {
    ASSERT_TRUE(serve.serve({"--allow-host", "console.test"})) << qPrintable(serve.errorOutput());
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
    QByteArrayList manyFields{own, auth};
    for (int i = 0; i < 100; ++i)
        manyFields << "X-Field-" + QByteArray::number(i) + ": 1";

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
        {"rebinding name", plugins, {"Host: attacker.example:" + port, auth}, {}, 403},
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
        {"multipart", post, {own, auth, type("multipart/form-data; boundary=b")}, command, 415},
        {"no content type", post, {own, auth}, command, 415},
        {"JSON of 64 KiB", post, {own, auth, json}, command.leftJustified(64 * 1024, ' '), 504},
        // Only the head is sent: the refusal comes before the body.
        {"body over 64 KiB", post, {own, auth, json, "Content-Length: 65537"}, {}, 413},
        {"body of 256 MiB", post, {own, auth, json, "Content-Length: 268435456"}, {}, 413},
        {"chunked body", post, {own, auth, json, "Transfer-Encoding: chunked"}, {}, 411},
        {"not JSON", post, {own, auth, json}, "command=x", 400},
        {"JSON array", post, {own, auth, json}, "[]", 400},
        {"no command", post, {own, auth, json}, "{}", 400},
        {"command no text", post, {own, auth, json}, R"({"command":7})", 400},
        {"GET of the request path", "GET /api/request", {own, auth}, {}, 405},
        {"unknown path", "GET /api/nothing", {own, auth}, {}, 404},
        {"unknown path without token", "GET /api/nothing", {own}, {}, 401},
        {"events without subscriber", events, {own, auth}, {}, 400},
        {"long subscriber", events + "?subscriber=" + QByteArray(129, 's'), {own, auth}, {}, 400},
        {"100 header fields", plugins, manyFields, {}, 431},
        {"field of 40 KiB", plugins, {own, auth, "X-Big: " + QByteArray(40960, 'x')}, {}, 431},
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
        // 431 for a large field comes from the HTTP library itself, in HTML.
        if (reply.status >= 400 && reply.status != 504 && reply.status != 431) {
            EXPECT_TRUE(reply.json()["error"].isString())
                << row.name << ": " << reply.body.constData();
        }
    }
    EXPECT_EQ(statuses.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_FALSE(serve.errorOutput().contains(ServedHost::TOKEN));
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
}

// A client that trickles its request in or holds connections idle keeps neither them nor the
// host's descriptors: connections past the bound wait unaccepted, and each is cut off once its
// time to send a request (10 s) is out, the trickling one too. The test ends before those past
// the bound (the trickling one took one place) have had their 10 s in turn.
TEST_F(HttpFrontTest, CutsOffSlowAndIdleConnectionsAndBoundsThem) {
    const int beyond = 20;
    ASSERT_TRUE(serve.serve()) << qPrintable(serve.errorOutput());
    const auto openDescriptors = [this] {
        return QDir(QStringLiteral("/proc/%1/fd").arg(serve.processId()))
            .entryList(QDir::System)
            .size();
    };
    const qsizetype descriptors = openDescriptors();

    QTcpSocket trickling;
    trickling.connectToHost(QHostAddress::LocalHost, serve.port());
    ASSERT_TRUE(trickling.waitForConnected(WAIT_MS));
    trickling.write("GET /api/plugins HTTP/1.1\r\n" + serve.hostField() + "\r\n");
    // More often than the library's own idle time-out.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &trickling,
                     [&trickling] { trickling.write("X-A: b\r\n"); });
    trickle.start(200);

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < MAX_CONNECTIONS + beyond; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, serve.port());
    }
    const auto open = [&idle]() {
        return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
            return socket->state() != QAbstractSocket::UnconnectedState;
        });
    };
    qsizetype most = 0;
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            most = std::max(most, openDescriptors());
            return open() <= beyond + 1 && trickling.state() == QAbstractSocket::UnconnectedState;
        },
        2 * WAIT_MS))
        << open() << " idle connections are still open";
    // The trickling one, the bound, and a few for the library's own use.
    EXPECT_LE(most, descriptors + MAX_CONNECTIONS + 4);

    idle.clear();
    EXPECT_EQ(serve.get("/api/plugins").status, 200);
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
}

TEST(HttpFrontTokenTest, PrintsOnlyAMadeTokenAndWritesTheFileForTheOwnerOnly) {
    QTemporaryDir folder;
    QByteArrayList tokens;
    for (const QByteArray& given : {QByteArray(), QByteArray("given-token-0123456789")}) {
        SCOPED_TRACE(given.isNull() ? "made" : "given");
        const QString file = folder.filePath(given.isNull() ? "made" : "given");
        ServedHost serve;
        ASSERT_TRUE(serve.serve({"--token-file", file}, given)) << qPrintable(serve.errorOutput());
        QByteArray token = given;
        if (token.isNull()) {
            const QString line = serve.readLine(WAIT_MS);
            const QRegularExpressionMatch match =
                QRegularExpression("^token: ([A-Za-z0-9_-]{22,})$").match(line);
            ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
            token = match.captured(1).toLatin1();
        }
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), token + '\n');
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        EXPECT_EQ(serve.get("/api/plugins", token).status, 200);
        EXPECT_EQ(serve.get("/api/plugins", ServedHost::TOKEN).status, 401);
        EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
        EXPECT_TRUE(serve.readLine(0).isNull());
        EXPECT_FALSE(!given.isNull() && serve.errorOutput().contains(given));
        tokens << token;
    }
    EXPECT_NE(tokens.first(), tokens.last());
}

TEST(HttpFrontTokenTest, RefusesToStartWithAShortOrBrokenToken) {
    for (const QByteArray& token :
         {QByteArray(""), QByteArray("fifteen-chars-x"), QByteArray("sixteen chars xx")}) {
        ServedHost serve;
        EXPECT_FALSE(serve.serve({}, token));
        EXPECT_EQ(serve.stop(), 2) << token.constData();
        const QString errors = serve.errorOutput();
        EXPECT_TRUE(errors.contains("QUENVAR_HOST_TOKEN")) << qPrintable(errors);
        EXPECT_FALSE(!token.isEmpty() && errors.contains(token)) << qPrintable(errors);
    }
}

TEST(HttpFrontSignalTest, ExitsWith0HoweverManySignalsComeWhileItStops) {
    const struct {
        const char* name;
        QList<int> numbers; // sent in turn
        bool once;          // or over and over until it has exited
    } rows[] = {
        {"one SIGTERM", {SIGTERM}, true},
        {"one SIGINT", {SIGINT}, true},
        {"SIGTERM until it exits", {SIGTERM}, false},
        {"SIGINT and SIGTERM until it exits", {SIGINT, SIGTERM}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServedHost serve;
        ASSERT_TRUE(serve.serve()) << qPrintable(serve.errorOutput());
        // Work to end while the signals come: an open event stream.
        EventStream stream(serve, "S");
        ASSERT_TRUE(stream.waitFor(": subscribed"));
        const auto pid = static_cast<pid_t>(serve.processId());
        qsizetype sent = 0;
        // Until the process is gone: its id is 0 once it has been reaped.
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                if (serve.processId() == 0)
                    return true;
                if (!row.once || sent < row.numbers.size())
                    ::kill(pid, row.numbers.at(sent++ % row.numbers.size()));
                return false;
            },
            WAIT_MS));
        EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
    }
}

} // namespace
