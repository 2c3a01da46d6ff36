// Every camera command against a failing camera, through the plugin in this process: each is
// answered once, with its failure result, promptly or at the camera deadline (shortened here).
// Which transport faults make a request fail is the HTTP client's own matter, tested with it in
// tests/http; here one prompt failure stands for them all. Through quenvar-host only for what it
// adds: JSON answers, traces and Qt's network messages, none giving the password away, and a
// clean exit.
#include "AnswerLedger.h"
#include "CamsimProcess.h"
#include "FakeFrameworkTools.h"
#include "PluginCommands.h"
#include "PluginQuenvar.h"
#include "ServedHost.h"

#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The plugin's camera deadline in this test, and how soon any other failure must be answered.
const int DEADLINE_MS = 500;
const int PROMPT_MS = 5000;
const QString SECRET = QStringLiteral("Pw-7hQ2zX:secret");

struct FaultCase {
    const char* name;
    const char* camsimArguments;
    bool waitsForDeadline = false;
    bool throughHost = false;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class CameraFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The answer every command must get, as JSON; an undefined payload stands for any text.
void expectFailure(const CameraCommand& command, const QJsonObject& answer) {
    const QJsonValue payload = answer.value("payload");
    const QJsonObject expected{
        {"handled", true},
        {"code", "-1"},
        {"message", ""},
        {"payload", command.failurePayload.isUndefined() && payload.isString()
                        ? payload
                        : command.failurePayload}};
    EXPECT_EQ(answer, expected) << command.name;
}

} // namespace

TEST_P(CameraFaultTest, EveryCommandIsAnsweredOnceWithTheFailureResult) {
    const FaultCase& c = GetParam();
    // Faults come after authentication, so the password goes to the camera.
    const CamsimProcess camsim(
        QStringList{"--auth", "digest", "--user", "admin", "--pass", SECRET} +
        QString(c.camsimArguments).split(' ', Qt::SkipEmptyParts));
    const quint16 port = camsim.port();
    ASSERT_NE(port, 0) << qPrintable(camsim.error());
    ServedHost host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_LOGGING_RULES", "qt.network.*=true");
    ASSERT_TRUE(!c.throughHost || host.serve({"--verbose"}, ServedHost::TOKEN, environment));
    FakeFrameworkTools tools;
    PluginQuenvarSettings settings;
    settings.cameraTimeout = std::chrono::milliseconds(DEADLINE_MS);
    auto plugin = std::make_unique<PluginQuenvar>(settings);
    ASSERT_TRUE(plugin->InitialPluginBase(&tools));
    AnswerLedger ledger;
    QList<ServedHost::Reply> replies;
    for (const CameraCommand& command : cameraCommands()) {
        const QVariantMap params = command.to(port, SECRET);
        plugin->Request(command.name, params, RequestSenderInfo(), ledger.callback());
        // One at a time, or the camera's short listen queue drops connections; the ones that
        // wait for the deadline wait together.
        ASSERT_TRUE(c.waitsForDeadline || ledger.waitForAll(PROMPT_MS));
        if (c.throughHost)
            replies.append(host.post({ServedHost::request(command.name, params)}).first());
    }
    ASSERT_TRUE(ledger.waitForAll(DEADLINE_MS + PROMPT_MS));
    plugin.reset();

    QString everything;
    for (int i = 0; i < static_cast<int>(cameraCommands().size()); ++i) {
        const AnswerLedger::Entry answer = ledger.entry(i);
        EXPECT_EQ(answer.calls, 1);
        expectFailure(cameraCommands().at(i), answer.first.json());
        EXPECT_LT(answer.elapsedMs, (c.waitsForDeadline ? DEADLINE_MS : 0) + PROMPT_MS);
        // Coarse timers may fire a little early.
        EXPECT_GE(answer.elapsedMs, c.waitsForDeadline ? DEADLINE_MS * 9 / 10 : 0);
        everything += QJsonDocument(answer.first.json()).toJson();
    }
    for (int i = 0; i < static_cast<int>(replies.size()); ++i) {
        EXPECT_EQ(replies.at(i).status, 200);
        expectFailure(cameraCommands().at(i), replies.at(i).json());
        everything += replies.at(i).body;
    }
    if (c.throughHost) {
        EXPECT_EQ(host.stop(), 0) << qPrintable(host.errorOutput());
        // The traces did run.
        EXPECT_TRUE(host.errorOutput().contains("PluginQuenvar::Request"));
        everything += host.errorOutput();
    }
    for (const std::string& line : camsim.logLines())
        everything += QString::fromStdString(line);
    for (const QString& form : {SECRET, QString::fromLatin1(QUrl::toPercentEncoding(SECRET)),
                                QString::fromLatin1(("admin:" + SECRET).toUtf8().toBase64())})
        EXPECT_FALSE(everything.contains(form)) << qPrintable(form);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CameraFaultTest,
    ::testing::Values(FaultCase{"ServerError", "--fault status --fault-status 500"},
                      FaultCase{"NoAnswerUntilTheDeadline", "--fault delay --fault-delay-ms 30000",
                                true},
                      // Through the host too: the password goes on the wire, in Basic form.
                      FaultCase{"WrongBasicCredentials", "--auth basic --pass x", false, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });
