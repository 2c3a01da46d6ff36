#include "PluginQuenvar.h"

#include "AnswerLedger.h"
#include "AnsweringHttpClient.h"
#include "EventLoopWait.h"
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "FakeVcaRuleRetriever.h"
#include "HeldVcaPlugin.h"
#include "OwnedCopy.h"
#include "PluginCommands.h"
#include "PluginQuenvarDefs.h"
#include "ResidentMemory.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#if defined(QUENVAR_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using Answer = AnswerLedger::Answer;

const QStringList COMMANDS = pluginCommands();
const QStringList RULE_COMMANDS = COMMANDS.mid(0, 2);

const QVariantMap CAMERA = {{"host", "10.1.2.3"}, {"port", 8080}};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.InitialPluginBase(&tools));
        plugin.setCameraProxy(camera);
        plugin.setVcaRuleRetriever(rules);
    }

    void request(const QString& command, const QVariant& params) {
        plugin.Request(command, params, RequestSenderInfo{}, answers.callback());
    }

    FakeFrameworkTools tools;
    PluginQuenvar plugin;
    std::shared_ptr<FakeCameraProxy> camera = std::make_shared<FakeCameraProxy>();
    std::shared_ptr<FakeVcaRuleRetriever> rules = std::make_shared<FakeVcaRuleRetriever>();
    AnswerLedger answers;
};

TEST_F(DispatchTest, RuleCommandsConvertTheirParametersAndPassTheAnswerThrough) {
    const std::pair<QString, QVariant> requests[] = {
        {"retrieveVcaRawRuleInfo", "cam-7"},
        {"getRecordingVCARule",
         QVariantMap{{"locationIDs", QStringList{"l1", "l2"}}, {"timestamp", 1700000000}}},
        {"getRecordingVCARule",
         QVariantMap{{"locationIDs", QVariantList{"l1"}}, {"timestamp", "12"}}},
        // A negative time, sign-extended into the unsigned argument.
        {"getRecordingVCARule", QVariantMap{{"timestamp", -1}}},
        {"getRecordingVCARule", "l1"},
    };
    for (const auto& [command, params] : requests)
        request(command, params);
    QStringList reached;
    for (const auto& call : std::as_const(rules->calls))
        reached << call.what;
    EXPECT_EQ(reached.join('\n').toStdString(), "live cam-7\nrecording l1,l2 6553f100\n"
                                                "recording l1 c\nrecording  ffffffffffffffff\n"
                                                "recording  0");

    rules->calls[0].callback(false, "7", "from the rules", 3);
    rules->calls[1].callback(true, "0", "", 5);
    rules->calls[0].callback(true, "0", "", 4);
    EXPECT_EQ(answers.answers(),
              (QList<Answer>{{false, "7", "from the rules", 3}, {true, "0", "", 5}}));
}

TEST_F(DispatchTest, UnmatchedAndBlockingRequestsStartNothingAndGetNoAnswer) {
    for (const char* command : {"AreaZoom", "areaZoom ", "GetVCARules", "getRecordingVcaRule", ""})
        request(command, CAMERA);
    FakeResponser responser;
    for (const QString& command : COMMANDS)
        plugin.RequestBlock(command, CAMERA, RequestSenderInfo{}, responser);
    EXPECT_EQ(responser.count, 0);
    EXPECT_TRUE(camera->calls.isEmpty());
    EXPECT_TRUE(rules->calls.isEmpty());
    EXPECT_EQ(answers.calls(), 0);
}

TEST_F(DispatchTest, SecondInitialisationReplacesBothServicesAndTheTools) {
    FakeFrameworkTools second;
    int delivered = 0;
    second.emitter = [&delivered](PluginObjBase_EventInfoBase*) { ++delivered; };
    FakeResponser responser;
    plugin.SubscribeEventBlock("A", "liveVCARuleChanged", {}, {}, responser);
    ASSERT_TRUE(plugin.InitialPluginBase(&second));

    request("stopPTZMovement", QVariantMap());
    plugin.handleVCAMetadataChanged("cam-1");
    EXPECT_TRUE(answers.waitForAll(5000));
    EXPECT_TRUE(camera->calls.isEmpty());
    EXPECT_EQ(answers.answers(), (QList<Answer>{{true, "-1", "", {}}}));
    ASSERT_EQ(second.channel.count(), 1);
    second.channel.reply(0, true, "", "relay", "0", "", true);
    EXPECT_EQ(delivered, 1);
}

