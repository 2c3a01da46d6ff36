// quenvar-host serve as a hostile web page or local client meets it: names, origins, tokens,
// content types and sizes; many event streams at once; slow and idle connections; the token's
// output and file; signals while it stops.
#include "BuildPaths.h"
#include "EventLoopWait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <vector>

namespace {

const char TOKEN[] = "http-front-test-token";
const int WAIT_MS = 20000;
// What the front allows (HttpFront.h): streams, connections, the time to send a request.
const int MAX_EVENT_STREAMS = 256;
const int MAX_CONNECTIONS = MAX_EVENT_STREAMS + 64;

QProcessEnvironment environmentWithToken(const QByteArray& token) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QUENVAR_HOST_TOKEN");
    if (!token.isNull())
        environment.insert("QUENVAR_HOST_TOKEN", QString::fromLatin1(token));
    return environment;
}

// quenvar-host serve on a free port: its lines of output, its process and its standard error in
// a file. Stopped with SIGTERM when destroyed, killed when the test process dies.
class Serve {
public:
    ~Serve() { stop(); }

    bool start(const QStringList& arguments,
               const QProcessEnvironment& environment = environmentWithToken(TOKEN)) {
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(folder.filePath("stderr.log"));
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(BuildPaths::bin("quenvar-host"),
                      QStringList{"serve", "--listen", "127.0.0.1:0"} + arguments);
        if (!waitForLines(1))
            return false;
        const QRegularExpressionMatch match =
            QRegularExpression("^listening on http://127\\.0\\.0\\.1:(\\d+)$")
                .match(output.first());
        listenPort = static_cast<quint16>(match.captured(1).toUInt());
        return listenPort != 0;
    }

    bool waitForLines(int count) {
        const QDeadlineTimer deadline(WAIT_MS);
        while (output.size() < count && !deadline.hasExpired()) {
            if (process.canReadLine())
                output << QString::fromUtf8(process.readLine()).chopped(1);
            else if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                break;
        }
        return output.size() >= count;
    }

    // Every line of output, the rest once the process has ended.
    QStringList lines() {
        while (process.canReadLine())
            output << QString::fromUtf8(process.readLine()).chopped(1);
        return output;
    }

    quint16 port() const { return listenPort; }
    qint64 processId() const { return process.processId(); }
    QString errors() const {
        QFile file(folder.filePath("stderr.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int openDescriptors() const {
        return QDir(QStringLiteral("/proc/%1/fd").arg(processId())).entryList(QDir::System).size();
    }

    // The exit code, or -1 when it did not end normally.
    int stop() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(WAIT_MS)) {
                process.kill();
                process.waitForFinished();
                return -1;
            }
        }
        return waitForExit();
    }

    // Sends the signals in turn, once each or over and over until the process has exited;
    // returns the exit code, or -1 when it did not end normally.
    int signal(const QList<int>& numbers, bool once) {
        const QDeadlineTimer deadline(WAIT_MS);
        for (qsizetype i = 0; process.state() != QProcess::NotRunning && !deadline.hasExpired();
             ++i) {
            if (!once || i < numbers.size())
                ::kill(static_cast<pid_t>(process.processId()), numbers.at(i % numbers.size()));
            process.waitForFinished(1);
        }
        return waitForExit();
    }

    int waitForExit() {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(WAIT_MS))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private:
    QTemporaryDir folder;
    QProcess process;
    QStringList output;
    quint16 listenPort = 0;
};

