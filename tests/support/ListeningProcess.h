#pragma once

#include <QProcess>
#include <QTemporaryDir>

// A tool that serves HTTP on a free port, which its first line of output names. Stopped with
// SIGTERM when destroyed, killed when the test process dies; its standard error goes to a file.
class ListeningProcess {
public:
    ~ListeningProcess() { stop(); }

    // A loopback port that was free a moment ago, for a peer that is not there.
    static quint16 freePort();

    bool start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    quint16 port() const { return listenPort; }
    // 0 once it has ended.
    qint64 processId() const { return process.processId(); }
    QString errorOutput() const;
    // A file of that name in a folder of its own, which goes with it.
    QString file(const QString& name) const { return folder.filePath(name); }
    // The next line of standard output, trimmed; null when none came within timeoutMs.
    QString readLine(int timeoutMs);
    // Its exit code, or -1 when it did not end normally.
    int stop();

private:
    static const int START_TIMEOUT_MS = 10000;

    QTemporaryDir folder;
    QProcess process;
    quint16 listenPort = 0;
};
