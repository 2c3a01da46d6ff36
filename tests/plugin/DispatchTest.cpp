#include "AnswerLedger.h"
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "FakeVcaRuleRetriever.h"
#include "PluginCommands.h"
#include "PluginQuenvar.h"
#include "QUILImplementation/VcaRuleRetriever.h"
#include "ResidentMemory.h"

#include <gtest/gtest.h>

#include <stdexcept>

#if defined(QUENVAR_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

using Answer = AnswerLedger::Answer;

// Every command; CameraFaultTest checks what each camera command answers.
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

    // The service's answer reaches the client unchanged, and only the first of two.
    rules->calls[0].callback(false, "7", "from the rules", 3);
    rules->calls[1].callback(true, "0", "", 5);
    rules->calls[0].callback(true, "0", "", 4);
    EXPECT_EQ(answers.answers(),
              (QList<Answer>{{false, "7", "from the rules", 3}, {true, "0", "", 5}}));

    // The exported retriever takes the fake's place; without the host's channel it fails at once.
    plugin.setVcaRuleRetriever(std::make_shared<VcaRuleRetriever>());
    request("retrieveVcaRawRuleInfo", "cam-7");
    EXPECT_EQ(answers.answers().value(2), (Answer{false, "-1", "", {}}));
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

// After a second InitialPluginBase, the services set before it and the first tools are out of use.
TEST_F(DispatchTest, SecondInitialisationReplacesBothServicesAndTheTools) {
    FakeFrameworkTools second;
    int delivered = 0;
    second.emitter = [&delivered](PluginObjBase_EventInfoBase*) { ++delivered; };
    FakeResponser responser;
    plugin.SubscribeEventBlock("A", "liveVCARuleChanged", {}, {}, responser);
    ASSERT_TRUE(plugin.InitialPluginBase(&second));

    // The new camera proxy's own client answers, later: a camera without a host fails.
    request("stopPTZMovement", QVariantMap());
    plugin.handleVCAMetadataChanged("cam-1");
    EXPECT_TRUE(answers.waitForAll(5000));
    EXPECT_TRUE(camera->calls.isEmpty());
    EXPECT_EQ(answers.answers(), (QList<Answer>{{true, "-1", "", {}}}));
    ASSERT_EQ(second.channel.count(), 1);
    second.channel.reply(0, true, "", "relay", "0", "", true);
    EXPECT_EQ(delivered, 1);
}

// Before InitialPluginBase every command fails and a change reaches no subscriber.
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

// Where an exception comes from: the service as it starts the operation (before or after it
// answered), or the client's callback as it is answered, at once or later; or the service lets go
// of the callback unanswered, as after an exception in a reply handler.
struct FaultRow {
    const char* name;
    int serviceThrows; // 0: no; 1: a standard exception; 2: something else
    bool serviceAnswersAtOnce;
    bool clientThrows;
    const char* code; // of the one answer
    bool serviceLetsGo = false;
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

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

// AddressSanitizer keeps freed memory aside, so that resident memory says nothing there; the
// memory it has handed out and not had back does.
qint64 memoryInUse() {
#if defined(QUENVAR_ASAN)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    return residentBytes();
#endif
}

// A host that lets go of every record unanswered, as it may.
class DiscardingTools
    : public FakeFrameworkTools
    , public IPluginRequestChannel {
public:
    IPluginRequestChannel* GetRequestChannel() override { return this; }
    Context GetRequestContext() override { return nullptr; }
    bool SendRequest(const QString&, Context, int, const QString&, PluginRequestInfo&) override {
        return true;
    }
};

// A rule request whose record the host discards is answered "-1" then, and nothing of it stays
// behind.
TEST(DiscardedRecordTest, EachIsAnsweredOnceAndMemoryStaysFlat) {
    DiscardingTools tools;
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

} // namespace
