/*
 * Tests the VCA rule code in three parts. VcaRuleRetriever sends GetVCARules and
 * GetRecordingVCARules requests through FakeFrameworkTools' channel and passes each reply to a
 * client callback. VcaRuleConversion turns reply texts into result maps. JsonNormaliser extracts
 * one member of a JSON text. Retriever tests capture the sent requests, answer them through the
 * channel or by calling the stored reply callback directly, and compare what AnswerLedger
 * collected. Conversion and normaliser tests are table-driven, and the normaliser is checked
 * against Qt's own parse-and-write of the same text rather than against fixed strings.
 */
#include "AllocationFault.h"
#include "AnswerLedger.h"
#include "FakeFrameworkTools.h"
#include "PluginQuenvarDefs.h"
#include "PluginQuenvarSettings.h"
#include "QUILImplementation/JsonNormaliser.h"
#include "QUILImplementation/VcaRuleConversion.h"
#include "QUILImplementation/VcaRuleRetriever.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>
#include <tuple>

namespace {

using namespace std::string_view_literals;

using Response = AnswerLedger::Answer;

// Builds a live reply as the host sends it, with CR LF line ends and the camera name "Front door";
// format fills the Format attribute and rules is pasted inside the Rules element as is.
QString liveReply(const QString& format, const QString& rules) {
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetVCARulesRes>\r\n"
                          "  <Camera>\r\n    <CamName>Front door</CamName>\r\n"
                          "    <Rules Format=\"%1\">\r\n%2    </Rules>\r\n  </Camera>\r\n"
                          "</GetVCARulesRes>\r\n")
        .arg(format, rules);
}

// Expected live answer value; relayPath is "relay/1" because the fixture's replies and the
// conversion test both pass that relay.
QVariantMap result(const QString& camId, bool isJson, const QString& rules) {
    return {{"camID", camId}, {"relayPath", "relay/1"}, {"isJSON", isJson}, {"rules", rules}};
}

// Expected answer for a reply kept in XML form: isJSON is false and the rules text starts with a
// single-quoted XML declaration ahead of whatever is left of the reply, e.g. "<Rules></Rules>"
// when nothing else survives.
QVariantMap xml(const QString& camId, const QString& rules) {
    return result(camId, false, "<?xml version='1.0' encoding='UTF-8'?>" + rules);
}

// Wraps location elements in a recording reply's root; unlike liveReply it uses plain LF line
// ends.
QString recordingReply(const QString& locations) {
    return "<?xml version=\"1.0\"?>\n<GetRecordingVCARulesRes>\n" + locations +
           "</GetRecordingVCARulesRes>\n";
}

// The "{}" defaults stand for an absent Projection or AnalysisEngine element, while present but
// empty ones give "", as the RecordingEmptyElements case shows.
QVariantMap entry(const QString& vcaRules, bool isJson, const QString& projection = "{}",
                  const QString& analysisEngine = "{}") {
    return {{"vcaRules", vcaRules},
            {"projection", projection},
            {"analysisEngine", analysisEngine},
            {"isJSON", isJson}};
}

// Rule r of type A with text 1 in JSON format becomes {"A":{"r":1}} under camID "Front door".
const QString LIVE_REPLY = liveReply("json", R"(<Rule Type="A" Name="r">1</Rule>)");
const QVariantMap LIVE_RESULT = result("Front door", true, R"({"A":{"r":1}})");
// Location L1 has rules "{}" and Projection %7B%7D, which percent-decodes to "{}"; AnalysisEngine
// is absent, so the defaults of entry() match it.
const QString RECORDING_REPLY = recordingReply(
    "<Location><LocName>L1</LocName><JsonRules>{}</JsonRules><Projection>%7B%7D</Projection>"
    "</Location>");
const QVariantMap RECORDING_RESULT{{"L1", entry("{}", true)}};

class VcaRuleRetrieverTest : public ::testing::Test {
protected:
    // Answers the most recently sent request, so each call must follow exactly one new request;
    // the message "message" is sent, yet answers carry an empty message, as the expectations show.
    void reply(bool success, const QString& statusCode, const QString& text, bool flag) {
        tools.channel.reply(tools.channel.count() - 1, success, "message", "relay/1", statusCode,
                            text, flag);
    }

