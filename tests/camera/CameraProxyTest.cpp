#include "camera/CameraProxy.h"

#include "AllocationFault.h"
#include "AnswerLedger.h"
#include "AnsweringHttpClient.h"
#include "FakeFrameworkTools.h"
#include "PluginQuenvar.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

enum class Operation { GetIdle, SetIdle, GetTracking, SetTracking, Stop, Zoom, Goto, Presets };

// With the result's types, so that a number where text belongs shows up.
std::string outcome(bool success, const QVariant& result = QVariant()) {
    QString text;
    QDebug(&text).nospace() << success << ' ' << result;
    return text.toStdString();
}

// Each call of the completion callback, in order.
using Outcomes = std::vector<std::string>;

std::shared_ptr<Outcomes> start(Operation operation, ICameraProxy& proxy,
                                const QVariantMap& params) {
    auto completion = std::make_shared<Outcomes>();
    // Fits every completion callback: the flag, then nothing, a map, a variant or a list.
    const auto record = [completion](bool ok, const auto&... result) {
        completion->push_back(outcome(ok, QVariant(result...)));
    };
    const std::function<void()> operations[] = {
        [&] { proxy.getPTZIdleAction(params, record); },
        [&] { proxy.setPTZIdleAction(params, record); },
        [&] { proxy.getPTZTrackingType(params, record); },
        [&] { proxy.setPTZTrackingType(params, record); },
        [&] { proxy.stopPTZMovement(params, record); },
        [&] { proxy.areaZoom(params, record); },
        [&] { proxy.gotoSmartTrackingAdvPreset(params, record); },
        [&] { proxy.getSmartTrackingAdvPresetList(params, record); },
    };
    operations[static_cast<int>(operation)]();
    return completion;
}

const QString CAMCTRL = QStringLiteral("/cgi-bin/camctrl/camctrl.cgi");
const QString SETPARAM = QStringLiteral("/cgi-bin/admin/setparam.cgi");
const QString STOP = CAMCTRL + "?vx=0&vy=0&vs=0&zoom=stop&zs=0&auto=stop";
const QByteArray RATIO_ANSWER = "zoom=2\nmaxratio=20\n";
const QByteArray IDLE_ANSWER = "camctrl_c0_idleaction_enable='1'\n"
                               "camctrl_c0_idleaction_type='objtrack'\n"
                               "camctrl_c0_idleaction_interval='30'\n";

QVariantMap cameraParams(const QVariantMap& extra = QVariantMap()) {
    QVariantMap params{{"host", "10.1.2.3"}, {"port", 8443},         {"useSSL", true},
                       {"user", "admin"},    {"pass", "s3cret&x=1"}, {"nodeID", "node-7"}};
    params.insert(extra);
    return params;
}

// How cameraParams() reach the client: the port narrowed, and whole among the options. Only the
// POSTs set values and are idempotent.
QString camera(qint64 port = 8443, bool idempotent = false) {
    return QStringLiteral(
               "10.1.2.3:%1 https admin:s3cret&x=1 10000%2 max-body 1048576 caller-port %3")
        .arg(static_cast<quint16>(port))
        .arg(idempotent ? " idempotent" : "")
        .arg(port);
}

std::string get(const QString& path, const QString& connection = camera()) {
    return ("GET " + path + ' ' + connection + '\n').toStdString();
}

std::string post(const QString& path, const QString& body,
                 const QString& connection = camera(8443, true)) {
    return ("POST " + path + " application/x-www-form-urlencoded " + body + ' ' + connection + '\n')
        .toStdString();
}

QString idleForm(const QString& enabled, const QString& interval) {
    return "camctrl_c0_idleaction_enable=" + enabled +
           "&camctrl_c0_idleaction_type=objtrack&camctrl_c0_idleaction_interval=" + interval;
}

QByteArray idleAnswer(const QByteArray& from, const QByteArray& to) {
    return QByteArray(IDLE_ANSWER).replace(from, to);
}

QVariantMap tracking(const char* type) {
    return {{"type", QString::fromUtf8(type)}, {"nodeID", "node-7"}};
}

const std::string GET_IDLE = get("/cgi-bin/admin/getparam.cgi?camctrl");
const std::string GET_TRACKING = get(CAMCTRL + "?ptztrack=getCurrentType");
const std::string GET_PRESETS = get("/VCA/PTZAdv/PresetWithRule");
const std::string GOTO = get(CAMCTRL + "?ptztrack=track&name=");

