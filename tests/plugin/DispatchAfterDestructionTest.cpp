// The plugin destroyed with work in flight: every request still open is answered "-1" before the
// destructor returns, which waits (up to its bound) for answers under way on other threads, and
// nothing reaches a client or a subscriber after it.
#include "AnswerLedger.h"
#include "BlockingHttpClient.h"
#include "EventLoopWait.h"
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "PluginCommands.h"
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

const QStringList COMMANDS = pluginCommands();
const auto DEADLINE = std::chrono::seconds(10);

// A plugin with a fake camera, the real rule service on a fake request channel, a subscriber and
// a short change delay; a second initialisation puts a camera proxy over a blocking HTTP client in
// place of the fake. Rows destroy it; the test then completes whatever was left and checks.
struct Scene {
    explicit Scene(int destructionWaitMs) {
        PluginQuenvarSettings settings;
        settings.changeDelay = std::chrono::milliseconds(10);
        settings.destructionWait = std::chrono::milliseconds(destructionWaitMs);
        auto client = std::make_shared<BlockingHttpClient>("stretch=1");
        blocking = client->state;
        plugin = new PluginQuenvar(settings, std::move(client));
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
        destroyer = gettid();
        delete plugin;
        answeredByDestruction = ledger.calls();
        destroyed = true;
    }

    // Whether the destruction started on another thread is blocked, waiting, and has not returned.
    bool destructionWaits() {
        const auto blocked = [this] {
            // The thread's state as Linux reports it: S while it waits for a lock or a condition.
            QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(destroyer));
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            return text.mid(text.lastIndexOf(')') + 2, 1) == "S";
        };
        return runEventLoopUntil([&] { return destroyed || (destroyer && blocked()); }) &&
               !destroyed;
    }

    std::shared_ptr<BlockingHttpClient::State> blocking;
    FakeFrameworkTools tools;
    std::shared_ptr<FakeCameraProxy> camera = std::make_shared<FakeCameraProxy>();
    PluginQuenvar* plugin = nullptr;
    AnswerLedger ledger;
    std::atomic<int> events{0};
    std::atomic<pid_t> destroyer{0};
    std::atomic<bool> destroyed{false};
    int answeredByDestruction = -1;
};

// Every command, a change event's fetch and a change signal's delayed fetch, all open.
void everythingOpen(Scene& scene) {
    for (const QString& command : COMMANDS)
        scene.request(command);
    scene.plugin->handleVCAMetadataChanged("cam");
    scene.plugin->vcaMetadataChanged("cam");
    scene.destroy();
    // Another plugin's fetch twice as late shows that the destroyed one's would have come.
    PluginQuenvarSettings twiceAsLate;
    twiceAsLate.changeDelay = std::chrono::milliseconds(20);
    PluginQuenvar witness(twiceAsLate);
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

// One thread's answer is under way, held in the client's callback, when another answer's callback
// destroys the plugin on a second thread: the destructor returns only after the first answer.
void destroyedWhileAnotherThreadDelivers(Scene& scene) {
    std::promise<void> entered;
    std::promise<void> release;
    scene.request("retrieveVcaRawRuleInfo",
                  [&, answer = scene.ledger.callback(),
                   released = release.get_future().share()](auto&&... args) {
                      answer(args...);
                      entered.set_value();
                      released.wait();
                  });
    scene.request("getRecordingVCARule", [&, answer = scene.ledger.callback()](auto&&... args) {
        answer(args...);
        scene.destroy();
    });
    const auto reply = [&scene](int index) {
        scene.tools.channel.reply(index, true, "", "vca", "0", "<GetVCARulesRes/>", true);
    };
    std::thread first(reply, 0);
    ASSERT_EQ(entered.get_future().wait_for(DEADLINE), std::future_status::ready);
    std::thread second(reply, 1);
    EXPECT_TRUE(scene.destructionWaits());
    release.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(scene.destroyed);
}

// An area-zoom step holds the HTTP client on the thread that delivers its answers while it sends
// the next request, and the plugin goes meanwhile: nothing goes out after the step under way, not
// even the rest of its own zoom, and the client goes once the step has returned. The destructor
// waits for it; beyond its bound, it returns without it, and the client then goes on that thread.
void httpClientBusy(Scene& scene, bool beyondTheBound) {
    scene.plugin->InitialPluginBase(&scene.tools);
    for (const char* command : {"areaZoom", "areaZoom", "stopPTZMovement", "setPTZIdleAction"})
        scene.request(command);
    ASSERT_EQ(scene.blocking->received, 4);
    std::thread delivery([state = scene.blocking] {
        while (state->answerNext())
            ;
    });
    ASSERT_EQ(scene.blocking->held.get_future().wait_for(DEADLINE), std::future_status::ready);
    std::thread destruction([&scene] { scene.destroy(); });
    if (beyondTheBound) {
        destruction.join();
        EXPECT_FALSE(scene.blocking->gone);
    } else {
        EXPECT_TRUE(scene.destructionWaits());
    }
    scene.blocking->released.set_value();
    if (destruction.joinable()) {
        destruction.join();
        EXPECT_TRUE(scene.blocking->gone);
    }
    delivery.join();
    EXPECT_TRUE(scene.blocking->gone);
    EXPECT_EQ(scene.blocking->received, 5);
}

struct Row {
    const char* name;
    std::function<void(Scene&)> run;
    QStringList codes;             // of the answers, in the order they came
    int destructionWaitMs = 10000; // longer than the product's, for slow machines
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class DispatchAfterDestructionTest : public ::testing::TestWithParam<Row> {};

TEST_P(DispatchAfterDestructionTest, EachRequestIsAnsweredOnceAndNothingAfterTheDestructor) {
    Scene scene(GetParam().destructionWaitMs);
    GetParam().run(scene);
    ASSERT_FALSE(HasFatalFailure());
    for (const FakeCameraProxy::Complete& complete : scene.camera->calls)
        complete(true, QVariant());
    for (int i = 0; i < scene.tools.channel.count(); ++i)
        scene.tools.channel.reply(i, true, "", "vca", "0", "<GetVCARulesRes/>", true);
    QCoreApplication::processEvents();

    // Every request answered, each once, all before the destructor returned.
    EXPECT_TRUE(scene.ledger.waitForAll(0));
    EXPECT_EQ(scene.ledger.codes(), GetParam().codes);
    EXPECT_EQ(scene.answeredByDestruction, GetParam().codes.size());
    EXPECT_EQ(scene.events, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchAfterDestructionTest,
    ::testing::Values(
        Row{"EverythingOpen", everythingOpen, QStringList(COMMANDS.size(), "-1")},
        Row{"CallbackDestroysThePlugin", callbackDestroysThePlugin, {"0", "-1", "-1"}},
        Row{"DestroyedWhileAnotherThreadDelivers", destroyedWhileAnotherThreadDelivers, {"0", "0"}},
        Row{"DestroyedWhileTheHttpClientIsBusy", [](Scene& scene) { httpClientBusy(scene, false); },
            QStringList(4, "-1")},
        Row{"HttpClientBusyBeyondTheBound", [](Scene& scene) { httpClientBusy(scene, true); },
            QStringList(4, "-1"), 50}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
