#include "BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    int exitCode = -1;
    QString output; // standard error without the logging library's time stamps
};

// The module's log lines are read in a child process: the logging library reads its set-up when
// the plugin module loads.
ProbeRun runProbe(const char* level, const QStringList& arguments,
                  const QString& program = BuildPaths::bin(QStringLiteral("log-probe")),
                  const QString& logFile = QString()) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KALBLOG_LEVEL"), QString::fromLatin1(level));
    environment.insert(QStringLiteral("KALBLOG_FILE"), logFile);
    probe.setProcessEnvironment(environment);
    probe.start(program, arguments);
    ProbeRun run;
    if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit)
        run.exitCode = probe.exitCode();
    run.output =
        QString::fromLocal8Bit(probe.readAllStandardError())
            .remove(QRegularExpression(R"(^\S+ \S+ (?=\[))", QRegularExpression::MultilineOption));
    return run;
}

// Exactly these lines; %L stands for any line number, %* for any text.
void expectLines(const ProbeRun& run, const QStringList& lines) {
    EXPECT_EQ(run.exitCode, 0);
    QString pattern = QRegularExpression::escape(lines.join('\n') + '\n');
    pattern.replace(QStringLiteral("\\%L"), QStringLiteral("\\d+"));
    pattern.replace(QStringLiteral("\\%\\*"), QStringLiteral(".*"));
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                    .match(run.output)
                    .hasMatch())
        << qPrintable(run.output);
}

// What "log-probe failures" prints at level 2: only the failed rule and preset commands log, with
// the camera's host and answer (escaped and cut), and a request whose operation threw, with the
// command.
QStringList failureLines() {
    const QString rules = QStringLiteral("[Quenvar] L2 src/QUILImplementation/VcaRuleRetriever:");
    const QString preset = QStringLiteral("[Quenvar] L2 src/PluginQuenvar:%L ");
    return {rules + "%L getLiveVcaRule, getLiveVcaRule failed, 80000404",
            "answer 1 -1",
            rules + "195 queryRecordingVCARuleCB, queryRecordingVCARuleCB failed, 80000001",
            "answer 1 -1",
            rules + "204 queryRecordingVCARuleCB, parse message failed, not xml",
            "answer 1 -1",
            preset +
                "Go to SmartTrackingAdv preset failed,  ip: 10.0.0.7, response: no such preset",
            "answer 1 -1",
            preset + "get SmartTrackingAdv preset list failed, ip: cam.local, response: Gate,Door",
            "answer 1 -1",
            "answer 1 0",
            "answer 1 0",
            "answer 1 -1",
            preset +
                "Go to SmartTrackingAdv preset failed,  ip: 10.0.0.8, response: busy\\r\\n"
                "[Quenvar] L2 forged" +
                QString(226, 'x') + "...",
            "answer 1 -1",
            preset + "PluginQuenvar::Request, areaZoom failed, camera gone",
            "answer 1 -1"};
}

TEST(LogTest, TracesAtLevelFive) {
    const QString trace = QStringLiteral("[Quenvar] L5 src/PluginQuenvar:");
    expectLines(runProbe("5", {}), {trace + "%L PluginQuenvar::InitialPluginBase, Enter",
                                    trace + "0 PluginQuenvar::InitialPluginBase, Leave",
                                    trace + "%L PluginQuenvar::~PluginQuenvar, Enter",
                                    trace + "0 PluginQuenvar::~PluginQuenvar, Leave"});
}

TEST(LogTest, FailuresAtLevelTwo) {
    expectLines(runProbe("2", {"failures"}), failureLines());
}

bool copyInto(const QString& source, const QString& folder) {
    QDir().mkpath(folder);
    return QFile::copy(source, folder + QLatin1Char('/') + QFileInfo(source).fileName());
}

// A set-up the logging cannot follow is reported once on standard error, before everything else,
// and the failures are logged there.
struct LogSettingRow {
    const char* name;
    const char* level;
    bool libraryMissing;
    bool unopenableFile;
    const char* report;
};

class LogSettingTest : public testing::TestWithParam<LogSettingRow> {};

TEST_P(LogSettingTest, ReportedOnceThenLoggedToStandardError) {
    const LogSettingRow& row = GetParam();
    QTemporaryDir tree;
    QString probe = BuildPaths::bin(QStringLiteral("log-probe"));
    if (row.libraryMissing) {
        // A copy of the build without the logging library.
        const QString bin = tree.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(copyInto(probe, bin));
        for (const QString& name : QDir(BuildPaths::lib()).entryList({"*.so*"}, QDir::Files))
            ASSERT_TRUE(name.contains(QStringLiteral("KalbLogUtl")) ||
                        copyInto(BuildPaths::lib() + '/' + name, tree.filePath("lib")));
        ASSERT_TRUE(copyInto(BuildPaths::plugins() + QStringLiteral("/libPluginQuenvar.so"),
                             tree.filePath(QStringLiteral("plugins"))));
        probe = bin + QStringLiteral("/log-probe");
    }
    const QString logFile =
        row.unopenableFile ? tree.filePath(QStringLiteral("no-such-folder/log.txt")) : QString();
    expectLines(runProbe(row.level, {"failures"}, probe, logFile),
                QStringList{QString::fromLatin1(row.report)} + failureLines());
}

INSTANTIATE_TEST_SUITE_P(
    LogTest, LogSettingTest,
    testing::Values(
        LogSettingRow{"LibraryMissing", "2", true, false,
                      "[Quenvar] L2 platform/log/KalbLogClient.cpp:%L the logging library is not "
                      "loaded, logging to standard error at level 2: %*libKalbLogUtl.so: cannot "
                      "open shared object file: No such file or directory"},
        LogSettingRow{"LibraryMissingLevelNotANumber", "two", true, false,
                      "[Quenvar] L2 platform/log/KalbLogClient.cpp:%L the logging library is not "
                      "loaded, logging to standard error at level 2: %*; KALBLOG_LEVEL \"two\" "
                      "is not a number; the level is 2"},
        LogSettingRow{"FileCannotBeOpened", "2", false, true,
                      "[KalbLogUtl] L2 platform/log/KalbLogUtl.cpp:%L KALBLOG_FILE \"%*/"
                      "no-such-folder/log.txt\" cannot be opened: No such file or directory; "
                      "logging to standard error"},
        LogSettingRow{"LevelNotANumber", "2x", false, false,
                      "[KalbLogUtl] L2 platform/log/KalbLogUtl.cpp:%L KALBLOG_LEVEL \"2x\" is not "
                      "a number; the level is 2"}),
    [](const testing::TestParamInfo<LogSettingRow>& info) { return info.param.name; });

} // namespace
