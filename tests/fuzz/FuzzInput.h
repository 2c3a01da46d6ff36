// A side value on the first line, then the bytes under test.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

struct FuzzInput {
    QString first; // empty without a line feed
    QByteArray rest;

    static FuzzInput split(const uint8_t* data, size_t size) {
        const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        const qsizetype lineEnd = bytes.indexOf('\n');
        if (lineEnd < 0)
            return {QString(), bytes};
        return {QString::fromUtf8(bytes.left(lineEnd)), bytes.mid(lineEnd + 1)};
    }
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failure reports go through the filter, not to the terminal.
    if (qEnvironmentVariableIsEmpty("KALBLOG_LEVEL"))
        qputenv("KALBLOG_LEVEL", "1");
    return 0;
}
