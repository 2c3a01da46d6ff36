// The plugin destroyed with work in flight: every request still open is answered "-1" before the
// destructor returns and nothing reaches a client or a subscriber after it, whether the plugin is
// destroyed on its own, by a client's callback, while another thread delivers an answer (the
// destructor waits for it) or while the HTTP client is busy on its own thread.
#include "AnswerLedger.h"
#include "BlockingHttpClient.h"
#include "EventLoopWait.h"
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "PluginQuenvar.h"
#include "camera/CameraProxy.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

const QStringList COMMANDS =
    QStringLiteral("retrieveVcaRawRuleInfo getRecordingVCARule retrievePTZIdleAction "
                   "setPTZIdleAction retrievePTZTrackingType setPTZTrackingType "
                   "stopPTZMovement areaZoom gotoSmartTrackingAdvPreset "
                   "getSmartTrackingAdvPresetList")
        .split(' ');
const auto DEADLINE = std::chrono::seconds(10);

PluginQuenvarSettings changeDelay(int ms) {
    PluginQuenvarSettings settings;
    settings.changeDelay = std::chrono::milliseconds(ms);
    return settings;
}

// A plugin with a fake camera, the real rule service on a fake request channel, a subscriber and
// a short change delay. Rows destroy it; the test then completes whatever was left and checks.
struct Scene {
    Scene() {
        tools.emitter = [this](PluginObjBase_EventInfoBase*) { ++events; };
        plugin->InitialPluginBase(&tools);
        plugin->setCameraProxy(camera);
        FakeResponser responser;
        plugin->SubscribeEventBlock("A", "liveVCARuleChanged", {}, {}, responser);
    }

    void request(const QString& command, ResponseCallback callback) {
        plugin->Request(command, QVariantMap{{"host", "h"}}, RequestSenderInfo{}, callback);
    }
    void request(const QString& command) { request(command, ledger.callback()); }

    void destroy() {
        delete plugin;
        ledger.close();
    }

    FakeFrameworkTools tools;
    std::shared_ptr<FakeCameraProxy> camera = std::make_shared<FakeCameraProxy>();
    PluginQuenvar* plugin = new PluginQuenvar(changeDelay(10));
    AnswerLedger ledger;
    std::atomic<int> events{0};
};

// Every command, a change event's fetch and a change signal's delayed fetch, all open.
void everythingOpen(Scene& scene) {
    for (const QString& command : COMMANDS)
        scene.request(command);
    scene.plugin->handleVCAMetadataChanged("cam");
    scene.plugin->vcaMetadataChanged("cam");
    scene.destroy();
    // Another plugin's fetch twice as late shows that the destroyed one's would have come.
    PluginQuenvar witness(changeDelay(20));
    witness.InitialPluginBase(&scene.tools);
    witness.vcaMetadataChanged("witness");
    const int before = scene.tools.channel.count();
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return scene.tools.channel.sent().last().info.content.contains("witness"); }));
    EXPECT_EQ(scene.tools.channel.count(), before + 1);
}

void callbackDestroysThePlugin(Scene& scene) {
    scene.request("stopPTZMovement");
    scene.request("areaZoom");
    scene.request("stopPTZMovement", [&scene, answer = scene.ledger.callback()](auto&&... args) {
        answer(args...);
        scene.destroy();
    });
    std::thread(scene.camera->calls.at(2), true, QVariant()).join();
}

// Whether the thread is blocked, waiting for a lock or a condition, as Linux reports it.
bool isBlocked(pid_t thread) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(thread));
    const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "S";
}

