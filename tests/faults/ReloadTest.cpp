// quenvar-host reloading its plugins while it serves, through the front and on SIGHUP: a request
// under way at the old PluginQuenvar is answered at once, long before its camera would answer,
// and the new instance serves the next one.
#include "CamsimProcess.h"
#include "EventLoopWait.h"
#include "ServedHost.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The old plugin answers what it has under way as it goes.
const int PROMPT_MS = 1000;

class ReloadTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReloadTest, AnswersWhatTheOldPluginHadAndServesOn) {
    const bool onHangup = GetParam();
    CamsimProcess camera({"--fault", "delay", "--fault-delay-ms", "60000"});
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    ServedHost host;
    ASSERT_TRUE(host.serve());

    // Once the camera has the request, the plugins are reloaded.
    QTcpSocket reload;
    QElapsedTimer sinceReload;
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        if (camera.logLines().empty())
            return;
        trigger.stop();
        sinceReload.start();
        if (onHangup) {
            ::kill(static_cast<pid_t>(host.processId()), SIGHUP);
            return;
        }
        reload.connectToHost(QHostAddress::LocalHost, host.port());
        reload.write(ServedHost::message("POST /api/plugins/reload HTTP/1.1",
                                         {host.hostField(), host.tokenField()}));
    });
    trigger.start(5);
    const ServedHost::Reply underWay =
        host.post({ServedHost::request("stopPTZMovement", QVariantMap{{"host", camera.host()},
                                                                      {"port", camera.port()}})})
            .first();
    ASSERT_TRUE(sinceReload.isValid());
    EXPECT_LT(sinceReload.elapsed(), PROMPT_MS);
    EXPECT_EQ(underWay.json().value("code"), "-1") << qPrintable(host.errorOutput());

    if (!onHangup) {
        // The front answers with the plugins now loaded, as it lists them.
        QByteArray answer;
        ASSERT_TRUE(
            runEventLoopUntil([&] { return (answer += reload.readAll()).endsWith("]\n"); }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200"));
        EXPECT_TRUE(answer.endsWith(host.get("/api/plugins").body));
    }
    const ServedHost::Reply next =
        host.post({ServedHost::request("retrieveVcaRawRuleInfo", "cam1")}).first();
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(next.json().contains("code"));
}

INSTANTIATE_TEST_SUITE_P(Triggers, ReloadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnSighup" : "ThroughTheFront";
                         });

} // namespace
