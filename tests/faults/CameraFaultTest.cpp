// Every camera command against a camera that fails in each way a transport can, through the
// plugin in this process: each is answered once, with the failure result, promptly or at the
// camera deadline (shortened here). Through quenvar-host only for what it adds: JSON answers,
// traces and Qt's network messages, none giving the password away, and a clean exit.
#include "AnswerLedger.h"
#include "CamsimProcess.h"
#include "FakeFrameworkTools.h"
#include "PluginCommands.h"
#include "PluginQuenvar.h"
#include "ServedHost.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

// The plugin's camera deadline in this test, and how soon any other failure must be answered.
const int DEADLINE_MS = 500;
const int PROMPT_MS = 5000;
const QString SECRET = QStringLiteral("Pw-7hQ2zX:secret");

// Refusing and Garbled cameras are played by this process; Tls is the simulator with a
// self-signed certificate.
enum class Camera { Simulated, Refusing, Garbled, Tls };

struct FaultCase {
    const char* name;
    Camera camera;
    const char* camsimArguments = "";
    bool waitsForDeadline = false;
    bool throughHost = false;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class CameraFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    // Starts the failing camera and returns its port, 0 when it did not come up.
    quint16 startCamera(Camera camera, QStringList arguments) {
        if (camera == Camera::Refusing || camera == Camera::Garbled) {
            server.listen(QHostAddress::LocalHost, 0);
            const quint16 port = server.serverPort();
            if (camera == Camera::Refusing)
                server.close();
            // Bytes that are no HTTP at all, then hang up.
            QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
                while (QTcpSocket* socket = server.nextPendingConnection()) {
                    socket->write("\x16\x03 no status line\r\n\x01\x02\r\n\r\n");
                    socket->disconnectFromHost();
                }
            });
            return port;
        }
        if (camera == Camera::Tls) {
            const QString cert = certificates.filePath("cert.pem");
            const QString key = certificates.filePath("key.pem");
            if (QProcess::execute("openssl",
                                  {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                   "-keyout", key, "-out", cert}) != 0)
                return 0;
            arguments << "--tls-cert" << cert << "--tls-key" << key;
        }
        // Faults come after authentication, so most cases take the password.
        camsim = std::make_unique<CamsimProcess>(
            QStringList{"--auth", "digest", "--user", "admin", "--pass", SECRET} + arguments);
        return camsim->port();
    }

    QTcpServer server;
    QTemporaryDir certificates;
    std::unique_ptr<CamsimProcess> camsim;
};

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
    const quint16 port =
        startCamera(c.camera, QString(c.camsimArguments).split(' ', Qt::SkipEmptyParts));
    ASSERT_NE(port, 0);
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
        const QVariantMap params = command.to(port, SECRET, c.camera == Camera::Tls);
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
    for (const std::string& line : camsim ? camsim->logLines() : std::vector<std::string>())
        everything += QString::fromStdString(line);
    for (const QString& form : {SECRET, QString::fromLatin1(QUrl::toPercentEncoding(SECRET)),
                                QString::fromLatin1(("admin:" + SECRET).toUtf8().toBase64())})
        EXPECT_FALSE(everything.contains(form)) << qPrintable(form);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CameraFaultTest,
    ::testing::Values(
        FaultCase{"ConnectionRefused", Camera::Refusing},
        FaultCase{"ResetMidAnswer", Camera::Simulated, "--fault close"},
        FaultCase{"NoAnswerUntilTheDeadline", Camera::Simulated,
                  "--fault delay --fault-delay-ms 30000", true},
        FaultCase{"WrongCredentials", Camera::Simulated, "--pass the-right-one"},
        // Through the host too: the password goes on the wire, in Basic form.
        FaultCase{"WrongBasicCredentials", Camera::Simulated, "--auth basic --pass x", false, true},
        FaultCase{"NotFound", Camera::Simulated, "--fault status --fault-status 404"},
        FaultCase{"ServerError", Camera::Simulated, "--fault status --fault-status 500"},
        FaultCase{"MalformedAnswer", Camera::Garbled},
        FaultCase{"OversizedAnswer", Camera::Simulated, "--fault oversize"},
        FaultCase{"UntrustedCertificate", Camera::Tls}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });
