#include "BuildPaths.h"
#include "TestFiles.h"
#include "ToolRun.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What "log-probe failures" prints at level 2.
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

struct LogRow {
    const char* name;
    const char* level;
    bool failures;
    bool libraryMissing = false;
    bool unopenableFile = false;
    const char* report = nullptr;
};

class LogTest : public testing::TestWithParam<LogRow> {};

TEST_P(LogTest, LogsItsLinesAndReportsASetUpItCannotFollow) {
    const LogRow& row = GetParam();
    QTemporaryDir tree;
    QString probe = BuildPaths::bin(QStringLiteral("log-probe"));
    if (row.libraryMissing) {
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
    const QString trace = QStringLiteral("[Quenvar] L5 src/PluginQuenvar:");
    QStringList lines = row.failures
                            ? failureLines()
                            : QStringList{trace + "%L PluginQuenvar::InitialPluginBase, Enter",
                                          trace + "0 PluginQuenvar::InitialPluginBase, Leave",
                                          trace + "%L PluginQuenvar::~PluginQuenvar, Enter",
                                          trace + "0 PluginQuenvar::~PluginQuenvar, Leave"};
    if (row.report)
        lines.prepend(QString::fromLatin1(row.report));
    // In a child process, as the logging library reads its set-up when the module loads. Standard
    // error holds exactly these lines, time stamps cut; %L is any line number, %* any text.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KALBLOG_LEVEL"), QString::fromLatin1(row.level));
    environment.insert(QStringLiteral("KALBLOG_FILE"), logFile);
    const ToolRun run =
        ToolRun::of(probe, row.failures ? QStringList{"failures"} : QStringList(), environment);
    EXPECT_EQ(run.exitCode, 0);
    const QString output =
        QString(run.errors)
            .remove(QRegularExpression(R"(^\S+ \S+ (?=\[))", QRegularExpression::MultilineOption));
    QString pattern = QRegularExpression::escape(lines.join('\n') + '\n');
    pattern.replace(QStringLiteral("\\%L"), QStringLiteral("\\d+"));
    pattern.replace(QStringLiteral("\\%\\*"), QStringLiteral(".*"));
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(output).hasMatch())
        << qPrintable(output);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LogTest,
    testing::Values(
        LogRow{"TracesAtLevelFive", "5", false}, LogRow{"FailuresAtLevelTwo", "2", true},
        LogRow{"LibraryMissing", "2", true, true, false,
               "[Quenvar] L2 platform/log/KalbLogClient.cpp:%L the logging library is not "
               "loaded, logging to standard error at level 2: %*libKalbLogUtl.so: cannot "
               "open shared object file: No such file or directory"},
        LogRow{"LibraryMissingLevelNotANumber", "two", true, true, false,
               "[Quenvar] L2 platform/log/KalbLogClient.cpp:%L the logging library is not "
               "loaded, logging to standard error at level 2: %*; KALBLOG_LEVEL \"two\" "
               "is not a number; the level is 2"},
        LogRow{"FileCannotBeOpened", "2", true, false, true,
               "[KalbLogUtl] L2 platform/log/KalbLogUtl.cpp:%L KALBLOG_FILE \"%*/"
               "no-such-folder/log.txt\" cannot be opened: No such file or directory; "
               "logging to standard error"},
        LogRow{"LevelNotANumber", "2x", true, false, false,
               "[KalbLogUtl] L2 platform/log/KalbLogUtl.cpp:%L KALBLOG_LEVEL \"2x\" is not "
               "a number; the level is 2"}),
    [](const testing::TestParamInfo<LogRow>& info) { return info.param.name; });

} // namespace