struct Reply {
    int status = 0;                       // 0: no reply
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Whether data holds a whole reply with a Content-Length.
bool isWhole(const QByteArray& data) {
    const qsizetype end = data.indexOf("\r\n\r\n");
    const QRegularExpressionMatch length =
        QRegularExpression("\r\nContent-Length: (\\d+)\r\n",
                           QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(data.left(end + 2)));
    return end >= 0 && length.hasMatch() &&
           data.size() - end - 4 >= length.captured(1).toLongLong();
}

Reply parseReply(const QByteArray& data) {
    Reply reply;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    QList<QByteArray> lines = data.left(end).split('\n');
    reply.status = lines.takeFirst().split(' ').value(1).toInt();
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    reply.body = data.mid(end + 4);
    return reply;
}

// Sends request on a connection of its own and reads the one reply to it.
Reply exchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(WAIT_MS))
        return Reply();
    socket.write(request);
    QByteArray data;
    const QDeadlineTimer deadline(WAIT_MS);
    while (!isWhole(data) && !deadline.hasExpired() &&
           socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        data += socket.readAll();
    return parseReply(data + socket.readAll());
}

QByteArray request(const QByteArray& line, const QByteArrayList& headers,
                   const QByteArray& body = QByteArray()) {
    QByteArray text = line + "\r\n" + headers.join("\r\n") + "\r\n";
    if (!body.isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// One event stream of the front, read raw.
class RawStream {
public:
    RawStream(quint16 port, const QByteArray& subscriber) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(request("GET /api/events?subscriber=" + subscriber + " HTTP/1.1",
                             {"Host: 127.0.0.1:" + QByteArray::number(port),
                              QByteArray("Authorization: Bearer ") + TOKEN}));
    }

    const QByteArray& read() { return text += socket.readAll(); }
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void close() { socket.abort(); }

private:
    QTcpSocket socket;
    QByteArray text;
};

class HttpFrontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(serve.port()); }

    Serve serve;
};

