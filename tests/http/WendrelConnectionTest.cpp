// Wendrel's connections against servers that send exactly what a case scripts; how each outcome is
// logged and counted, and what is refused before sending, is WendrelLogTest's.
#include "BuildPaths.h"
#include "EventLoopWait.h"
#include "ReplyRecorder.h"
#include "ResidentMemory.h"
#include "ScriptedServer.h"
#include "Wendrel.h"
#include "WendrelStatistics.h"
#include "WendrelWorker.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Reply = ScriptedServer::Reply;
using Said = std::vector<std::string>;
// Pointers to ScriptedServer's static reply builders, so a script reads ok("a") or answer(status,
// body); answer's first argument is the status line, and it may carry more header lines after a
// CRLF, as the cases pass.
constexpr auto ok = &ScriptedServer::ok;
constexpr auto answer = &ScriptedServer::answer;
// Sends nothing and closes the connection; in the cases it stands for a server that drops the
// connection instead of answering the request it was given.
const Reply CLOSE{"", true};
const QString HOST = QStringLiteral("127.0.0.1");
const QString FORM = QStringLiteral("application/x-www-form-urlencoded");

// Wraps each argument in a Reply, so raw byte strings such as the chunked answer in Framings mix
// with Reply values; script(ok("a"), CLOSE) gives two replies, used one per request the server
// reads, whatever connection it came on.
template <typename... Replies>
std::vector<Reply> script(const Replies&... replies) {
    return {Reply{replies}...};
}

// A 401 whose WWW-Authenticate value is challenges, with an empty body; StaleNonce chains several
// so each retry meets a fresh nonce.
Reply challenge(const QByteArray& challenges) {
    return answer("401 Unauthorized\r\nWWW-Authenticate: " + challenges, {});
}

// A GET over plain HTTP with no credentials, no extra headers and default options; it returns what
// Get returns, which the deadline and thread tests expect to be true for every request handed
// over.
bool get(Wendrel& client, quint16 port, const HttpReplyCallback& callback,
         const QString& path = "/", uint timeout = 5000) {
    return client.Get(HOST, path, port, false, {}, {}, callback, timeout, {});
}

// Name, the server's script, the methods (one request each, to /0, /1, ...), what each request
// was answered, the connections made, and what the server received (as ScriptedServer::received).
using Case =
    std::tuple<const char*, std::vector<Reply>, const char*, const char*, int, const char*>;

class WendrelConnectionTest : public ::testing::TestWithParam<Case> {};

// Sends the case's requests in turn, then compares the joined answers, the server's connection
// count and its record of requests.
TEST_P(WendrelConnectionTest, AnswersAsTheServerSaid) {
    const auto& [name, replies, methods, answered, connections, received] = GetParam();
    ScriptedServer server(replies);
    ReplyRecorder recorder;
    {
        // Scoped so the client is gone before the server's records are compared.
        Wendrel client;
        // "GET GET POST" becomes three requests, numbered 0, 1 and 2 and sent to /0, /1 and /2.
        const QStringList sent = QString::fromLatin1(methods).split(' ');
        // One at a time, so that each may reuse the connection of the one before.
        for (int id = 0; id < sent.size(); ++id) {
            const QString path = QStringLiteral("/%1").arg(id);
            // GET and POST carry the same credentials; the POST sends the form a=1.
            if (sent[id] == "GET")
                client.Get(HOST, path, server.serverPort(), false, "operator", "pw",
                           recorder.callback(id), 5000, {});
            else
                client.Post(HOST, "a=1", path, server.serverPort(), false, "operator", "pw", FORM,
                            recorder.callback(id), 5000);
            // Waits for this request's answer before the next one goes; a failed ASSERT ends the
            // test at the first request that gets no answer.
            ASSERT_TRUE(recorder.waitFor(id + 1));
        }
    }
    // Joined in request order with "; ", e.g. "NoError reached: a; NoError reached: b";
    // recorder.said() gives one text per request.
    std::string said;
    for (const std::string& text : recorder.said())
        said += (said.empty() ? "" : "; ") + text;
    EXPECT_EQ(said, answered);
    // The connections the server accepted show reuse: 1 means every request shared one connection.
    EXPECT_EQ(server.connections, connections);
    EXPECT_EQ(server.received, received);
}