TEST(DispatchBeforeInitialisationTest, EveryCommandIsAnsweredAsFailedAndNoEventGoesOut) {
    PluginQuenvar plugin;
    AnswerLedger answers;
    for (const QString& command : COMMANDS) {
        plugin.Request(command, CAMERA, RequestSenderInfo{}, answers.callback());
        EXPECT_NO_THROW(plugin.Request(command, CAMERA, RequestSenderInfo{}, ResponseCallback()));
    }
    EXPECT_EQ(answers.answers(), QList<Answer>(COMMANDS.size(), {true, "-1", "", {}}));
    const auto rules = std::make_shared<FakeVcaRuleRetriever>();
    plugin.setVcaRuleRetriever(rules);
    FakeResponser responser;
    plugin.SubscribeEventBlock("A", "liveVCARuleChanged", {}, {}, responser);
    plugin.handleVCAMetadataChanged("cam-1");
    ASSERT_EQ(rules->calls.size(), 1);
    EXPECT_NO_THROW(rules->calls[0].callback(true, "0", "", QVariant()));
}

// serviceLetsGo: the callback dropped unanswered, as after an exception in a reply handler.
struct FaultRow {
    const char* name;
    int serviceThrows; // 0: no; 1: a standard exception; 2: something else
    bool serviceAnswersAtOnce;
    bool clientThrows;
    const char* code;
    bool serviceLetsGo = false;
};

class DispatchFaultTest
    : public DispatchTest
    , public ::testing::WithParamInterface<FaultRow> {};

