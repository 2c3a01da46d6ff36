/*
 * Runs a program with the given environment and standard input, waits up to WAIT_MS for a normal
 * exit, and captures what it wrote to standard output and standard error as UTF-8.
 */
#include "ToolRun.h"

#include <QProcess>

ToolRun ToolRun::of(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment, const QByteArray& input) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    ToolRun result;
    // A time-out or a crash leaves exitCode at -1.
    if (process.waitForFinished(WAIT_MS) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    process.kill();
    process.waitForFinished();
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}