TEST_F(HttpFrontTest, AnswersItsOwnNamesWithTheTokenAndJsonWithinTheLimits) {
    ASSERT_TRUE(serve.start({"--allow-host", "console.test"})) << qPrintable(serve.errors());
    const QByteArray port = QByteArray::number(serve.port());
    const QByteArray own = "Host: 127.0.0.1:" + port;
    const QByteArray auth = QByteArray("Authorization: Bearer ") + TOKEN;
    const QByteArray json = "Content-Type: application/json";
    const QByteArray getPlugins = "GET /api/plugins HTTP/1.1";
    const QByteArray post = "POST /api/request HTTP/1.1";
    // A command the plugin drops at once: 504 says the request reached it.
    const QByteArray command = R"({"command":"noSuchCommand"})";
    QByteArrayList manyFields{own, auth};
    for (int i = 0; i < 100; ++i)
        manyFields << "X-Field-" + QByteArray::number(i) + ": 1";

    const struct {
        const char* name;
        QByteArray line;
        QByteArrayList headers;
        QByteArray body;
        int status;
    } rows[] = {
        {"no token", getPlugins, {own}, {}, 401},
        {"wrong token", getPlugins, {own, "Authorization: Bearer http-front-test-tokeN"}, {}, 401},
        {"token as Basic", getPlugins, {own, QByteArray("Authorization: Basic ") + TOKEN}, {}, 401},
        {"right token", getPlugins, {own, auth}, {}, 200},
        {"localhost", getPlugins, {"Host: localhost:" + port, auth}, {}, 200},
        {"IPv6 loopback", getPlugins, {"Host: [::1]:" + port, auth}, {}, 200},
        {"allowed name", getPlugins, {"Host: console.test:" + port, auth}, {}, 200},
        {"foreign host", getPlugins, {"Host: example.com", auth}, {}, 403},
        {"rebinding name", getPlugins, {"Host: attacker.example:" + port, auth}, {}, 403},
        {"rebinding name without token", getPlugins, {"Host: attacker.example:" + port}, {}, 403},
        {"own address, other port", getPlugins, {"Host: 127.0.0.1:1", auth}, {}, 403},
        {"no Host", "GET /api/plugins HTTP/1.0", {auth}, {}, 403},
        {"foreign origin", getPlugins, {own, auth, "Origin: http://attacker.example"}, {}, 403},
        {"opaque origin", getPlugins, {own, auth, "Origin: null"}, {}, 403},
        {"own origin", getPlugins, {own, auth, "Origin: http://127.0.0.1:" + port}, {}, 200},
        {"allowed origin", getPlugins, {own, auth, "Origin: http://console.test:" + port}, {}, 200},
        {"preflight",
         "OPTIONS /api/request HTTP/1.1",
         {own, "Origin: http://attacker.example", "Access-Control-Request-Method: POST"},
         {},
         403},
        {"preflight from own origin",
         "OPTIONS /api/request HTTP/1.1",
         {own, "Origin: http://127.0.0.1:" + port, "Access-Control-Request-Method: POST"},
         {},
         401},
        {"simple POST of a foreign page",
         post,
         {own, "Origin: http://attacker.example", "Content-Type: text/plain"},
         command,
         403},
        {"JSON", post, {own, auth, json}, command, 504},
        {"JSON with charset",
         post,
         {own, auth, "Content-Type: Application/JSON; charset=utf-8"},
         command,
         504},
        {"text/plain", post, {own, auth, "Content-Type: text/plain"}, command, 415},
        {"form",
         post,
         {own, auth, "Content-Type: application/x-www-form-urlencoded"},
         command,
         415},
        {"multipart form",
         post,
         {own, auth, "Content-Type: multipart/form-data; boundary=b"},
         command,
         415},
        {"no content type", post, {own, auth}, command, 415},
        {"JSON of 64 KiB", post, {own, auth, json}, command.leftJustified(64 * 1024, ' '), 504},
        // Only the head is sent: the refusal comes before the body.
        {"body over 64 KiB", post, {own, auth, json, "Content-Length: 65537"}, {}, 413},
        {"body of 256 MiB", post, {own, auth, json, "Content-Length: 268435456"}, {}, 413},
        {"chunked body", post, {own, auth, json, "Transfer-Encoding: chunked"}, {}, 411},
        {"not JSON", post, {own, auth, json}, "command=x", 400},
        {"GET of the request path", "GET /api/request HTTP/1.1", {own, auth}, {}, 405},
        {"unknown path", "GET /api/nothing HTTP/1.1", {own, auth}, {}, 404},
        {"unknown path without token", "GET /api/nothing HTTP/1.1", {own}, {}, 401},
        {"events without subscriber", "GET /api/events HTTP/1.1", {own, auth}, {}, 400},
        {"events of an overlong subscriber",
         "GET /api/events?subscriber=" + QByteArray(129, 's') + " HTTP/1.1",
         {own, auth},
         {},
         400},
        {"100 header fields", getPlugins, manyFields, {}, 431},
        {"a header field of 40 KiB",
         getPlugins,
         {own, auth, "X-Big: " + QByteArray(40960, 'x')},
         {},
         431},
    };
    QStringList statuses;
    QStringList expected;
    for (const auto& row : rows) {
        const Reply reply = exchange(serve.port(), request(row.line, row.headers, row.body));
        statuses << QStringLiteral("%1: %2").arg(row.name).arg(reply.status);
        expected << QStringLiteral("%1: %2").arg(row.name).arg(row.status);
        for (const QByteArray& name : reply.headers.keys())
            EXPECT_FALSE(name.startsWith("access-control-")) << row.name;
        if (reply.status == 401) {
            EXPECT_EQ(reply.headers.value("www-authenticate"), "Bearer") << row.name;
        }
        // 431 for a large field comes from the HTTP library itself, in HTML.
        if (reply.status >= 400 && reply.status != 504 && reply.status != 431) {
            EXPECT_TRUE(QJsonDocument::fromJson(reply.body)["error"].isString())
                << row.name << ": " << reply.body.constData();
        }
    }
    EXPECT_EQ(statuses.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_FALSE(serve.errors().contains(TOKEN));
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errors());
}

