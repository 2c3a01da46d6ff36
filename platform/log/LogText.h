#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

// Text that came from outside (a camera's answer, the VCA plugin's reply, a client's value, a
// server library's message) as it may stand in a log line: control characters and backslashes
// escaped, so that it cannot start a line of its own or pass for an escape, and cut to LIMIT
// bytes, the last three of which are then "...". A cut never splits a character or an escape.
class LogText {
public:
    static constexpr qsizetype LIMIT = 256;

    // Characters beyond ASCII are kept, in the local 8-bit encoding.
    static QByteArray of(QStringView text);
    // Raw bytes, whose encoding is unknown: bytes beyond ASCII are escaped as well.
    static QByteArray of(QByteArrayView bytes);
    // An exception's what(), or "unknown exception" for null.
    static QByteArray ofError(const char* what);
};
