#include "QUILImplementation/VcaRuleRetriever.h"

#include "AllocationFault.h"
#include "AnswerLedger.h"
#include "FakeFrameworkTools.h"
#include "PluginQuenvarDefs.h"
#include "PluginQuenvarSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <tuple>

namespace {

using Response = AnswerLedger::Answer;

const QString LIVE_REPLY =
    QStringLiteral("<GetVCARulesRes><Camera><CamName>c</CamName><Rules Format=\"json\">"
                   "<Rule Type=\"A\" Name=\"r\">1</Rule></Rules></Camera></GetVCARulesRes>");
const QVariantMap LIVE_RESULT{
    {"camID", "c"}, {"relayPath", "relay"}, {"isJSON", true}, {"rules", R"({"A":{"r":1}})"}};

const QString RECORDING_REPLY = QStringLiteral(
    "<GetRecordingVCARulesRes><Location><LocName>L1</LocName><JsonRules>{}</JsonRules>"
    "<Projection>%7B%7D</Projection></Location></GetRecordingVCARulesRes>");
const QVariantMap RECORDING_RESULT{{"L1", QVariantMap{{"vcaRules", "{}"},
                                                      {"projection", "{}"},
                                                      {"analysisEngine", "{}"},
                                                      {"isJSON", true}}}};

class VcaRuleRetrieverTest : public ::testing::Test {
protected:
    // Answers the last request sent.
    void reply(bool success, const QString& statusCode, const QString& text, bool flag) {
        tools.channel.reply(tools.channel.count() - 1, success, "message", "relay", statusCode,
                            text, flag);
    }