QVariantMap by(const QVariant& factor) {
    return cameraParams({{"zoomRatio", factor}});
}

std::string zoom(const QString& setRatio) {
    return get(CAMCTRL + "?getratio&getmaxratio") +
           get(CAMCTRL + "?x=0&y=0&videosize=x&resolution=x&stretch=1") +
           get(CAMCTRL + "?setptmode=nonblock&setratio=" + setRatio);
}

struct Row {
    const char* name;
    Operation operation;
    QVariantMap params;
    std::string calls;      // one line each
    QByteArray answer = {}; // to the first request; any later one succeeds with an empty body
    QVariant result = {};
    QNetworkReply::NetworkError outcome = QNetworkReply::NoError; // of the first request
};

const Row ROWS[] = {
    {"StopWithoutConnectionParameters", Operation::Stop, QVariantMap(),
     get(STOP, ":0 http : 10000 max-body 1048576 caller-port 0")},
    {"PortAsText", Operation::SetTracking, cameraParams({{"port", "8080"}}),
     post(CAMCTRL, "ptztrack=setAutoTracking", camera(8080, true))},
    {"PortHighest", Operation::Stop, cameraParams({{"port", 65535}}), get(STOP, camera(65535))},
    // The client refuses a port outside 0..65535 by the caller's own number.
    {"PortNegative", Operation::Stop, cameraParams({{"port", "-1"}}), get(STOP, camera(-1))},
    {"PortBeyond16Bits", Operation::Stop, cameraParams({{"port", 65536 + 80}}),
     get(STOP, camera(65536 + 80))},
    {"PortBeyond64Bits", Operation::Stop, cameraParams({{"port", "18446744073709551615"}}),
     get(STOP, camera(std::numeric_limits<qint64>::max()))},
    {"GetIdleAction", Operation::GetIdle, cameraParams(), GET_IDLE, "", QVariantMap()},
    {"SetIdleAction", Operation::SetIdle, cameraParams({{"enabled", "1"}, {"interval", 60}}),
     post(SETPARAM, idleForm("1", "60"))},
    {"SetIdleActionWithoutValues", Operation::SetIdle, cameraParams(),
     post(SETPARAM, idleForm("", ""))},
    // Latin-1 bytes, each percent-encoded, and a question mark for each UTF-16 unit beyond; a
    // valid escape goes as it is.
    {"SetIdleActionLatin1Values", Operation::SetIdle,
     cameraParams({{"enabled", QString::fromUtf16(u"\u00e9&x=1")},
                   {"interval", QString::fromUtf16(u"6\u00ff0%41")}}),
     post(SETPARAM, idleForm("%E9%26x%3D1", "6%FF0%41"))},
    {"SetIdleActionBeyondLatin1", Operation::SetIdle,
     cameraParams({{"enabled", QString::fromUtf16(u"\u20ac")},
                   {"interval", QString::fromUtf16(u"\U0001F600")}}),
     post(SETPARAM, idleForm("%3F", "%3F%3F"))},
    {"GetTrackingType", Operation::GetTracking, cameraParams(), GET_TRACKING, "",
     tracking("autotracking")},
    {"SetTrackingIsCaseSensitive", Operation::SetTracking,
     cameraParams({{"type", "SmartTracking"}}), post(CAMCTRL, "ptztrack=setAutoTracking")},
    {"SetTrackingWithoutType", Operation::SetTracking, cameraParams(),
     post(CAMCTRL, "ptztrack=setAutoTracking")},
    {"GetPresetList", Operation::Presets, cameraParams(), GET_PRESETS, "", QStringList()},
    {"GotoPresetKeepsValidEscapes", Operation::Goto, cameraParams({{"presetName", "My%20Preset"}}),
     get(CAMCTRL + "?ptztrack=track&name=My%20Preset"), "", QString()},
    // What would split the query or is no URL text: & = # + ?, blanks, control characters,
    // bytes beyond ASCII (UTF-8 here) and a % that starts no escape.
    {"GotoPresetEncodesWhatWouldSplitIt", Operation::Goto,
     cameraParams({{"presetName", QString::fromUtf16(u"a&b=c#d+e?f g\th%i%4\u00e9/;")}}),
     get(CAMCTRL + "?ptztrack=track&name=a%26b%3Dc%23d%2Be%3Ff%20g%09h%25i%254%C3%A9/;"), "",
     QString()},
    {"AreaZoomSizes", Operation::Zoom,
     cameraParams({{"zoomCenterX", 320},
                   {"zoomCenterY", -240},
                   {"viewCellWidth", "640%20"},
                   {"viewCellHeight", "4&8 0%"},
                   {"resolutionWidth", 1920},
                   {"resolutionHeight", "1080%x"}}),
     get(CAMCTRL + "?getratio&getmaxratio") +
         get(CAMCTRL +
             "?x=320&y=-240&videosize=640%20x4%268%200%25&resolution=1920x1080%25x&stretch=1") +
         get(CAMCTRL + "?setptmode=nonblock&setratio=0")},

    {"IdleOtherTypeReadsAsDisabled", Operation::GetIdle, cameraParams(), GET_IDLE,
     idleAnswer("'objtrack'", "'x'"), QVariantMap{{"enabled", "0"}, {"interval", "30"}}},
    {"IdleTwoDigitFlagIsIgnored", Operation::GetIdle, cameraParams(), GET_IDLE,
     idleAnswer("enable='1'", "enable='12'"), QVariantMap{{"interval", "30"}}},
    {"IdleEmptyIntervalIsIgnored", Operation::GetIdle, cameraParams(), GET_IDLE,
     idleAnswer("'30'", "''"), QVariantMap{{"enabled", "1"}}},
    {"IdleTypeWithoutFlag", Operation::GetIdle, cameraParams(), GET_IDLE,
     idleAnswer("camctrl_c0_idleaction_enable='1'\n", ""), QVariantMap{{"interval", "30"}}},
    {"IdleFailureStillParsed", Operation::GetIdle, cameraParams(), GET_IDLE, IDLE_ANSWER,
     QVariantMap{{"enabled", "1"}, {"interval", "30"}}, QNetworkReply::ContentAccessDenied},
    {"TrackingKeepsAllAfterTheFirstEquals", Operation::GetTracking, cameraParams(), GET_TRACKING,
     "a=b=c \t", tracking("b=c")},
    {"TrackingBlankAfterEquals", Operation::GetTracking, cameraParams(), GET_TRACKING, "type= \n",
     tracking("")},
    {"TrackingFailureStillParsed", Operation::GetTracking, cameraParams(), GET_TRACKING,
     "type=smarttracking", tracking("smarttracking"), QNetworkReply::TimeoutError},
    {"PresetsWithARuleInOrder", Operation::Presets, cameraParams(), GET_PRESETS,
     R"({"Other":1,"PresetInfo":[{"Name":"A","HasRule":true},{"Name":"B","HasRule":false},
        {"Name":"C","HasRule":1},{"Name":"D","HasRule":"1"},{"Name":"E","HasRule":"0"},
        {"Name":"F","HasRule":0},{"Name":"G"},{"Name":"H","HasRule":"false"},
        {"Name":"Y","HasRule":"yes"},{"Name":7,"HasRule":true},{"Name":"A","HasRule":true}]})",
     QStringList{"A", "C", "D", "Y", "7", "A"}},
    {"PresetWithoutName", Operation::Presets, cameraParams(), GET_PRESETS,
     R"({"PresetInfo":[{"HasRule":true}]})", QStringList{""}},
    {"PresetsNotJson", Operation::Presets, cameraParams(), GET_PRESETS, "<html>PresetInfo</html>",
     QStringList()},
    {"PresetsFailureIgnoresTheBody", Operation::Presets, cameraParams(), GET_PRESETS,
     R"({"PresetInfo":[{"Name":"A","HasRule":true}]})", QStringList(),
     QNetworkReply::AuthenticationRequiredError},
    {"GotoPresetAnswerText", Operation::Goto, cameraParams(), GOTO, "OK caf\xc3\xa9\n",
     QString::fromUtf16(u"OK caf\u00e9\n")},
    {"GotoPresetFailureText", Operation::Goto, cameraParams(), GOTO, "no such preset",
     QStringLiteral("no such preset"), QNetworkReply::ContentNotFoundError},

    {"RoundsUpToTenths", Operation::Zoom, by(2.34), zoom("2.4"), "zoom=1\nmaxratio=20"},
    {"ProductJustAboveTenthsRoundsUp", Operation::Zoom, by(1.6), zoom("2.5"),
     "zoom=1.5\nmaxratio=20"},
    {"WithinOneOfMaximumBecomesMaximum", Operation::Zoom, by(1.95), zoom("20"),
     "zoom=10\nmaxratio=20"},
    {"ExactlyOneBelowMaximumIsKept", Operation::Zoom, by(18.5), zoom("18.5"),
     "zoom=1\nmaxratio=19.5"},
    {"MissingMaximumHoldsAtOne", Operation::Zoom, by(1.5), zoom("1"), "zoom=2"},
    {"MissingFactorGivesZero", Operation::Zoom, by(QVariant()), zoom("0"), RATIO_ANSWER},
    {"SixSignificantDigits", Operation::Zoom, by(123456.7), zoom("123457"),
     "zoom=1\nmaxratio=1000000"},
};

