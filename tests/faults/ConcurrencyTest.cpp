// Many threads using the plugin at once: mixed camera commands and rule requests, while others
// subscribe, unsubscribe and trigger change events. Meant for ThreadSanitizer, so the camera and
// the host answer on the calling thread: hand-offs through Qt's event queue, which is not
// instrumented, would only show up as false reports.
#include "AnswerLedger.h"
#include "AnsweringHttpClient.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "PluginCommands.h"
#include "PluginQuenvar.h"
#include "camera/CameraProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int SENDERS = 8;
const int REQUESTS_PER_SENDER = 30;
const int SUBSCRIBERS = 2;
const int ROUNDS_PER_SUBSCRIBER = 100;

} // namespace

TEST(ConcurrencyTest, MixedCommandsWhileSubscribersComeAndGo) {
    FakeFrameworkTools tools;
    std::atomic<int> events{0};
    tools.emitter = [&events](PluginObjBase_EventInfoBase*) { ++events; };
    tools.channel.onSend = [](const QString& command, const PluginReplyCallback& reply) {
        reply(true, QString(), "vca", "0",
              command == "GetVCARules" ? "<GetVCARulesRes/>" : "<GetRecordingVCARulesRes/>", true);
    };
    PluginQuenvar plugin;
    ASSERT_TRUE(plugin.InitialPluginBase(&tools));
    auto camera = std::make_shared<CameraProxy>();
    camera->setHTTPClient(std::make_shared<AnsweringHttpClient>([](const QString&) {
        return AnsweringHttpClient::Answer{QNetworkReply::NoError, "OK"};
    }));
    plugin.setCameraProxy(camera);
    AnswerLedger ledger;

    std::vector<std::pair<QString, QVariant>> mixed;
    for (const CameraCommand& command : cameraCommands())
        mixed.emplace_back(command.name, command.to(80));
    mixed.emplace_back("retrieveVcaRawRuleInfo", "cam1");
    mixed.emplace_back("getRecordingVCARule", QVariantMap{{"locationIDs", QStringList{"lobby"}}});

    std::vector<std::thread> threads;
    for (int sender = 0; sender < SENDERS; ++sender) {
        threads.emplace_back([&, sender] {
            for (int i = 0; i < REQUESTS_PER_SENDER; ++i) {
                const auto& [command, params] = mixed.at((sender + i) % mixed.size());
                plugin.Request(command, params, RequestSenderInfo(), ledger.callback());
            }
        });
    }
    for (int subscriber = 0; subscriber < SUBSCRIBERS; ++subscriber) {
        threads.emplace_back([&, subscriber] {
            const QString id = QStringLiteral("subscriber%1").arg(subscriber);
            FakeResponser responser;
            for (int round = 0; round < ROUNDS_PER_SUBSCRIBER; ++round) {
                plugin.SubscribeEventBlock(id, "liveVCARuleChanged", QVariant(),
                                           RequestSenderInfo(), responser);
                plugin.handleVCAMetadataChanged("cam1");
                plugin.UnsubscribeEventBlock(id, QVariant(), responser);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_TRUE(ledger.waitForAll(30000));
    EXPECT_EQ(ledger.codes(), QStringList(SENDERS * REQUESTS_PER_SENDER, "0"));
    // Each change reaches the subscribers of its moment: the one that made it, perhaps the other.
    EXPECT_GE(events, SUBSCRIBERS * ROUNDS_PER_SUBSCRIBER);
    EXPECT_LE(events, SUBSCRIBERS * SUBSCRIBERS * ROUNDS_PER_SUBSCRIBER);
}
