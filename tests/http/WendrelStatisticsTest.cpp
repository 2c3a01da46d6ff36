// The process-wide figures of every Wendrel. How each request's outcome is counted is checked
// with the reasons in the log, by WendrelLogTest.
#include "WendrelStatistics.h"

#include "EventLoopWait.h"
#include "ReplyRecorder.h"
#include "ScriptedServer.h"
#include "Wendrel.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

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
