// Checked requests end to end: the table of CommandCheckRows.json through the HTTP front to the
// simulated camera and VCA plugin, and quenvar-host request's exit statuses and messages.
#include "CamsimProcess.h"
#include "CommandCheckRows.h"
#include "ServedHost.h"
#include "ToolRun.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

qsizetype linesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

// A passing row is answered and reaches the camera or the VCA plugin; a failing one gets 400
// with its field and reaches neither.
TEST(CatalogueEndToEndTest, OnlyRequestsThatPassReachTheSimulators) {
    const CamsimProcess camera({"--listen", "[::]:0"}); // for ::1 and localhost as well
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    const QTemporaryDir vca;
    ServedHost::InProcess settings;
    settings.vcaDir = vca.path();
    ServedHost serve;
    ASSERT_TRUE(serve.serve(settings));

    for (const CommandCheckRow& row : commandCheckRows(camera.port())) {
        if (row.offline)
            continue;
        SCOPED_TRACE(row.name);
        const qsizetype reached = static_cast<qsizetype>(camera.logLines().size()) +
                                  linesOf(vca.filePath("requests.log"));
        QJsonObject body{{"command", row.command}};
        if (!row.params.isUndefined())
            body.insert("params", row.params);
        const ServedHost::Reply reply =
            serve.post({QJsonDocument(body).toJson(QJsonDocument::Compact)}).first();
        EXPECT_EQ(reply.status, row.field.isEmpty() ? 200 : 400) << reply.body.constData();
        EXPECT_EQ(reply.json()["field"].toString(), row.field);
        EXPECT_EQ(static_cast<qsizetype>(camera.logLines().size()) +
                          linesOf(vca.filePath("requests.log")) >
                      reached,
                  row.field.isEmpty());
    }
}

struct ExitCase {
    const char* name;
    // The arguments of quenvar-host request, separated by blanks; CAMERA stands for the camera's
    // address fields, "host":"127.0.0.1","port":N, of the simulated camera, of a closed port
    // (CLOSED) or of one that never answers (SILENT).
    const char* line;
    int status;
    const char* output;  // standard output, without its line break
    const char* errors;  // what standard error holds, at least one line; nothing for none
    bool toFile = false; // KALBLOG_FILE set
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class RequestExitTest : public ::testing::TestWithParam<ExitCase> {};

// The log's failure lines reach standard error once, also while the log goes to a file.
TEST_P(RequestExitTest, ExitsWithTheAnswersStatusAndShowsItsFailures) {
    const ExitCase& c = GetParam();
    const CamsimProcess camera;
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    quint16 closed = 0;
    {
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
        closed = gone.serverPort();
    }
    const QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (c.toFile)
        environment.insert("KALBLOG_FILE", folder.filePath("log"));
    const auto address = [](quint16 port) {
        return QStringLiteral(R"("host":"127.0.0.1","port":%1)").arg(port);
    };
    const QString line = QString(c.line)
                             .replace("CAMERA", address(camera.port()))
                             .replace("CLOSED", address(closed))
                             .replace("SILENT", address(silent.serverPort()));

    const ToolRun result = ToolRun::of("quenvar-host", line.split(' '), environment);
    EXPECT_EQ(result.exitCode, c.status) << qPrintable(result.errors);
    EXPECT_EQ(result.output.toStdString(), c.output + std::string(*c.output ? "\n" : ""));
    if (!c.errors)
        return;
    if (*c.errors) {
        EXPECT_EQ(result.errors.count(c.errors), 1) << qPrintable(result.errors);
        EXPECT_EQ(result.errors.count('\n'), 1) << qPrintable(result.errors);
    } else {
        EXPECT_EQ(result.errors.toStdString(), "");
    }
    if (c.toFile) {
        EXPECT_EQ(linesOf(folder.filePath("log")), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RequestExitTest,
    ::testing::Values(
        ExitCase{"Succeeded", "request stopPTZMovement {CAMERA}", 0,
                 R"({"code":"0","handled":true,"message":"","payload":null})", ""},
        ExitCase{"Failed", "request stopPTZMovement {CLOSED}", 4,
                 R"({"code":"-1","handled":true,"message":"","payload":null})",
                 "[Wendrel] L2 platform/http/WendrelWorker.cpp:"},
        ExitCase{"FailedLoggingToAFile", "request stopPTZMovement {CLOSED}", 4,
                 R"({"code":"-1","handled":true,"message":"","payload":null})",
                 "[Wendrel] L2 platform/http/WendrelWorker.cpp:", true},
        ExitCase{"FailsTheCheck", R"(request stopPTZMovement {"host":"127.0.0.1"})", 2, "",
                 "quenvar-host: params.port: expected an integer from 1 to 65535, got nothing"},
        // What the check refuses, sent as it is: the plugin reads the text as false.
        ExitCase{"Unchecked", R"(request --no-check stopPTZMovement {CAMERA,"useSSL":"false"})", 0,
                 R"({"code":"0","handled":true,"message":"","payload":null})", ""},
        ExitCase{"NotAnswered", "request --timeout-ms 200 stopPTZMovement {SILENT}", 3,
                 R"({"answered":false})", nullptr}),
    [](const auto& info) { return info.param.name; });

} // namespace