// One thread's answer is under way, held in the client's callback, when another answer's callback
// destroys the plugin on a second thread: the destructor returns only after the first answer.
void destroyedWhileAnotherThreadDelivers(Scene& scene) {
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<pid_t> destroyer{0};
    std::atomic<bool> destroyed{false};
    scene.request("retrieveVcaRawRuleInfo",
                  [&, answer = scene.ledger.callback(),
                   released = release.get_future().share()](auto&&... args) {
                      answer(args...);
                      entered.set_value();
                      released.wait();
                  });
    scene.request("getRecordingVCARule", [&, answer = scene.ledger.callback()](auto&&... args) {
        answer(args...);
        destroyer = gettid();
        scene.destroy();
        destroyed = true;
    });
    const auto reply = [&scene](int index) {
        scene.tools.channel.reply(index, true, "", "vca", "0", "<GetVCARulesRes/>", true);
    };
    std::thread first(reply, 0);
    ASSERT_EQ(entered.get_future().wait_for(DEADLINE), std::future_status::ready);
    std::thread second(reply, 1);
    EXPECT_TRUE(
        runEventLoopUntil([&] { return destroyed || (destroyer && isBlocked(destroyer)); }));
    EXPECT_FALSE(destroyed);
    release.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(destroyed);
}

// An area-zoom step holds the HTTP client on the thread that delivers its answers while it sends
// the next request, and the plugin goes meanwhile: the step's client, which it holds weakly, then
// goes on that thread once the step returns, cancelling what is queued behind it.
void destroyedWhileTheHttpClientIsBusy(Scene& scene) {
    auto client = std::make_shared<BlockingHttpClient>("stretch=1");
    const auto state = client->state;
    auto proxy = std::make_shared<CameraProxy>();
    proxy->setHTTPClient(std::move(client));
    scene.plugin->setCameraProxy(std::move(proxy));
    for (const char* command : {"areaZoom", "areaZoom", "stopPTZMovement", "setPTZIdleAction"})
        scene.request(command);
    std::thread delivery([state] {
        while (state->answerNext())
            ;
    });
    ASSERT_EQ(state->held.get_future().wait_for(DEADLINE), std::future_status::ready);
    scene.destroy();
    EXPECT_EQ(scene.ledger.calls(), 4);
    state->released.set_value();
    delivery.join();
    // Nothing went out after the step under way, not even the rest of its own zoom.
    EXPECT_EQ(state->received, 5);
    EXPECT_TRUE(state->gone);
}

struct Row {
    const char* name;
    void (*run)(Scene&);
    QStringList codes; // of the answers, by request
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class DispatchAfterDestructionTest : public ::testing::TestWithParam<Row> {};

TEST_P(DispatchAfterDestructionTest, EachRequestIsAnsweredOnceAndNothingAfterTheDestructor) {
    Scene scene;
    GetParam().run(scene);
    ASSERT_FALSE(HasFatalFailure());
    for (const FakeCameraProxy::Complete& complete : scene.camera->calls)
        complete(true, QVariant());
    for (int i = 0; i < scene.tools.channel.count(); ++i)
        scene.tools.channel.reply(i, true, "", "vca", "0", "<GetVCARulesRes/>", true);
    QCoreApplication::processEvents();

    const QStringList& codes = GetParam().codes;
    for (int id = 0; id < codes.size(); ++id) {
        EXPECT_EQ(scene.ledger.entry(id).calls, 1) << id;
        EXPECT_EQ(scene.ledger.entry(id).first["code"].toString(), codes.at(id)) << id;
    }
    EXPECT_EQ(scene.ledger.calls(), codes.size());
    EXPECT_EQ(scene.ledger.late(), 0);
    EXPECT_EQ(scene.events, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchAfterDestructionTest,
    ::testing::Values(
        Row{"EverythingOpen", everythingOpen, QStringList(COMMANDS.size(), "-1")},
        Row{"CallbackDestroysThePlugin", callbackDestroysThePlugin, {"-1", "-1", "0"}},
        Row{"DestroyedWhileAnotherThreadDelivers", destroyedWhileAnotherThreadDelivers, {"0", "0"}},
        Row{"DestroyedWhileTheHttpClientIsBusy", destroyedWhileTheHttpClientIsBusy,
            QStringList(4, "-1")}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