// Each received entry is a connection's number and a request line, one per request the server
// read. In ClosedBeforeAnswering, /0 gets a on connection 1; /1 meets CLOSE there and goes again
// on connection 2 for b; POST /2 meets CLOSE and is not repeated; /3 gets c on connection 3; /4
// meets CLOSE on 3, then again on 4, and fails. Test names are the cases' first fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, WendrelConnectionTest,
    ::testing::Values(
        // Closed as the next request went out: a GET goes again, once; a POST may have run.
        Case{"ClosedBeforeAnswering", script(ok("a"), CLOSE, ok("b"), CLOSE, ok("c"), CLOSE, CLOSE),
             "GET GET POST GET GET",
             "NoError reached: a; NoError reached: b; RemoteHostClosedError reached; "
             "NoError reached: c; RemoteHostClosedError reached",
             4, "1 GET /0; 1 GET /1; 2 GET /1; 2 POST /2; 3 GET /3; 3 GET /4; 4 GET /4"},
        // Closed once part of the answer came: the request may have run, and goes no more.
        Case{"ClosedWhileAnswering",
             script(ok("a"), Reply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\npart", true}),
             "GET GET", "NoError reached: a; RemoteHostClosedError reached: part", 1,
             "1 GET /0; 1 GET /1"},
        Case{
            "NotReusedOnceClosed",
            script(Reply{ok("a").bytes, true}, answer("200 OK\r\nConnection: close", "b"), ok("c")),
            "GET GET GET", "NoError reached: a; NoError reached: b; NoError reached: c", 3,
            "1 GET /0; 2 GET /1; 3 GET /2"},
        Case{"Framings",
             script("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n"
                    "0\r\n\r\n",
                    ok("f"), Reply{"HTTP/1.1 200 OK\r\n\r\nall of it", true}),
             "GET GET GET",
             "NoError reached: abcde; NoError reached: f; NoError reached: all of it", 1,
             "1 GET /0; 1 GET /1; 1 GET /2"},
        // A stale nonce is answered again with the new one, but only once in a row.
        Case{"StaleNonce",
             script(challenge("Digest nonce=a"), challenge("Digest nonce=b, stale=true"), ok("in"),
                    challenge("Digest nonce=c, stale=true"),
                    challenge("Digest nonce=d, stale=true"),
                    challenge("Digest nonce=e, stale=true")),
             "GET GET", "NoError reached: in; AuthenticationRequiredError reached", 1,
             "1 GET /0; 1 GET /0; 1 GET /0; 1 GET /1; 1 GET /1; 1 GET /1"},
        Case{"BasicAfterDigestRefused",
             script(challenge("Digest nonce=a, qop=auth"), ok("in"), challenge("Basic realm=r")),
             "GET GET", "NoError reached: in; AuthenticationRequiredError reached", 1,
             "1 GET /0; 1 GET /0; 1 GET /1"},
        Case{"ErrorStatus",
             script(answer("404 Not Found", "busy"), answer("500 Oops", "busy"),
                    answer("503 Busy", "busy"), ok("b")),
             "GET GET GET GET",
             "ContentNotFoundError reached: busy; InternalServerError reached: busy; "
             "ServiceUnavailableError reached: busy; NoError reached: b",
             1, "1 GET /0; 1 GET /1; 1 GET /2; 1 GET /3"},
        // Followed within the origin only; a POST's only where it stays a POST.
        Case{"Redirects",
             script(answer("302 Found\r\nLocation: /next?x=1", "moved"), ok("there"),
                    answer("301 Moved Permanently\r\nLocation: /done", "moved"),
                    answer("307 Temporary Redirect\r\nLocation: http://localhost:1/x", "moved")),
             "GET POST GET",
             "NoError reached: there; ProtocolFailure reached: moved; InsecureRedirectError "
             "reached: moved",
             1, "1 GET /0; 1 GET /next?x=1; 1 POST /1; 1 GET /2"},
        // timeout=1 leaves no second to spare; max=1 allows one more request.
        Case{"KeepAliveTimeout", script(answer("200 OK\r\nKeep-Alive: timeout=1", "a"), ok("b")),
             "GET GET", "NoError reached: a; NoError reached: b", 2, "1 GET /0; 2 GET /1"},
        Case{"KeepAliveMax",
             script(answer("200 OK\r\nKeep-Alive: timeout=60, max=1", "a"), ok("b"), ok("c")),
             "GET GET GET", "NoError reached: a; NoError reached: b; NoError reached: c", 2,
             "1 GET /0; 1 GET /1; 2 GET /2"}),
    [](const auto& info) { return std::string(std::get<0>(info.param)); });