TEST_F(HttpFrontTest, AnswersRequestsBesideAFullSetOfEventStreamsAndRefusesOneMore) {
    QTemporaryDir vca;
    const QString rules = vca.filePath("live/cam1.xml");
    const auto writeRules = [&rules](const QByteArray& sensitivity) {
        QFile file(rules);
        return QDir().mkpath(QFileInfo(rules).path()) &&
               file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write("<GetVCARulesRes><Camera><CamName>cam1</CamName><Rules Format=\"json\">"
                          "<Rule Type=\"Intrusion\" Name=\"Door\">{\"sensitivity\":" +
                          sensitivity + "}</Rule></Rules></Camera></GetVCARulesRes>") > 0;
    };
    ASSERT_TRUE(writeRules("80"));
    ASSERT_TRUE(serve.start({"--vca-dir", vca.path()})) << qPrintable(serve.errors());

    // Eight subscribers, 32 streams each: more than a thread per stream would allow.
    std::vector<std::unique_ptr<RawStream>> streams;
    for (int i = 0; i < MAX_EVENT_STREAMS; ++i)
        streams.push_back(
            std::make_unique<RawStream>(serve.port(), "S" + QByteArray::number(i % 8)));
    const auto countReading = [&streams](const char* text) {
        int count = 0;
        for (const auto& stream : streams)
            count += stream->read().contains(text) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(runEventLoopUntil([&] { return countReading(": subscribed") == MAX_EVENT_STREAMS; },
                                  WAIT_MS))
        << countReading(": subscribed");

    const Reply answer =
        exchange(serve.port(), request("POST /api/request HTTP/1.1",
                                       {host(), QByteArray("Authorization: Bearer ") + TOKEN,
                                        "Content-Type: application/json"},
                                       R"({"command":"retrieveVcaRawRuleInfo","params":"cam1"})"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(answer.body)["payload"]["camID"].toString(), "cam1")
        << answer.body.constData();

    ASSERT_TRUE(writeRules("95"));
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return countReading("event: liveVCARuleChanged") == MAX_EVENT_STREAMS; }, WAIT_MS))
        << countReading("event: liveVCARuleChanged");

    const Reply refused =
        exchange(serve.port(), request("GET /api/events?subscriber=S0 HTTP/1.1",
                                       {host(), QByteArray("Authorization: Bearer ") + TOKEN}));
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(QJsonDocument::fromJson(refused.body)["error"].isString());
    for (const auto& stream : streams)
        EXPECT_TRUE(stream->isOpen());

    // A stream that goes frees its place once the front notices.
    streams.front()->close();
    std::unique_ptr<RawStream> next;
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            if (next && next->read().contains(" 503 "))
                next.reset();
            if (!next)
                next = std::make_unique<RawStream>(serve.port(), "S0");
            return next->read().contains(": subscribed");
        },
        WAIT_MS));
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errors());
}

// A client that trickles its request in or holds connections idle keeps neither them nor the
// host's descriptors: connections past the bound wait unaccepted, and each is cut off once its
// time to send a request is out, the trickling one too.
TEST_F(HttpFrontTest, CutsOffSlowAndIdleConnectionsAndBoundsThem) {
    ASSERT_TRUE(serve.start({})) << qPrintable(serve.errors());
    const int descriptors = serve.openDescriptors();

    QTcpSocket trickling;
    trickling.connectToHost(QHostAddress::LocalHost, serve.port());
    ASSERT_TRUE(trickling.waitForConnected(WAIT_MS));
    trickling.write("GET /api/plugins HTTP/1.1\r\n" + host() + "\r\n");
    // More often than the library's own idle time-out.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &trickling,
                     [&trickling] { trickling.write("X-A: b\r\n"); });
    trickle.start(200);

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < MAX_CONNECTIONS + 20; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, serve.port());
    }
    const auto open = [&idle]() {
        return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
            return socket->state() != QAbstractSocket::UnconnectedState;
        });
    };
    int most = 0;
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            most = std::max(most, serve.openDescriptors());
            return open() == 0 && trickling.state() == QAbstractSocket::UnconnectedState;
        },
        4 * WAIT_MS))
        << open() << " idle connections are still open";
    // The trickling one, the bound, and a few for the library's own use.
    EXPECT_LE(most, descriptors + MAX_CONNECTIONS + 4);

    const Reply answer =
        exchange(serve.port(), request("GET /api/plugins HTTP/1.1",
                                       {host(), QByteArray("Authorization: Bearer ") + TOKEN}));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errors());
}