TEST_P(DispatchFaultTest, EveryCommandIsAnsweredExactlyOnceAndNothingEscapes) {
    const FaultRow& row = GetParam();
    const auto serviceFault = [&row] {
        if (row.serviceThrows == 2)
            throw 42;
        if (row.serviceThrows == 1)
            throw std::runtime_error("service failed");
    };
    camera->onCall = [&](const FakeCameraProxy::Complete& complete) {
        if (row.serviceAnswersAtOnce)
            complete(true, QVariant());
        serviceFault();
    };
    rules->onCall = [&](const ResponseCallback& callback) {
        if (row.serviceAnswersAtOnce)
            callback(true, "0", "", QVariant());
        serviceFault();
    };
    for (const QString& command : COMMANDS) {
        const ResponseCallback record = answers.callback();
        const ResponseCallback callback = [record, &row](bool handled, const QString& code,
                                                         const QString& message, const QVariant&) {
            record(handled, code, message, QVariant());
            if (row.clientThrows)
                throw std::runtime_error("client failed");
        };
        EXPECT_NO_THROW(plugin.Request(command, CAMERA, RequestSenderInfo{}, callback));
        if (row.serviceLetsGo) {
            camera->calls.clear();
            rules->calls.clear();
        } else if (!row.serviceThrows && !row.serviceAnswersAtOnce) {
            EXPECT_NO_THROW(RULE_COMMANDS.contains(command)
                                ? rules->calls.last().callback(true, "0", "", QVariant())
                                : camera->calls.last()(true, QVariant()));
        }
    }
    EXPECT_EQ(answers.answers(), QList<Answer>(COMMANDS.size(), {true, row.code, "", {}}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DispatchFaultTest,
    ::testing::Values(FaultRow{"ServiceThrows", 1, false, false, "-1"},
                      FaultRow{"ServiceThrowsSomethingElse", 2, false, false, "-1"},
                      FaultRow{"ServiceAnswersThenThrows", 1, true, false, "0"},
                      FaultRow{"ClientThrowsOnAnImmediateAnswer", 0, true, true, "0"},
                      FaultRow{"ClientThrowsOnALaterAnswer", 0, false, true, "0"},
                      FaultRow{"ServiceLetsGoUnanswered", 0, false, false, "-1", true}),
    [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

// AddressSanitizer keeps freed memory aside, so that resident memory says nothing there.
qint64 memoryInUse() {
#if defined(QUENVAR_ASAN)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    return residentBytes();
#endif
}

// What the host keeps must not point into the module's literals; what owns its data is shared.
TEST(OwnedCopyTest, CopiesLiteralsAndSharesWhatOwnsItsData) {
    const QString heap = QString::fromLatin1("heap");
    const QVariantMap mixed{{QStringLiteral("key"), QStringLiteral("text")},
                            {heap, QByteArrayLiteral("bytes")},
                            {PLUGIN_ID, QVariantList{QStringLiteral("item"), heap}}};
    const QVariantMap copy = OwnedCopy::of(mixed).toMap();
    EXPECT_EQ(copy, mixed);
    QStringList texts = copy.keys() + QStringList{copy["key"].toString(),
                                                  copy[PLUGIN_ID].toList().value(0).toString()};
    for (QString& text : texts)
        EXPECT_TRUE(text.data_ptr().isMutable()) << qPrintable(text);
    QByteArray bytes = copy[heap].toByteArray();
    EXPECT_TRUE(bytes.data_ptr().isMutable());
    EXPECT_EQ(OwnedCopy::of(heap).constData(), heap.constData());
    EXPECT_TRUE(OwnedCopy::of(copy).toMap().isSharedWith(copy));
}

TEST(DiscardedRecordTest, EachIsAnsweredOnceAndMemoryStaysFlat) {
    FakeFrameworkTools tools;
    tools.channel.discard = true;
    PluginQuenvar plugin;
    ASSERT_TRUE(plugin.InitialPluginBase(&tools));
    int failed = 0;
    const ResponseCallback count = [&failed](bool, const QString& code, const QString&,
                                             const QVariant&) { failed += code == "-1"; };
    const auto discard = [&](int requests) {
        for (int i = 0; i < requests; ++i)
            plugin.Request("retrieveVcaRawRuleInfo", "cam", RequestSenderInfo{}, count);
    };
    discard(1000);
    const qint64 before = memoryInUse();
    discard(100000);
    EXPECT_EQ(failed, 101000);
    EXPECT_LE(memoryInUse(), before + before / 20);
}

const auto DEADLINE = std::chrono::seconds(10);

// Keeps every request for the test to answer, on any thread, and holds the caller of the first
// area-zoom step until the test releases it; cancels what is pending as it goes.
class BlockingHttpClient : public AnsweringHttpClient {
public:
    struct State {
        std::mutex mutex;
        QList<HttpReplyCallback> pending;
        std::promise<void> held;
        std::promise<void> released;
        std::atomic<bool> gone{false};
        std::atomic<int> received{0};

        // The oldest pending request, with an empty body; false when none is.
        bool endNext(QNetworkReply::NetworkError outcome) {
            std::unique_lock<std::mutex> lock(mutex);
            if (pending.empty())
                return false;
            const HttpReplyCallback reply = pending.takeFirst();
            lock.unlock();
            reply(outcome, {}, {}, outcome == QNetworkReply::NoError);
            return true;
        }
    };

    ~BlockingHttpClient() override {
        while (state->endNext(QNetworkReply::OperationCanceledError))
            ;
        state->gone = true;
    }

    const std::shared_ptr<State> state = std::make_shared<State>();

private:
    void hold(const QString& path, const HttpReplyCallback& callback) override {
        if (path.contains(QLatin1String("stretch=1")) && !holding.exchange(true)) {
            state->held.set_value();
            state->released.get_future().wait();
        }
        ++state->received;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->pending.push_back(callback);
    }

    std::atomic<bool> holding{false};
};

// The plugin with a fake camera, the real rule service and a subscriber; a second initialisation
// replaces the fake with a camera proxy over a blocking HTTP client.
struct Scene {
    explicit Scene(int destructionWaitMs) {
        PluginQuenvarSettings settings;
        settings.changeDelay = std::chrono::milliseconds(10);
        settings.destructionWait = std::chrono::milliseconds(destructionWaitMs);
        auto client = std::make_shared<BlockingHttpClient>();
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

    // Whether the destruction started on another thread waits and has not returned.
    bool destructionWaits() {
        const auto blocked = [this] {
            // The thread's state as Linux reports it: S while it waits for a lock or a condition.
            const QByteArray text =
                readFile(QStringLiteral("/proc/self/task/%1/stat").arg(destroyer));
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

// One thread's answer is held in the client's callback when another answer's callback destroys the
// plugin: the destructor returns only after the first answer.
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

// An area-zoom step holds the HTTP client while the plugin goes: nothing goes out after that step,
// not even the rest of its zoom. Beyond the destructor's bound the client goes on the step's
// thread.
void httpClientBusy(Scene& scene, bool beyondTheBound) {
    scene.plugin->InitialPluginBase(&scene.tools);
    for (const char* command : {"areaZoom", "areaZoom", "stopPTZMovement", "setPTZIdleAction"})
        scene.request(command);
    ASSERT_EQ(scene.blocking->received, 4);
    std::thread delivery([state = scene.blocking] {
        while (state->endNext(QNetworkReply::NoError))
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

TEST(DispatchAfterDestructionTest, EachRequestIsAnsweredOnceAndNothingAfterTheDestructor) {
    const struct {
        const char* name;
        std::function<void(Scene&)> run;
        QStringList codes;
        int destructionWaitMs = 10000; // longer than the product's, for slow machines
    } rows[] = {
        {"EverythingOpen", everythingOpen, QStringList(COMMANDS.size(), "-1")},
        {"CallbackDestroysThePlugin", callbackDestroysThePlugin, {"0", "-1", "-1"}},
        {"DestroyedWhileAnotherThreadDelivers", destroyedWhileAnotherThreadDelivers, {"0", "0"}},
        {"HttpClientBusy", [](Scene& scene) { httpClientBusy(scene, false); },
         QStringList(4, "-1")},
        {"HttpClientBusyBeyondTheBound", [](Scene& scene) { httpClientBusy(scene, true); },
         QStringList(4, "-1"), 50},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene(row.destructionWaitMs);
        row.run(scene);
        ASSERT_FALSE(HasFatalFailure());
        for (const FakeCameraProxy::Complete& complete : scene.camera->calls)
            complete(true, QVariant());
        for (int i = 0; i < scene.tools.channel.count(); ++i)
            scene.tools.channel.reply(i, true, "", "vca", "0", "<GetVCARulesRes/>", true);
        QCoreApplication::processEvents();

        EXPECT_TRUE(scene.ledger.waitForAll(0));
        EXPECT_EQ(scene.ledger.codes(), row.codes);
        EXPECT_EQ(scene.answeredByDestruction, row.codes.size());
        EXPECT_EQ(scene.events, 0);
    }
}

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
        tools.plugins.insert(VCA_PLUGIN_ID, &vca);
        ASSERT_TRUE(plugin.InitialPluginBase(&tools));
        plugin.AllPluginLoaded();
    }

    void TearDown() override { EXPECT_EQ(responser.count, 0); }

    void subscribe(const QString& id, const QString& eventName = EVENT_LIVE_VCA_RULE_CHANGED) {
        plugin.SubscribeEventBlock(id, eventName, QVariant(), RequestSenderInfo{}, responser);
    }

    void unsubscribe(const QString& id) { plugin.UnsubscribeEventBlock(id, QVariant(), responser); }

    void change() {
        plugin.handleVCAMetadataChanged(QStringLiteral("cam-1"));
        tools.channel.reply(tools.channel.count() - 1, false, "", "relay", "80000404", "", true);
    }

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
    for (int i = 0; i < 3; ++i)
        change();
    EXPECT_EQ(tools.channel.count(), 3);
    EXPECT_EQ(recipients(), "B C D");
}

TEST_F(EventsTest, EachChangeSignalFetchesOnceAfterTheDelay) {
    subscribe("A");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        emit vca.vcaMetadataChanged("cam-2");
    qint64 firstFetchMs = -1;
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
