#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a program to its end, as a script would run it.
struct ToolRun {
    static ToolRun
    of(const QString& program, const QStringList& arguments,
       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
       const QByteArray& input = {});

    static const int WAIT_MS = 10000;

    int exitCode = -1; // -1: it did not end by itself within WAIT_MS
    QString output;
    QString errors;
};