    FakeFrameworkTools tools;
    // The retriever holds a pointer to tools, so tools must be declared first to be built before
    // it and destroyed after it.
    VcaRuleRetriever retriever{&tools};
    // Records every answer given through answers.callback() in order, as Response values of
    // handled flag, code, message and value.
    AnswerLedger answers;
};

// Character and entity references given are kept; the time is signed, as the host's.
TEST_F(VcaRuleRetrieverTest, SendsRecordsWithTheIdentifiersEscaped) {
    // Mixes UTF-8, Qt arg placeholders and braces that must pass through unchanged, the five XML
    // special characters, well-formed named, decimal and hex references, and the malformed "&#;"
    // and "&1;" whose ampersand must be escaped.
    const QString id =
        QString::fromUtf8("caf\xC3\xA9 %1 %2 {} a&b<c>d\"e'f &amp;&#233;&#xE9;&x; &#;&1;");
    retriever.getLiveVcaRule(id, answers.callback());
    retriever.getRecordingVcaRule({id, "L2"}, 1700000000, answers.callback());
    // Passes the unsigned bit pattern of qint64(-5); QueryTime is written as -5, and an empty
    // location list writes no Loc element.
    retriever.getRecordingVcaRule({}, static_cast<quint64>(qint64(-5)), answers.callback());

    QStringList sent;
    for (const FakeRequestChannel::Sent& request : tools.channel.sent()) {
        // Each request goes to the plugin's ID with the channel as context, an unset flag and no
        // extra data, and its timeout is the default PluginQuenvarSettings one.
        EXPECT_TRUE(request.pluginID == PLUGIN_ID && request.context == &tools.channel &&
                    !request.info.flag && request.info.extra.isEmpty());
        EXPECT_EQ(request.info.timeoutMs, PluginQuenvarSettings().vcaTimeout.count());
        // Flattens each request to "kind command content" so all three compare in one string; live
        // requests are kind 1, recording ones kind 4.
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
    // Sending alone answers nothing; the callbacks run only once a reply arrives.
    EXPECT_TRUE(answers.answers().isEmpty());
}

// The status is hexadecimal, failing with bit 31; the reply's flag is mirrored.
TEST_F(VcaRuleRetrieverTest, StatusDecidesTheCodeOfLiveAndRecordingAnswers) {
    // Each row is success, status text and whether the answer fails. An unsuccessful reply fails,
    // as does a hex status with bit 31 set, with or without "0x": "80000404" fails, "7fffffff"
    // does not. "180000000" has nine digits, beyond 32 bits, and does not fail; nor do unparsable
    // or empty statuses.
    const std::tuple<bool, const char*, bool> rows[] = {
        {false, "0", true},       {true, "80000404", true},   {true, "80000000", true},
        {true, "FFFFFFFF", true}, {true, "0x8000ABCD", true}, {true, "0", false},
        {true, "1", false},       {true, "7fffffff", false},  {true, "180000000", false},
        {true, "xyz", false},     {true, "", false}};
    QList<Response> expected;
    bool flag = false;
    for (const auto& [success, status, failed] : rows) {
        // Alternating the flag per row shows that the answer's first field copies the reply's
        // flag, not its success value.
        flag = !flag;
        retriever.getLiveVcaRule("c", answers.callback());
        reply(success, status, LIVE_REPLY, flag);
        retriever.getRecordingVcaRule({"L1"}, 1, answers.callback());
        reply(success, status, RECORDING_REPLY, flag);
        const QString code = failed ? "-1" : "0";
        // On failure the recording answer has no value, while the live answer still carries the
        // converted rules; both get code "-1".
        const QVariant recorded = failed ? QVariant() : RECORDING_RESULT;
        expected << Response{flag, code, "", LIVE_RESULT} << Response{flag, code, "", recorded};
    }
    EXPECT_EQ(answers.answers(), expected);
}

TEST_F(VcaRuleRetrieverTest, ReplyAfterTheRetrieverIsGoneIsStillAnswered) {
    {
        // Destroyed before any reply arrives, so the stored reply callbacks must not depend on the
        // retriever for both clients to be answered.
        VcaRuleRetriever shortLived(&tools);
        shortLived.getLiveVcaRule("c", answers.callback());
        shortLived.getRecordingVcaRule({"L"}, 1, answers.callback());
    }
    // Index 0 is the live request and 1 the recording one, in sending order. An empty live text
    // yields the XML form with an empty Rules element and no camera name, and a self-closing
    // recording root yields an empty map.
    tools.channel.reply(0, true, "", "relay/1", "0", "", true);
    tools.channel.reply(1, true, "", "relay/1", "0", "<GetRecordingVCARulesRes/>", true);
    EXPECT_EQ(answers.answers(), (QList<Response>{{true, "0", "", xml("", "<Rules></Rules>")},
                                                  {true, "0", "", QVariantMap{}}}));
}

// Each allocation of each handler fails in turn (the one exception its own code can meet): "-1"
// if it came before the answer. A throwing client is not answered again.
TEST_F(VcaRuleRetrieverTest, ReplyHandlersAnswerExactlyOnceWhateverThrowsInside) {
    // Each row is a name, live or recording, the status, the reply text and the code expected with
    // no allocation fault; text that is not XML fails a recording reply even with status 0.
    const std::tuple<const char*, bool, const char*, QString, const char*> replies[] = {
        {"live", true, "0", LIVE_REPLY, "0"},
        {"live, failed", true, "80000404", LIVE_REPLY, "-1"},
        {"recording", false, "0", RECORDING_REPLY, "0"},
        {"recording, failed", false, "80000001", "", "-1"},
        {"recording, not XML", false, "0", "not xml", "-1"},
    };
    for (const auto& [name, live, status, text, codeWithoutFault] : replies) {
        SCOPED_TRACE(name);
        bool allocationFailed = true;
        // The loop stops at the first count for which AllocationFault reports no fault, so its
        // last round checks the reply with no fault at all.
        for (int count = 0; allocationFailed; ++count) {
            QList<Response> received;
            bool clientThrows = false;
            const ResponseCallback callback = [&](bool handled, const QString& code,
                                                  const QString& message, const QVariant&) {
                // Disarming first keeps the fault out of the test's own bookkeeping; the value is
                // dropped so only flag, code and message are compared.
                AllocationFault::disarm();
                received.append({handled, code, message, QVariant()});
                if (clientThrows)
                    throw std::runtime_error("client failed");
            };
            if (live)
                retriever.getLiveVcaRule("c", callback);
            else
                retriever.getRecordingVcaRule({"L1"}, 1, callback);
            // Taken from the captured request so the same reply can be delivered twice without
            // going through the channel.
            const PluginReplyCallback handler = tools.channel.sent().last().info.callback;
            const bool flag = count % 2 == 0;

            AllocationFault::failAfter(count);
            EXPECT_NO_THROW(handler(true, "", "relay", status, text, flag));
            allocationFailed = AllocationFault::happened();
            AllocationFault::disarm();
            // The callback disarms the fault, so any fault that happened struck before the answer,
            // hence code "-1".
            const QString code = allocationFailed ? "-1" : codeWithoutFault;
            ASSERT_EQ(received, (QList<Response>{{flag, code, "", QVariant()}})) << count;

            if (!allocationFailed) {
                // Only after a fault-free round does the client throw on a second delivery; the
                // handler must contain it and still answer once with the usual code.
                clientThrows = true;
                received.clear();
                EXPECT_NO_THROW(handler(true, "", "relay", status, text, flag));
                EXPECT_EQ(received, (QList<Response>{{flag, codeWithoutFault, "", QVariant()}}));
            }
        }
    }
}

// Each retriever here lacks something: private state when default-constructed, a channel when
// requestChannel is null, or tools when given null. Every request must then be answered at once
// with not handled, "-1", an empty message and no value.
TEST(VcaRuleRetrieverUnavailableTest, AnswersFailureWithoutPrivateObjectOrChannel) {
    FakeFrameworkTools noChannel;
    noChannel.requestChannel = nullptr;
    AnswerLedger answers;
    for (VcaRuleRetriever retriever :
         {VcaRuleRetriever(), VcaRuleRetriever(&noChannel), VcaRuleRetriever(nullptr)}) {
        retriever.getLiveVcaRule("c", answers.callback());
        retriever.getRecordingVcaRule({"L"}, 1, answers.callback());
        // An empty callback must be tolerated and adds no answer, which is why three retrievers
        // give six answers, not nine.
        retriever.getLiveVcaRule("c", ResponseCallback());
    }
    EXPECT_EQ(answers.answers(), QList<Response>(6, Response{false, "-1", "", QVariant()}));
}

// The start of a recording rules text in XML form: a single-quoted declaration, empty Projection
// and AE elements, and a Rules element with spaces round its equals sign; the rules follow and
// "</Rules>" closes it.
const QString XML_RULES_PREFIX = QStringLiteral(
    "<?xml version='1.0' encoding='UTF-8'?><Projection /><AE /><Rules Format = \"xml\">");

// label also names the generated test, so labels must be unique valid test names; recording picks
// which conversion runs.
struct ConversionCase {
    const char* label;
    QString reply;
    QVariant expected; // for a recording reply, invalid when it is not XML
    bool recording = false;
};

class VcaRuleConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(VcaRuleConversionTest, ConvertsTheReply) {
    const ConversionCase& row = GetParam();
    // Live conversion returns the map itself and is wrapped so that both kinds compare as
    // QVariant.
    EXPECT_EQ(row.recording ? VcaRuleConversion::convertRecordingReply(row.reply)
                            : QVariant(VcaRuleConversion::convertLiveReply(row.reply, "relay/1")),
              row.expected);
}

// A JSON-format live case. Rule names are percent-decoded once ("%252" becomes "%2"), types and
// names are sorted, and each text is compacted into the expected JSON text.
ConversionCase jsonCase(const char* label, const QString& rules, const QString& expected) {
    return {label, liveReply("json", rules), result("Front door", true, expected)};
}

ConversionCase recordingCase(const char* label, const QString& reply, const QVariant& expected) {
    return {label, reply, expected, true};
}

// Each rule's text is read as the value of a member named after the rule, so "1, \"r1\": 2" gives
// 2 under r1 and a member of another name is ignored. A later rule of the same type and name
// replaces an earlier one, and an invalid later one removes it. A Format other than exactly "json"
// keeps the XML form, dropping wrappers, CR LF pairs and blanks in text, so "Front door" becomes
// camID "Frontdoor".
INSTANTIATE_TEST_SUITE_P(
    Replies, VcaRuleConversionTest,
    ::testing::Values(
        jsonCase("NoRules", "", "{}"),
        jsonCase("Utf8InName", R"(<Rule Type="A" Name="caf%C3%A9">1</Rule>)",
                 "{\"A\":{\"caf\xC3\xA9\":1}}"),
        jsonCase("DecodedOnce", R"(<Rule Type="A" Name="%252">1</Rule>)", R"({"A":{"%2":1}})"),
        jsonCase(
            "LaterDuplicateWins",
            R"(<Rule Type="A" Name="r1">{"x":1}</Rule><Rule Type="A" Name="r1">{"x":2}</Rule>)",
            R"({"A":{"r1":{"x":2}}})"),
        jsonCase("SortedAndCompact",
                 "<Rule Type=\"B\" Name=\"z\">\n  { \"b\" : 1,\n \"a\" : [ 1, 2 ] }\n</Rule>"
                 "<Rule Type=\"A\" Name=\"z\">true</Rule><Rule Type=\"B\" Name=\"a\">null</Rule>",
                 R"({"A":{"z":true},"B":{"a":null,"z":{"a":[1,2],"b":1}}})"),
        jsonCase("QuoteInNameKept", R"(<Rule Type="A" Name="x%22:0,%22y&quot;">"x"</Rule>)",
                 R"({"A":{"x\":0,\"y\"":"x"}})"),
        jsonCase("BackslashInNameKept", R"(<Rule Type="A" Name="a%5Cb\n">1</Rule>)",
                 R"({"A":{"a\\b\\n":1}})"),
        jsonCase("LaterMemberOfTheNameWins", R"(<Rule Type="A" Name="r1">1, "r1": 2</Rule>)",
                 R"({"A":{"r1":2}})"),
        jsonCase("MemberOfAnotherNameIgnored", R"(<Rule Type="A" Name="r1">1, "v": 2</Rule>)",
                 R"({"A":{"r1":1}})"),
        jsonCase("QuoteBackslashAndEscapedQuoteInName",
                 R"(<Rule Type="A" Name="a&quot;b\c%22d">[1],"a\"b\\c\"d":{"x":2}</Rule>)",
                 R"({"A":{"a\"b\\c\"d":{"x":2}}})"),
        jsonCase("InvalidTextDropsTheRule",
                 R"(<Rule Type="A" Name="r1">{"x":1}</Rule><Rule Type="A" Name="r2">{x:</Rule>)",
                 R"({"A":{"r1":{"x":1}}})"),
        jsonCase("InvalidLaterRuleRemovesEarlier",
                 R"(<Rule Type="A" Name="r1">1</Rule><Rule Type="A" Name="r1"/>)", R"({"A":{}})"),
        jsonCase("EntitiesAndCdataInText",
                 R"(<Rule Type="A" Name="r"><![CDATA[{"s":"<&>"}]]></Rule>)"
                 R"(<Rule Type="A" Name="q">"&lt;"</Rule>)",
                 R"({"A":{"q":"<","r":{"s":"<&>"}}})"),
        ConversionCase{"UpperCaseJsonFormatIsXml",
                       liveReply("JSON", "<Rule Type=\"A\" Name=\"r\">1</Rule>\r\n"),
                       xml("Frontdoor", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                        "<Rules Format=\"JSON\"><Rule Type=\"A\" Name=\"r\">1"
                                        "</Rule></Rules>")},
        ConversionCase{"WrappersAndTextBlanksRemoved",
                       "<GetVCARulesRes>\r\n<Camera>\r\n<CamName>Front door</CamName>\r\n"
                       "<Rules Format=\"xml\">\r\n<Rule Type=\"A b\">a b\tc</Rule>\n</Rules>\r\n"
                       "</Camera>\r\n</GetVCARulesRes>",
                       xml("Frontdoor", "<Rules Format=\"xml\"><Rule Type=\"A b\">abc</Rule>\n"
                                        "</Rules>")},
        ConversionCase{"LoneLineFeedsStay", "<Rules>\n<Rule/>\r\n<Rule/>\n</Rules>\r\n",
                       xml("", "<Rules>\n<Rule/><Rule/>\n</Rules>")},
        ConversionCase{"NothingLeft", "<GetVCARulesRes><Camera></Camera></GetVCARulesRes>\r\n",
                       xml("", "<Rules></Rules>")},
        ConversionCase{"NotXml", "not xml at all", xml("", "not xml at all")},
        ConversionCase{"NoCamNameStart", "<Camera><Rules/></Camera>", xml("", "<Rules/>")},
        ConversionCase{"NoCamNameEnd", "<Camera><CamName>cam 1<Rules/></Camera>",
                       xml("", "<CamName>cam1<Rules/>")},
        ConversionCase{"CamNameEndBeforeStart", "</CamName><CamName>x",
                       xml("", "</CamName><CamName>x")},
        // Absent projection and engine are "{}", empty ones empty.
        recordingCase(
            "RecordingEmptyElements",
            recordingReply("<Location><LocName>L1</LocName><JsonRules></JsonRules><Projection/>"
                           "<AnalysisEngine></AnalysisEngine></Location>"
                           "<Location><LocName>L2</LocName><JsonRules/></Location>"
                           "<Location><LocName>L3</LocName><JsonRules /></Location>"),
            QVariantMap{
                {"L1", entry("", true, "", "")}, {"L2", entry("", true)}, {"L3", entry("", true)}}),
        recordingCase("RecordingWhiteSpaceBeforeJsonMakesXmlForm",
                      recordingReply("<Location><LocName>L1</LocName><JsonRules>\n  {\"a\":1}"
                                     "</JsonRules></Location>"),
                      QVariantMap{{"L1", entry(XML_RULES_PREFIX + " {\"a\":1}</Rules>", false)}}),
        recordingCase("RecordingDecodedAndLaterLocNameStands",
                      recordingReply("<Location><LocName>L1</LocName><JsonRules>{\"n\":1}"
                                     "</JsonRules></Location><Location><LocName>L1</LocName>"
                                     "<JsonRules>{\"n\":%32}</JsonRules><Projection>%7B%22p%22%7D"
                                     "</Projection><AnalysisEngine>a%20b</AnalysisEngine>"
                                     "</Location>"),
                      QVariantMap{{"L1", entry("{\"n\":2}", true, "{\"p\"}", "a b")}}),
        recordingCase("RecordingNoLocation", recordingReply(""), QVariantMap{}),
        recordingCase("RecordingSelfClosingRoot", "<GetRecordingVCARulesRes/>", QVariantMap{}),
        recordingCase(
            "RecordingXmlFormAndFewerRuleContentsThanLocations",
            recordingReply("<Location>\n  <LocName>L1</LocName>\n  <JsonRules><Rule Type=\"A\">x \n"
                           "\t y</Rule><Rule Type=\"B\"/></JsonRules>\n</Location>"
                           "<Location><LocName>L2</LocName></Location>"
                           "<Location><LocName>L3</LocName><Projection>p</Projection></Location>"),
            QVariantMap{{"L1", entry(XML_RULES_PREFIX +
                                         "<Rule Type=\"A\">x y</Rule><Rule Type=\"B\"/></Rules>",
                                     false)},
                        {"L2", entry("", true)},
                        {"L3", entry("", true, "p")}}),
        recordingCase("RecordingEmptyText", "", QVariant()),
        recordingCase("RecordingNotXml", "not xml", QVariant()),
        recordingCase("RecordingUnterminated", "<GetRecordingVCARulesRes><Location>", QVariant())),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return info.param.label; });