// Two requests are in flight at once, so their order at the server is not fixed, hence
// UnorderedElementsAre.
TEST(WendrelRequestTest, SendsTheHeadersAskedForButNoneThatFrameTheBody) {
    using namespace ::testing;
    ScriptedServer server({ok("a"), ok("b")});
    ReplyRecorder recorder;
    Wendrel client;
    // The escaped %26 must reach the server as written, and the Content-Length asked for must be
    // dropped, since this GET has no body.
    client.Get(HOST, "/a.cgi?b=%26", server.serverPort(), false, "operator", "s3cret",
               recorder.callback(0), 5000, {"X-Probe: one", "Content-Length: 9"});
    // The token goes out as a Bearer Authorization header, and the body goes exactly as given
    // after the blank line.
    client.PostWithOAuth(HOST, "a=1", "/token", server.serverPort(), false, "operator", "t0ken",
                         FORM, recorder.callback(1), 5000);
    ASSERT_TRUE(recorder.waitFor(2));

    EXPECT_THAT(server.requests,
                UnorderedElementsAre(
                    AllOf(StartsWith("GET /a.cgi?b=%26 HTTP/1.1\r\n"),
                          HasSubstr("\r\nX-Probe: one\r\n"), Not(HasSubstr("Content-Length"))),
                    AllOf(StartsWith("POST /token HTTP/1.1\r\n"),
                          HasSubstr("\r\nAuthorization: Bearer t0ken\r\n"),
                          HasSubstr("\r\nContent-Type: " + FORM.toStdString() + "\r\n"),
                          EndsWith("\r\n\r\na=1"))));
}

// What a client leaves when it goes, even from its own callback, is cancelled.
TEST(WendrelDeadlineTest, DeadlinesAndDestructionEndEachRequestOnce) {
    // Nothing scripted and a reply of no bytes for every request, so the server never answers;
    // only deadlines or cancellation end these requests.
    ScriptedServer server({}, {""});
    ReplyRecorder recorder;
    auto client = std::make_unique<Wendrel>();
    QElapsedTimer elapsed;
    elapsed.start();
    // Deadlines in ms. The three set ones pass in the order 150, 300, 450, that is ids 1, 2, 0;
    // request 3, with 0, is still waiting when reset cancels it, so 0 sets no deadline here.
    const uint timeouts[] = {450, 150, 300, 0};
    for (int id = 0; id < 4; ++id)
        EXPECT_TRUE(get(*client, server.serverPort(), recorder.callback(id), "/", timeouts[id]));
    ASSERT_TRUE(recorder.waitFor(3));
    // Request 0's 450 ms deadline is the last of the three to pass, so at least that long has gone
    // by.
    EXPECT_GE(elapsed.elapsed(), 450);
    EXPECT_EQ(recorder.order(), (std::vector<int>{1, 2, 0}));
    // said() is indexed by request number, so [0] is request 0's answer, although it came third.
    EXPECT_EQ(recorder.said()[0], "TimeoutError reached");
    // Another request with no deadline is still accepted; it and request 3 end only when reset
    // destroys the client.
    EXPECT_TRUE(get(*client, server.serverPort(), recorder.callback(4), "/", 0));
    client.reset();

    // Raw new, because request 6's callback deletes this client; request 5 has no deadline.
    auto* doomed = new Wendrel;
    EXPECT_TRUE(get(*doomed, server.serverPort(), recorder.callback(5), "/", 0));
    get(
        *doomed, server.serverPort(),
        [doomed, record = recorder.callback(6)](const auto&... reply) {
            // Recording first puts request 6's timeout in before the deletion cancels request 5.
            record(reply...);
            delete doomed;
        },
        "/", 100);
    ASSERT_TRUE(recorder.waitFor(7));

    const std::string timeout = "TimeoutError";
    const std::string cancelled = "OperationCanceledError";
    // By request number: 0 to 2 timed out, 3 and 4 were cancelled by reset, 5 by the delete, and 6
    // timed out after 100 ms.
    EXPECT_EQ(recorder.said(false),
              (Said{timeout, timeout, timeout, cancelled, cancelled, cancelled, timeout}));
}