    FakeFrameworkTools tools;
    VcaRuleRetriever retriever{&tools};
    AnswerLedger answers;
};

// An identifier adds no elements and holds no placeholders, but keeps the character and entity
// references it was given; the time is signed, as the host's.
TEST_F(VcaRuleRetrieverTest, SendsRecordsWithTheIdentifiersEscaped) {
    const QString id =
        QString::fromUtf8("caf\xC3\xA9 %1 %2 {} a&b<c>d\"e'f &amp;&#233;&#xE9;&x; &#;&1;");
    retriever.getLiveVcaRule(id, answers.callback());
    retriever.getRecordingVcaRule({id, "L2"}, 1700000000, answers.callback());
    retriever.getRecordingVcaRule({}, static_cast<quint64>(qint64(-5)), answers.callback());

    // From the plugin, in the host's context, unflagged, with the VCA time-out and nothing extra.
    QStringList sent;
    for (const FakeRequestChannel::Sent& request : tools.channel.sent()) {
        EXPECT_TRUE(request.pluginID == PLUGIN_ID && request.context == &tools.channel &&
                    !request.info.flag && request.info.extra.isEmpty());
        EXPECT_EQ(request.info.timeoutMs, PluginQuenvarSettings().vcaTimeout.count());
        sent << QString::number(request.kind) + " " + request.command + " " + request.info.content;
    }
    const QString escaped =
        QString::fromUtf8("caf\xC3\xA9 %1 %2 {} a&amp;b&lt;c&gt;d&quot;e&apos;f "
                          "&amp;&#233;&#xE9;&x; &amp;#;&amp;1;");
    EXPECT_EQ(sent.join('\n').toStdString(),
              ("1 GetVCARules <GetVCARules><Cam>" + escaped + "</Cam></GetVCARules>\n" +
               "4 GetRecordingVCARules <GetRecordingVCARules><QueryTime>1700000000</QueryTime>" +
               "<Loc>" + escaped + "</Loc><Loc>L2</Loc></GetRecordingVCARules>\n" +
               "4 GetRecordingVCARules <GetRecordingVCARules><QueryTime>-5</QueryTime>" +
               "</GetRecordingVCARules>")
                  .toStdString());
    EXPECT_TRUE(answers.answers().isEmpty());
}

// The first reply argument is mirrored; the status is hexadecimal, failing with bit 31.
TEST_F(VcaRuleRetrieverTest, StatusDecidesTheCodeOfLiveAndRecordingAnswers) {
    // The reply's success and status, and whether the answer fails.
    const std::tuple<bool, const char*, bool> rows[] = {
        {false, "0", true},       {true, "80000404", true},   {true, "80000000", true},
        {true, "FFFFFFFF", true}, {true, "0x8000ABCD", true}, {true, "0", false},
        {true, "1", false},       {true, "7fffffff", false},  {true, "180000000", false},
        {true, "xyz", false},     {true, "", false}};
    QList<Response> expected;
    bool flag = false;
    for (const auto& [success, status, failed] : rows) {
        flag = !flag;
        retriever.getLiveVcaRule("c", answers.callback());
        reply(success, status, LIVE_REPLY, flag);
        retriever.getRecordingVcaRule({"L1"}, 1, answers.callback());
        reply(success, status, RECORDING_REPLY, flag);
        const QString code = failed ? "-1" : "0";
        const QVariant recorded = failed ? QVariant() : RECORDING_RESULT;
        expected << Response{flag, code, "", LIVE_RESULT} << Response{flag, code, "", recorded};
    }
    EXPECT_EQ(answers.answers(), expected);
}

TEST_F(VcaRuleRetrieverTest, ReplyAfterTheRetrieverIsGoneIsStillAnswered) {
    {
        VcaRuleRetriever shortLived(&tools);
        shortLived.getLiveVcaRule("c", answers.callback());
        shortLived.getRecordingVcaRule({"L"}, 1, answers.callback());
    }
    tools.channel.reply(0, true, "", "r", "0", "", true);
    tools.channel.reply(1, true, "", "r", "0", "<GetRecordingVCARulesRes/>", true);
    ASSERT_EQ(answers.answers().size(), 2);
    EXPECT_EQ(answers.answers()[1], (Response{true, "0", "", QVariantMap{}}));
}

// What a reply handler does when something throws inside it: an allocation failing (the one
// exception its own code can meet) before it has answered gives "-1" with the reply's flag; the
// client's callback throwing is not answered again. Either way the client is answered exactly
// once and nothing reaches the host. Each allocation of each handler fails in turn.
TEST_F(VcaRuleRetrieverTest, ReplyHandlersAnswerExactlyOnceWhateverThrowsInside) {
    const struct {
        const char* name;
        bool live;
        const char* status;
        QString text;
        const char* code; // when nothing fails
    } replies[] = {
        {"live", true, "0", LIVE_REPLY, "0"},
        {"live, failed", true, "80000404", LIVE_REPLY, "-1"},
        {"recording", false, "0", RECORDING_REPLY, "0"},
        {"recording, failed", false, "80000001", "", "-1"},
        {"recording, not XML", false, "0", "not xml", "-1"},
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.name);
        bool allocationFailed = true;
        for (int count = 0; allocationFailed; ++count) {
            QList<Response> received;
            bool clientThrows = false;
            const ResponseCallback callback = [&](bool handled, const QString& code,
                                                  const QString& message, const QVariant&) {
                AllocationFault::disarm();
                received.append({handled, code, message, QVariant()});
                if (clientThrows)
                    throw std::runtime_error("client failed");
            };
            if (reply.live)
                retriever.getLiveVcaRule("c", callback);
            else
                retriever.getRecordingVcaRule({"L1"}, 1, callback);
            const PluginReplyCallback handler = tools.channel.sent().last().info.callback;
            const bool flag = count % 2 == 0;

            AllocationFault::failAfter(count);
            EXPECT_NO_THROW(handler(true, "", "relay", reply.status, reply.text, flag));
            allocationFailed = AllocationFault::happened();
            AllocationFault::disarm();
            const QString code = allocationFailed ? "-1" : reply.code;
            ASSERT_EQ(received, (QList<Response>{{flag, code, "", QVariant()}})) << count;

            if (!allocationFailed) {
                clientThrows = true;
                received.clear();
                EXPECT_NO_THROW(handler(true, "", "relay", reply.status, reply.text, flag));
                EXPECT_EQ(received, (QList<Response>{{flag, reply.code, "", QVariant()}}));
            }
        }
    }
}

class NoChannelTools : public FakeFrameworkTools {
public:
    IPluginRequestChannel* GetRequestChannel() override { return nullptr; }
};

TEST(VcaRuleRetrieverUnavailableTest, AnswersFailureWithoutPrivateObjectOrChannel) {
    NoChannelTools noChannel;
    AnswerLedger answers;
    for (VcaRuleRetriever retriever :
         {VcaRuleRetriever(), VcaRuleRetriever(&noChannel), VcaRuleRetriever(nullptr)}) {
        retriever.getLiveVcaRule("c", answers.callback());
        retriever.getRecordingVcaRule({"L"}, 1, answers.callback());
        retriever.getLiveVcaRule("c", ResponseCallback());
    }
    EXPECT_EQ(answers.answers(), QList<Response>(6, Response{false, "-1", "", QVariant()}));
}

} // namespace