TEST(HttpFrontTokenTest, PrintsOnlyAMadeTokenAndWritesTheFileForTheOwnerOnly) {
    const struct {
        const char* name;
        QByteArray given; // null: none
    } rows[] = {
        {"made", QByteArray()},
        {"given", "given-token-0123456789"},
    };
    QTemporaryDir folder;
    QStringList tokens;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = folder.filePath(row.name);
        Serve serve;
        ASSERT_TRUE(serve.start({"--token-file", file}, environmentWithToken(row.given)))
            << qPrintable(serve.errors());
        QByteArray token = row.given;
        if (token.isNull()) {
            ASSERT_TRUE(serve.waitForLines(2));
            const QRegularExpressionMatch match =
                QRegularExpression("^token: ([A-Za-z0-9_-]{22,})$").match(serve.lines().at(1));
            ASSERT_TRUE(match.hasMatch()) << qPrintable(serve.lines().at(1));
            token = match.captured(1).toLatin1();
        }
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), token + '\n');
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);

        const QByteArray head =
            "GET /api/plugins HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(serve.port()) +
            "\r\n";
        EXPECT_EQ(
            exchange(serve.port(), head + "Authorization: Bearer " + token + "\r\n\r\n").status,
            200);
        EXPECT_EQ(
            exchange(serve.port(), head + "Authorization: Bearer " + TOKEN + "\r\n\r\n").status,
            401);
        EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errors());
        const QStringList lines = serve.lines();
        EXPECT_EQ(lines.size(), row.given.isNull() ? 2 : 1) << qPrintable(lines.join('\n'));
        if (!row.given.isNull()) {
            EXPECT_FALSE(lines.join('\n').contains(row.given) ||
                         serve.errors().contains(row.given));
        }
        tokens << QString::fromLatin1(token);
    }
    EXPECT_NE(tokens.first(), tokens.last());
}

TEST(HttpFrontTokenTest, RefusesToStartWithAShortOrBrokenToken) {
    for (const QByteArray& token :
         {QByteArray(""), QByteArray("fifteen-chars-x"), QByteArray("sixteen chars xx")}) {
        QProcess host;
        host.setProcessEnvironment(environmentWithToken(token));
        host.start(BuildPaths::bin("quenvar-host"), {"serve", "--listen", "127.0.0.1:0"});
        ASSERT_TRUE(host.waitForFinished(WAIT_MS));
        EXPECT_EQ(host.exitCode(), 2) << token.constData();
        EXPECT_TRUE(host.readAllStandardOutput().isEmpty());
        const QByteArray errors = host.readAllStandardError();
        EXPECT_TRUE(errors.contains("QUENVAR_HOST_TOKEN")) << errors.constData();
        EXPECT_FALSE(!token.isEmpty() && errors.contains(token)) << errors.constData();
    }
}

TEST(HttpFrontSignalTest, ExitsWith0HoweverManySignalsComeWhileItStops) {
    const struct {
        const char* name;
        QList<int> numbers; // sent in turn until it has exited
        bool once;
    } rows[] = {
        {"one SIGTERM", {SIGTERM}, true},
        {"one SIGINT", {SIGINT}, true},
        {"SIGTERM until it exits", {SIGTERM}, false},
        {"SIGINT and SIGTERM until it exits", {SIGINT, SIGTERM}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Serve serve;
        ASSERT_TRUE(serve.start({})) << qPrintable(serve.errors());
        // Work to end while the signals come: an open event stream.
        RawStream stream(serve.port(), "S");
        ASSERT_TRUE(
            runEventLoopUntil([&stream] { return stream.read().contains(": subscribed"); }));
        EXPECT_EQ(serve.signal(row.numbers, row.once), 0) << qPrintable(serve.errors());
    }
}

} // namespace
