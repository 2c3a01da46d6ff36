#pragma once

#include <QByteArray>
#include <QString>

// The bearer token of quenvar-host serve: made for one run, or given through the environment or
// a file.
class AccessToken {
public:
    // Shorter tokens are refused: the front is reachable by every local program.
    static const int MIN_LENGTH = 16;

    // 256 random bits, URL-safe base64 without padding (43 characters).
    static QByteArray generate();
    // Whether token can be sent as a bearer token and is long enough without its padding; false
    // with a message.
    static bool acceptable(const QByteArray& token, QString* error);
    // The token in the file at path, without the blanks and line breaks around it; false with a
    // message when the file cannot be read, is open to anyone but its owner, or holds no
    // acceptable token.
    static bool readFile(const QString& path, QByteArray* token, QString* error);
    // Writes token and a line break to path, readable and writable by the owner only. The file is
    // written beside path and renamed over it, so that no one can read it half written or
    // through a looser mode an older file had.
    static bool writeFile(const QString& path, const QByteArray& token, QString* error);
};
