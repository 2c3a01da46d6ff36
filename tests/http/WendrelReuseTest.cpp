// How Wendrel shares its connections with a camera: a pooled connection that the camera dropped
// is never a reason to send a request twice that must not run twice, no camera gets more
// connections than its budget, and the process-wide statistics follow the connections (how each
// request's outcome is counted is checked with the reasons in the log, by WendrelLogTest).
#include "EventLoopWait.h"
#include "ReplyRecorder.h"
#include "ScriptedServer.h"
#include "TestCertificate.h"
#include "Wendrel.h"
#include "WendrelStatistics.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

using Said = std::vector<std::string>;
const QString HOST = QStringLiteral("127.0.0.1");

// The camera drops each connection 50 ms after answering, over TLS and without close_notify.
// Each request goes out from the callback of the one before, once the camera has dropped the
// connection but before the client's thread could see it: on a pooled connection that is
// already closed.
TEST(WendrelReuseTest, OnlyIdempotentRequestsGoAgainAfterThePooledConnectionWasDropped) {
    QTemporaryDir folder;
    ASSERT_TRUE(makeTestCertificate(folder.path(), "camera", {}, "IP:127.0.0.1"));
    ScriptedServer server({}, ScriptedServer::ok("in"), QHostAddress::LocalHost,
                          servingTestCertificate(folder.path(), "camera"));
    server.dropAfterMs = 50;
    const quint16 port = server.serverPort();
    WendrelSettings settings;
    settings.pinnedCertificatesFile = folder.filePath("camera.pem");
    Wendrel client(settings);

    // Method, and whether the caller says a POST may run twice.
    const std::vector<std::pair<QString, bool>> requests{
        {"GET", false}, {"POST", true}, {"GET", false}, {"POST", true}, {"POST", false}};
    ReplyRecorder recorder;
    std::function<void(int)> send = [&](int id) {
        const auto next = [&, id, record = recorder.callback(id)](const auto&... reply) {
            record(reply...);
            if (id + 1 < int(requests.size()) && server.waitForDrops(id + 1))
                send(id + 1);
        };
        HttpRequestOptions options;
        options.idempotent = requests[id].second;
        const QString path = '/' + QString::number(id);
        if (requests[id].first == "GET")
            client.GetWithOptions(HOST, path, port, true, {}, {}, next, 5000, {}, options);
        else
            client.PostWithOptions(HOST, "a=1", path, port, true, {}, {}, "text/plain", next, 5000,
                                   options);
    };
    send(0);
    ASSERT_TRUE(recorder.waitFor(int(requests.size())));

    EXPECT_EQ(recorder.said(),
              (Said{"NoError reached: in", "NoError reached: in", "NoError reached: in",
                    "NoError reached: in", "RemoteHostClosedError reached"}));
    EXPECT_EQ(server.received, "1 GET /0; 2 POST /1; 3 GET /2; 4 POST /3");
}

// Embedded camera servers have few slots: however many requests wait, no camera gets more
// connections at once than WENDREL_CONNECTIONS_PER_CAMERA allows.
TEST(WendrelReuseTest, NoCameraGetsMoreConnectionsThanItsBudget) {
    ScriptedServer first({}, ScriptedServer::ok("in"));
    ScriptedServer second({}, ScriptedServer::ok("in"));
    qputenv("WENDREL_CONNECTIONS_PER_CAMERA", "2");
    Wendrel client;
    qunsetenv("WENDREL_CONNECTIONS_PER_CAMERA");
    ReplyRecorder recorder;
    const int requests = 40;
    for (int id = 0; id < requests; ++id)
        client.Get(HOST, "/", (id % 2 ? first : second).serverPort(), false, {}, {},
                   recorder.callback(id), 5000, {});
    ASSERT_TRUE(recorder.waitFor(requests));

    EXPECT_EQ(recorder.said(false), Said(requests, "NoError"));
    EXPECT_LE(first.mostOpen, 2);
    EXPECT_LE(second.mostOpen, 2);
}

// Idle, busy and opened connections, requests ended well and cancelled, and requests timed.
std::array<qint64, 6> figures() {
    const WendrelStatistics now = WendrelStatistics::snapshot();
    return {qint64(now.connectionsIdle),
            qint64(now.connectionsBusy),
            qint64(now.connectionsOpened),
            qint64(now.requests[WendrelStatistics::Ok]),
            qint64(now.requests[WendrelStatistics::Cancelled]),
            std::accumulate(now.durations.begin(), now.durations.end(), qint64(0))};
}

TEST(WendrelStatisticsTest, ConnectionFiguresFollowTheirConnections) {
    // The first request is answered, the second never.
    ScriptedServer server({ScriptedServer::ok("a")}, {""});
    const std::array<qint64, 6> before = figures();
    const auto moved = [&before] {
        std::array<qint64, 6> now = figures();
        for (size_t i = 0; i < now.size(); ++i)
            now[i] -= before[i];
        return now;
    };
    const double seconds = WendrelStatistics::snapshot().durationSeconds;
    ReplyRecorder recorder;
    auto client = std::make_unique<Wendrel>();
    client->Get("127.0.0.1", "/0", server.serverPort(), false, {}, {}, recorder.callback(0), 5000,
                {});
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(moved(), (std::array<qint64, 6>{1, 0, 1, 1, 0, 1}));

    client->Get("127.0.0.1", "/1", server.serverPort(), false, {}, {}, recorder.callback(1), 5000,
                {});
    ASSERT_TRUE(runEventLoopUntil([&server] { return server.requests.size() == 2; }));
    EXPECT_EQ(moved(), (std::array<qint64, 6>{0, 1, 1, 1, 0, 1}));

    client.reset();
    EXPECT_EQ(moved(), (std::array<qint64, 6>{0, 0, 1, 1, 1, 2}));
    EXPECT_GT(WendrelStatistics::snapshot().durationSeconds, seconds);
}

} // namespace
