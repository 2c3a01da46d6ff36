#include "EventLoopWait.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "HeldVcaPlugin.h"
#include "PluginQuenvar.h"
#include "PluginQuenvarDefs.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// The plugin with its own rule service, which fetches through the fake request channel, connected
// to a stand-in VCA plugin for the change signal.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tools.emitter = [this](PluginObjBase_EventInfoBase* event) {
            const auto* info = dynamic_cast<PluginObjBase_EventSignalInfo*>(event);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->eventName, EVENT_LIVE_VCA_RULE_CHANGED);
            EXPECT_EQ(info->sourcePluginId, PLUGIN_ID);
            delivered << info->subscriberId;
            timestamps << info->timestamp;
            if (onDelivery)
                onDelivery(info->subscriberId, info->timestamp);
        };
        tools.registerPlugin(VCA_PLUGIN_ID, &vca);
        ASSERT_TRUE(plugin.InitialPluginBase(&tools));
        plugin.AllPluginLoaded();
    }

    void TearDown() override { EXPECT_EQ(responser.count, 0); }

    void subscribe(const QString& id, const QString& eventName = EVENT_LIVE_VCA_RULE_CHANGED) {
        plugin.SubscribeEventBlock(id, eventName, QVariant(), RequestSenderInfo{}, responser);
    }

    void unsubscribe(const QString& id) { plugin.UnsubscribeEventBlock(id, QVariant(), responser); }

    // A change of cam-1 whose fetch fails without text.
    void change() {
        plugin.handleVCAMetadataChanged(QStringLiteral("cam-1"));
        tools.channel.reply(tools.channel.count() - 1, false, "", "relay", "80000404", "", true);
    }

    // Whom the records went to, in order.
    std::string recipients() const { return delivered.join(' ').toStdString(); }

    static PluginQuenvarSettings settings() {
        PluginQuenvarSettings settings;
        settings.changeDelay = std::chrono::milliseconds(200);
        return settings;
    }

    FakeFrameworkTools tools;
    HeldVcaPlugin vca;
    FakeResponser responser;
    QStringList delivered;
    QList<qint64> timestamps;
    std::function<void(const QString&, qint64)> onDelivery;
    PluginQuenvar plugin{settings()};
};

TEST_F(EventsTest, OneRecordPerSubscriptionInOrderEvenForAFailedFetch) {
    // Holding each record until the clock moves on shows whether each gets its own time.
    onDelivery = [](const QString&, qint64 timestamp) {
        QElapsedTimer guard;
        guard.start();
        while (QDateTime::currentMSecsSinceEpoch() <= timestamp && guard.elapsed() < 100)
            ;
    };
    change();
    EXPECT_TRUE(delivered.isEmpty());
    subscribe("A");
    subscribe("A");
    subscribe("B", "someOtherEvent");
    subscribe("C");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    change();

    EXPECT_EQ(recipients(), "A A B C");
    ASSERT_EQ(timestamps.size(), 4);
    EXPECT_GE(timestamps[0], before);
    for (int i = 1; i < timestamps.size(); ++i)
        EXPECT_GT(timestamps[i], timestamps[i - 1]);
}

TEST_F(EventsTest, UnsubscribeRemovesEveryEntryAndChangesDuringADeliveryApplyAfterIt) {
    for (const char* id : {"A", "B", "A", "C"})
        subscribe(id);
    for (const char* id : {"A", "a", "Z"})
        unsubscribe(id);
    // Each subscriber leaves on receipt; B's receipt brings in D.
    onDelivery = [this](const QString& id, qint64) {
        unsubscribe(id);
        if (id == "B")
            subscribe("D");
    };
    change();
    change();
    change();
    EXPECT_EQ(tools.channel.count(), 3);
    EXPECT_EQ(recipients(), "B C D");
}

// Each change signal fetches the camera's rules once after the change delay.
TEST_F(EventsTest, EachChangeSignalFetchesOnceAfterTheDelay) {
    subscribe("A");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        emit vca.vcaMetadataChanged("cam-2");
    qint64 firstFetchMs = -1;
    // Well before the product's delay: the plugin takes its own from the settings.
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            if (firstFetchMs < 0 && tools.channel.count() > 0)
                firstFetchMs = clock.elapsed();
            return tools.channel.count() == 3;
        },
        1500));
    // Coarse timers may fire a little early.
    EXPECT_GE(firstFetchMs, settings().changeDelay.count() * 9 / 10);
    EXPECT_EQ(tools.channel.sent().value(0).info.content,
              "<GetVCARules><Cam>cam-2</Cam></GetVCARules>");
    // Automatic, so that the fetch starts in the plugin's thread whoever emits.
    EXPECT_EQ(tools.connectionTypes, QList<int>{Qt::AutoConnection});
    for (int i = 0; i < tools.channel.count(); ++i)
        tools.channel.reply(i, true, "", "relay", "0", "", true);
    EXPECT_EQ(recipients(), "A A A");
}

} // namespace