// Qt writes only whole documents, so the value is written as the only element of an array and the
// brackets are cut off; for a QString this gives its JSON string literal, escapes included.
QByteArray compactByQt(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The reference: what Qt's own round trip makes of {NAME:TEXT}.
std::string byQt(const QString& name, const QByteArray& text) {
    // The text is spliced in raw, so trailing members, garbage or an unclosed container either
    // change which member is read or make the document invalid, which leaves an empty object.
    const QJsonValue value =
        QJsonDocument::fromJson('{' + compactByQt(name) + ':' + text + '}').object().value(name);
    // Undefined covers both a failed parse and an absent member; both print "(invalid)" to match
    // the normaliser's empty optional.
    return value.isUndefined() ? "(invalid)" : compactByQt(value).toStdString();
}

std::string normalised(const QString& name, const QByteArray& text) {
    // Gets the raw name and text and must reach the same value as Qt's round trip without building
    // a document.
    const std::optional<QByteArray> value = JsonNormaliser::memberValue(name, text);
    return value ? value->toStdString() : "(invalid)";
}

// Plain, one the texts use as a key, the empty one, ones to escape, and lone surrogates (no UTF-8
// form); separated by "|".
const QStringList NAMES =
    QStringView(u"v|w||q\"b\\s/%22\u00e9\U0001F600|n\nt\tz\0e|\xdc00|\xd800x"sv)
        .toString()
        .split(u'|');

// nested(3) gives "[[[]]]": depth arrays, each inside the last.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

class JsonNormaliserTest : public testing::TestWithParam<QByteArray> {};

TEST_P(JsonNormaliserTest, WritesWhatQtsRoundTripWritesUnderAnyName) {
    // Each text is tried under all seven names, so the member extracted depends on the name: for
    // "1,\"v\":2" the name "w" must give 1, while "v" must choose between its two members as Qt
    // does.
    for (const QString& name : NAMES)
        EXPECT_EQ(normalised(name, GetParam()), byQt(name, GetParam())) << qPrintable(name);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonNormaliserTest,
    testing::Values(
        // Structure: key order, the last of equal keys, nesting, empty containers.
        R"({"b":1,"a":{"d":[1,{"z":0,"y":1}],"c":null},"b":2})", R"({"a":1,"a":2,"a":3})",
        R"({"a":{"b":1},"a":{"c":2}})", R"([[],{},[{}],""])", R"( { "x" : [ true , false ] } )",
        R"({"b":1,"a":2,"c":3,"a":4,"b":5})", R"({"\u0061":1,"a":2})", R"({"":1,"\u0000":2})",
        // The wrapper: members of the name and others, scalars, trailing garbage, truncation.
        R"(1,"v":2)", R"(1,"w":2)", R"(1,"\u0076":2,"v":3,"w":{"v":4})", R"(1,"":2)",
        R"(1,"q\"b\\s/%22\u00e9\ud83d\ude00":2)", R"(1,"\udc00":2)", R"(1,"\ud800x":2)",
        R"("x","v":{"b":1,"a":2},"u":3)", "true", "null", "\"s\"", R"(1}{"a":2)", "", " ", "{",
        "[1,2", "[1,]", "{\"a\":1,}", "nul", "tru",
        // Numbers as Qt reads and writes them.
        "[0,-0,1,-1,123456789012345678,-123456789012345678]",
        "[1234567890123456789,9223372036854775807,9223372036854775808,-9223372036854775808]",
        "[-9223372036854775809,18446744073709551615,123456789012345678901234567890]",
        "[1.0,1.5,-0.0,0.0,1e2,1E+2,1e-2,0.1,0.0001,1e-7,1e15,1e16,1e21,1.5e300,-1e300]",
        "[9007199254740993,9007199254740993.0,12345678901234567.5,4.9e-324,0e0,-0e0]",
        "[1.7976931348623157e308,2.2250738585072014e-308,123456.789,9.2233720368547758e18]",
        "[1e400]", "[1e-400]", "[1.]", "[01]", "[-]", "[.5]", "[+1]", "[1e]", "[0x10]", "[NaN]",
        "[Infinity]",
        // Strings: escapes in, Qt's escapes out, Unicode kept as UTF-8.
        R"(["\u0000\u001f\u007f\b\f\n\r\t\"\\\/"])",
        "[\"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", R"(["\ud83d\ude00","\u00e9\u20ac"])",
        R"(["\ud800"])", R"(["\udc00x"])", R"(["\a\q"])", "[\"raw\ttab\"]", "[\"line\nbreak\"]",
        "[\"\xc3\"]", "[\"\xed\xa0\x80\"]",
        // Keys beyond the BMP, whose order in Qt depends on how the key was stored.
        "{\"\xef\xbf\xbf\":1,\"\xf0\x90\x80\x80\":2}", R"({"\uffff":1,"\ud800\udc00":2})",
        "{\"\xf0\x90\x80\x80\":1,\"\\uffff\":2}",
        // Invalid literals.
        "[truth]", "[nulll]", "[False]",
        // Both sides of Qt's depth limit, and an embedded NUL.
        nested(500), nested(1022), nested(1023), nested(1024), nested(5000),
        QByteArray("1}\0{\"a\":2", 9)));