TEST(WendrelThreadTest, CallsFromSeveralThreadsAreEachAnsweredOnce) {
    // Every request is answered "in".
    ScriptedServer server({}, ok("in"));
    ReplyRecorder recorder;
    // 100 requests in all, ids 0 to 99; the thread that starts at first sends ids first to first +
    // 24.
    const int threads = 4;
    const int perThread = 25;
    {
        Wendrel client;
        // A callback that throws stops neither the client nor the process.
        get(client, server.serverPort(),
            [](const auto&...) { throw std::runtime_error("callback failure"); });
        std::vector<std::thread> callers;
        for (int first = 0; first < threads * perThread; first += perThread) {
            // first is copied because the loop moves on; client, server and recorder outlive the
            // threads, which are joined below.
            callers.emplace_back([&, first] {
                for (int id = first; id < first + perThread; ++id)
                    EXPECT_TRUE(get(client, server.serverPort(), recorder.callback(id),
                                    "/?n=" + QString::number(id)));
            });
        }
        for (std::thread& caller : callers)
            caller.join();
        // Allows up to 10 s for all 100 answers.
        ASSERT_TRUE(recorder.waitFor(threads * perThread, 10000));
    }

    using ::testing::StartsWith;
    // 101 patterns: one for the throwing callback's "/" and one per id; the trailing " HTTP/"
    // keeps "/?n=1" from matching "/?n=10".
    std::vector<::testing::Matcher<std::string>> requests{StartsWith("GET / HTTP/")};
    for (int id = 0; id < threads * perThread; ++id)
        requests.push_back(StartsWith("GET /?n=" + std::to_string(id) + " HTTP/"));
    EXPECT_EQ(recorder.said(), Said(threads * perThread, "NoError reached: in"));
    // Each request reached the server exactly once.
    EXPECT_THAT(server.requests, ::testing::UnorderedElementsAreArray(requests));
}

TEST(WendrelIdleTest, IdleConnectionsAreClosedAfterTheIdleTimeOut) {
    // Three requests go out without waiting for each other, so the client may open one connection
    // or several.
    ScriptedServer server({ok("a"), ok("b"), ok("c")});
    ReplyRecorder recorder;
    WendrelSettings settings;
    // The client itself must close a connection once it has been idle for 200 ms.
    settings.idleTimeoutMs = 200;
    Wendrel client(settings);
    for (int id = 0; id < 3; ++id)
        get(client, server.serverPort(), recorder.callback(id), "/" + QString::number(id));
    ASSERT_TRUE(recorder.waitFor(3));
    // At least one connection is still open after every answer came, so the wait below measures
    // the idle close, not a close on answering.
    ASSERT_GE(server.open, 1);
    // Allows up to 5 s for the server to hold no open connection; the message shows how many
    // remain.
    EXPECT_TRUE(runEventLoopUntil([&server] { return server.open == 0; }, 5000))
        << server.open << " still open";
}

