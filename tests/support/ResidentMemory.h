// The process's resident memory in bytes; 0 where /proc cannot be read.
#pragma once

#include "TestFiles.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

inline qint64 residentBytes() {
    const QByteArray text = readFile(QStringLiteral("/proc/self/statm"));
    return text.split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The kernel keeps the peak; this sets it to the current resident size.
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Since the process began or resetPeakResident().
inline qint64 peakResidentBytes() {
    static const QRegularExpression peak(QStringLiteral(R"(VmHWM:\s*(\d+) kB)"));
    const QString text = readFile(QStringLiteral("/proc/self/status"));
    return peak.match(text).captured(1).toLongLong() * 1024;
}