// Types and names: blanks, controls, NUL, beyond the BMP, lone surrogates; separated by "|".
TEST(JsonNormaliserTest, RulesTextIsWhatQtWritesForTheSameMap) {
    // The sv literal keeps the embedded NUL, where a plain UTF-16 C string would end, so "\0"
    // survives as a name of length one among the twelve.
    const QStringList names =
        QStringView(u"b|\xffff|\U00010000|a\"q\\\n||\"\\/\b\f\n\r\t\x01\x1f\x7f|\0|"
                    u"\u00e9\u20ac\U0001F600|\xd800x|\xdc00|\xd83d|\xd83d\xd83d\xde00"sv)
            .toString()
            .split(u'|');
    VcaRuleConversion::RulesByType rules;
    QJsonObject expected;
    for (const QString& type : names) {
        QJsonObject ofType;
        for (const QString& name : names) {
            // Each value is the name's UTF-16 length, which Qt writes as a number and the rules
            // get as the same digits; "é€😀" has length 4, since the emoji takes two code units.
            ofType.insert(name, name.size());
            rules[type].insert(name, QByteArray::number(name.size()));
        }
        expected.insert(type, ofType);
    }
    // A type with no rules must still appear, as an empty object.
    rules.insert(QStringLiteral("empty"), {});
    expected.insert(QStringLiteral("empty"), QJsonObject());
    // Compared with Qt's compact UTF-8 output of the same map read back as a QString, so key
    // order, escapes and lone surrogates must come out as Qt writes them.
    EXPECT_EQ(VcaRuleConversion::rulesToJsonText(rules),
              QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)));
}

} // namespace