// Idle connections to earlier cameras must be closed to make room.
TEST(WendrelLimitTest, ManyCamerasWithFewDescriptors) {
    // Each loopback address is a camera of its own.
    ScriptedServer server({}, ok("ok"), QHostAddress::AnyIPv4);
    QProcess probe;
    probe.start(BuildPaths::bin(QStringLiteral("wendrel-limit-probe")),
                {QString::number(server.serverPort()), QStringLiteral("1000")});
    ASSERT_TRUE(
        runEventLoopUntil([&probe] { return probe.state() == QProcess::NotRunning; }, 120000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    // On a non-zero exit, the probe's output names the first request that failed.
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardOutput().constData();
}

// At loopback speed, the client holds no more of the peer's bytes than its limits allow.
TEST(WendrelFloodTest, EndlessHeadersOrBodyEndWithinTheLimits) {
#ifdef QUENVAR_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps freed memory aside, so the peak says nothing here";
#endif
    // Each line is 65 bytes: "X-Flood: " (9), 54 f's and CRLF (2); 1024 of them make 66,560 bytes.
    const QByteArray line = "X-Flood: " + QByteArray(54, 'f') + "\r\n";
    // The first request gets a plain answer, the second a status line followed by header lines,
    // the third a header end followed by 64 KiB of body; none of these replies closes the
    // connection.
    ScriptedServer server({ok("ok"),
                           {"HTTP/1.1 200 OK\r\n", false, line.repeated(1024)},
                           {"HTTP/1.1 200 OK\r\n\r\n", false, QByteArray(64 * 1024, 'x')}});
    ReplyRecorder recorder;
    Wendrel client;
    // Sends request id with a 20 s deadline and waits up to 30 s for its answer.
    const auto fetch = [&](int id) {
        get(client, server.serverPort(), recorder.callback(id), "/", 20000);
        return recorder.waitFor(id + 1, 30000);
    };
    ASSERT_TRUE(fetch(0)); // what the client allocates once is not counted below
    for (const int id : {1, 2}) {
        // Each flood is measured from its own peak, not from one left by the request before.
        ASSERT_TRUE(resetPeakResident());
        const qint64 before = residentBytes();
        ASSERT_GT(before, 0);
        ASSERT_TRUE(fetch(id));
        // The peak may grow by at most the largest body the worker takes plus 4 MiB (4 << 20 =
        // 4,194,304 bytes).
        EXPECT_LE(peakResidentBytes() - before, WendrelWorker::maxBodySize + (4 << 20))
            << "request " << id;
    }
    // Both floods must end as UnknownContentError, not as success.
    EXPECT_EQ(recorder.said(false),
              (Said{"NoError", "UnknownContentError", "UnknownContentError"}));
}

// Each request goes out from the callback of the one before, once the camera has dropped the
// connection (without TLS's close_notify) but before the client's thread could see it.
TEST(WendrelReuseTest, OnlyIdempotentRequestsGoAgainAfterThePooledConnectionWasDropped) {
    QTemporaryDir folder;
    ASSERT_TRUE(ScriptedServer::makeCertificate(folder.path(), "camera", "IP:127.0.0.1"));
    ScriptedServer server({}, ok("in"), QHostAddress::LocalHost, folder.filePath("camera"));
    // Sets, in ms, when the server drops a connection of its own accord.
    server.dropAfterMs = 50;
    const quint16 port = server.serverPort();
    WendrelSettings settings;
    // Pinning the server's own certificate lets the client accept it.
    settings.pinnedCertificatesFile = folder.filePath("camera.pem");
    Wendrel client(settings);

    // Method, and whether the caller says a POST may run twice.
    const std::vector<std::pair<QString, bool>> requests{
        {"GET", false}, {"POST", true}, {"GET", false}, {"POST", true}, {"POST", false}};
    ReplyRecorder recorder;
    // A std::function so a request's callback can call send for the next one.
    std::function<void(int)> send = [&](int id) {
        // id and this request's recorder callback are copied; send, server and requests are taken
        // by reference and outlive the chain.
        const auto next = [&, id, record = recorder.callback(id)](const auto&... reply) {
            record(reply...);
            // The next request goes only once server.waitForDrops(id + 1) returns true; otherwise
            // the chain stops here.
            if (id + 1 < int(requests.size()) && server.waitForDrops(id + 1))
                send(id + 1);
        };
        HttpRequestOptions options;
        // Only the caller's word makes a POST repeatable; the GETs go again without it, as the
        // expected answers show.
        options.idempotent = requests[id].second;
        const QString path = '/' + QString::number(id);
        if (requests[id].first == "GET")
            client.GetWithOptions(HOST, path, port, true, {}, {}, next, 5000, {}, options);
        else
            client.PostWithOptions(HOST, "a=1", path, port, true, {}, {}, "text/plain", next, 5000,
                                   options);
    };
    // Starts the chain; requests 1 to 4 go out from the callbacks.
    send(0);
    ASSERT_TRUE(recorder.waitFor(int(requests.size())));

    // The last POST, not marked repeatable, fails instead of going again on a new connection.
    EXPECT_EQ(recorder.said(),
              (Said{"NoError reached: in", "NoError reached: in", "NoError reached: in",
                    "NoError reached: in", "RemoteHostClosedError reached"}));
    // Each later request first met the dropped connection, which the server does not record, then
    // went on a fresh one, so the numbers climb; the last POST appears nowhere.
    EXPECT_EQ(server.received, "1 GET /0; 2 POST /1; 3 GET /2; 4 POST /3");
}

// Behind a silent camera, the requests with shorter deadlines end while waiting, never sent.
TEST(WendrelReuseTest, NoCameraGetsMoreConnectionsThanItsBudget) {
    // Two answering servers, and one that never answers.
    ScriptedServer first({}, ok("in"));
    ScriptedServer second({}, ok("in"));
    ScriptedServer silent({}, {""});
    // Set only while the client is built, then unset, so no later test sees it.
    qputenv("WENDREL_CONNECTIONS_PER_CAMERA", "2");
    Wendrel client;
    qunsetenv("WENDREL_CONNECTIONS_PER_CAMERA");
    ReplyRecorder recorder;
    // Ids 0 to 39 alternate between second (even) and first (odd) with 5 s deadlines; 40 and 41 go
    // to silent with 800 ms, and 42 to 45 with 200 ms.
    const int requests = 40;
    const int queued = 6;
    for (int id = 0; id < requests + queued; ++id) {
        const ScriptedServer& server = id >= requests ? silent : id % 2 ? first : second;
        get(client, server.serverPort(), recorder.callback(id), "/",
            id < requests       ? 5000
            : id < requests + 2 ? 800
                                : 200);
    }
    // With a budget of 2, ids 40 and 41 take silent's two connections and are sent; 42 to 45 wait
    // for a connection and time out first, unsent.
    ASSERT_TRUE(recorder.waitFor(requests + queued));

    Said said(requests, "NoError");
    said.resize(requests + queued, "TimeoutError");
    EXPECT_EQ(recorder.said(false), said);
    // No more than two connections open at once to either answering camera.
    EXPECT_LE(first.mostOpen, 2);
    EXPECT_LE(second.mostOpen, 2);
    // Only the two requests that held connections reached the silent server.
    EXPECT_EQ(silent.requests.size(), 2u);
}

// Since the figures given: idle, busy and opened connections, requests ended well and cancelled,
// and requests timed.
std::array<qint64, 6> figures(const std::array<qint64, 6>& since = {}) {
    // The statistics are global, so each figure is a difference from a baseline taken earlier.
    const WendrelStatistics now = WendrelStatistics::snapshot();
    // accumulate starts at -since[5], so the last figure is the sum over durations minus the
    // earlier sum.
    return {qint64(now.connectionsIdle) - since[0],
            qint64(now.connectionsBusy) - since[1],
            qint64(now.connectionsOpened) - since[2],
            qint64(now.requests[WendrelStatistics::Ok]) - since[3],
            qint64(now.requests[WendrelStatistics::Cancelled]) - since[4],
            std::accumulate(now.durations.begin(), now.durations.end(), -since[5])};
}

TEST(WendrelStatisticsTest, ConnectionFiguresFollowTheirConnections) {
    // The first request is answered "a"; later ones get no answer.
    ScriptedServer server({ok("a")}, {""});
    const std::array<qint64, 6> before = figures();
    // Kept for the end, where durationSeconds must have grown.
    const double seconds = WendrelStatistics::snapshot().durationSeconds;
    ReplyRecorder recorder;
    auto client = std::make_unique<Wendrel>();
    get(*client, server.serverPort(), recorder.callback(0));
    ASSERT_TRUE(recorder.waitFor(1));
    // After the first answer: one idle connection, one opened, one request ended Ok, one timed.
    EXPECT_EQ(figures(before), (std::array<qint64, 6>{1, 0, 1, 1, 0, 1}));

    get(*client, server.serverPort(), recorder.callback(1));
    // Once the second request has reached the server its connection is busy, and it is the same
    // connection, since opened stays at 1.
    ASSERT_TRUE(runEventLoopUntil([&server] { return server.requests.size() == 2; }));
    EXPECT_EQ(figures(before), (std::array<qint64, 6>{0, 1, 1, 1, 0, 1}));

    client.reset();
    // Destroying the client cancels the pending request, which is timed as well, and leaves no
    // connection idle or busy.
    EXPECT_EQ(figures(before), (std::array<qint64, 6>{0, 0, 1, 1, 1, 2}));
    EXPECT_GT(WendrelStatistics::snapshot().durationSeconds, seconds);
}

} // namespace