TEST(CameraProxyTest, SendsExactlyTheRequestsDescribedAndDeliversWhatTheAnswersHold) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.name);
        const auto client = std::make_shared<AnsweringHttpClient>();
        // Through a copy released at once, with the caller's map emptied: what the later steps
        // need travels with them, through the same client.
        auto copy = std::make_unique<CameraProxy>(CameraProxy(PluginQuenvarSettings(), client));
        QVariantMap params = row.params;
        const auto completion = start(row.operation, *copy, params);
        copy.reset();
        params.clear();
        EXPECT_EQ(*completion, Outcomes());
        client->answer(0, row.outcome, row.answer);
        client->answerAll(QNetworkReply::NoError);

        std::string calls;
        for (const std::string& call : client->takeCalls())
            calls += call + '\n';
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(*completion,
                  Outcomes{outcome(row.outcome == QNetworkReply::NoError, row.result)});
    }
}

// What each operation delivers when a request fails with an empty body.
const std::pair<Operation, QVariant> FAILURE_ROWS[] = {
    {Operation::GetIdle, QVariantMap()},
    {Operation::SetIdle, QVariant()},
    {Operation::GetTracking, tracking("autotracking")},
    {Operation::SetTracking, QVariant()},
    {Operation::Stop, QVariant()},
    {Operation::Zoom, QVariant()},
    {Operation::Goto, QString()},
    {Operation::Presets, QStringList()},
};

