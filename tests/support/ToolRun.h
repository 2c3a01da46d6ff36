#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a build's tool to its end, as a script would run it.
struct ToolRun {
    // Runs program from the build's bin folder and waits up to WAIT_MS for it to end.
    static ToolRun
    of(const QString& program, const QStringList& arguments,
       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    static const int WAIT_MS = 10000;

    int exitCode = -1; // -1: it did not end by itself within WAIT_MS
    QString output;
    QString errors;
};
