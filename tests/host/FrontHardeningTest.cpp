// The HTTP front in this process under clients that hold its connections, answers too large for
// it, and a stop with requests still waiting.
#include "EventLoopWait.h"
#include "HostJson.h"
#include "RecordingPlugin.h"
#include "ServedHost.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using std::chrono::milliseconds;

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
// request time, however much they trickle in. Event streams and requests waiting for their answer
// have no time, and stopping answers each of those requests 504 and ends the streams.
TEST_F(FrontHardeningTest, TimesConnectionsButNotWaitsAndAnswersEachWaitAtStop) {
    settings.front.headTime = milliseconds(100);
    settings.front.requestTime = milliseconds(1000);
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

// Past the limit, each new connection closes the one that has gone longest without
// authenticating, at once, instead of waiting unaccepted: a client with the token is answered
// beside any number of silent ones, and a connection that authenticated is kept.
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

// An answer's JSON up to its cap is sent, one larger is answered 502. An answer its client does
// not read stays in flight: while the answers in flight take their cap, a request is refused 503
// before the plugin hears of it, and an answer that would pass it is refused 503 in its place.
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
        EXPECT_EQ(serve.post({ServedHost::request("answer", unread)})[0].status, 200);
        const ServedHost::Reply over = serve.post({ServedHost::request("answer", unread + 1)})[0];
        EXPECT_EQ(over.status, 502);
        EXPECT_TRUE(over.json()["error"].isString());

        Connection held(serve, {});
        held.socket.setReadBufferSize(1);
        held.socket.write(serve.posting(ServedHost::request("answer", unread)));
        ASSERT_TRUE(runEventLoopUntil([&] { return held.socket.bytesAvailable() > 0; }));
        const ServedHost::Reply refused =
            serve.post({ServedHost::request(room ? "answer" : "hold", 1)})[0];
        EXPECT_EQ(refused.status, 503);
        EXPECT_TRUE(refused.json()["error"].isString());
        EXPECT_EQ(holding(), 0u);
        held.socket.abort();
        EXPECT_TRUE(runEventLoopUntil(
            [&] { return serve.post({ServedHost::request("answer", 1)})[0].status == 200; }));
    }
}

} // namespace