TEST(CameraProxyTest, FailsOnceAtAnyStep) {
    for (const auto& [operation, result] : FAILURE_ROWS) {
        const std::size_t steps = operation == Operation::Zoom ? 3 : 1;
        for (std::size_t failing = 0; failing < steps; ++failing) {
            SCOPED_TRACE(testing::Message()
                         << "operation " << int(operation) << " step " << failing);
            const auto client = std::make_shared<AnsweringHttpClient>();
            CameraProxy proxy(PluginQuenvarSettings(), client);
            const auto completion = start(operation, proxy, cameraParams());
            for (std::size_t step = 0; step < failing; ++step)
                client->answer(step, QNetworkReply::NoError, RATIO_ANSWER);
            client->answer(failing, QNetworkReply::TimeoutError);

            EXPECT_EQ(client->takeCalls().size(), failing + 1);
            EXPECT_EQ(*completion, Outcomes{outcome(false, result)});
        }
    }
}

// Every allocation in a camera reply handler failing in turn: each request is answered once, "-1"
// when the failure came first, and nothing reaches the HTTP client.
TEST(CameraReplyFaultTest, ThrowingReplyHandlersAnswerOnce) {
    const auto client = std::make_shared<AnsweringHttpClient>();
    FakeFrameworkTools tools;
    PluginQuenvar plugin(PluginQuenvarSettings(), client);
    ASSERT_TRUE(plugin.InitialPluginBase(&tools));
    for (const char* command :
         {"retrievePTZIdleAction", "setPTZIdleAction", "retrievePTZTrackingType",
          "setPTZTrackingType", "stopPTZMovement", "areaZoom", "gotoSmartTrackingAdvPreset",
          "getSmartTrackingAdvPresetList"}) {
        for (int count = 0, failed = true; failed; ++count) {
            AnswerLedger answers;
            plugin.Request(command, cameraParams(), RequestSenderInfo{}, answers.callback());
            AllocationFault::failAfter(count);
            EXPECT_NO_THROW(client->answerAll(QNetworkReply::NoError, RATIO_ANSWER));
            failed = AllocationFault::happened();
            AllocationFault::disarm();
            ASSERT_EQ(answers.calls(), 1) << command << ' ' << count;
            EXPECT_EQ(answers.answers().at(0).code, failed ? "-1" : "0") << command;
        }
    }
}

} // namespace
