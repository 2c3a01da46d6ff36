#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a program to its end, as a script would run it.
struct ToolRun {
    // Runs program with input on its standard input and waits up to WAIT_MS for it to end.
    static ToolRun
    of(const QString& program, const QStringList& arguments,
       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
       const QByteArray& input = {});

    static const int WAIT_MS = 10000;

    int exitCode = -1; // -1: it did not end by itself within WAIT_MS
    QString output;
    QString errors;
};
