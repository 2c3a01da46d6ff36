/*
 * Makes, checks, reads and writes the front's bearer token. generate() draws random bytes from
 * OpenSSL and encodes them. acceptable() is the shared syntax and length rule, and readFile()
 * applies it after refusing files that group or others can access. writeFile() writes to a
 * temporary file beside the target and renames it into place. Failures are reported through the
 * error string, with errno's text where a system call failed.
 */
#include "AccessToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 32 bytes give 256 bits, which encode to 43 base64url characters without padding.
const int RANDOM_BYTES = 32;

// The characters of a bearer token (RFC 6750), without the trailing "=" it may end with.
bool isTokenCharacter(char c) {
    // The base64url output of generate() uses only letters, digits, "-" and "_", so generated
    // tokens always pass. Standard base64 with "+" and "/" passes too.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~+/", c) != nullptr;
}

// strerror(errno) is read at the time of the call, so this must run before anything else can
// change errno.
QString systemError(const QString& what, const QString& path) {
    return QStringLiteral("cannot %1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QByteArray AccessToken::generate() {
    unsigned char bytes[RANDOM_BYTES];
    // OpenSSL's generator fails only without a seed from the system, which is not worth running
    // without.
    if (RAND_bytes(bytes, RANDOM_BYTES) != 1)
        std::abort();
    return QByteArray(reinterpret_cast<const char*>(bytes), RANDOM_BYTES)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool AccessToken::acceptable(const QByteArray& token, QString* error) {
    // Trailing "=" characters are counted off, so "abc==" leaves end at 3. An "=" anywhere before
    // the end fails the character test. An empty token, or one made only of "=", fails as invalid.
    qsizetype end = token.size();
    while (end > 0 && token.at(end - 1) == '=')
        --end;
    bool valid = end > 0;
    for (qsizetype i = 0; valid && i < end; ++i)
        valid = isTokenCharacter(token.at(i));
    if (!valid) {
        *error = QStringLiteral("the token may hold only A-Z a-z 0-9 - . _ ~ + / and end in =");
        return false;
    }
    // Padding adds no secret.
    if (end < MIN_LENGTH) {
        *error = QStringLiteral("the token must be at least %1 characters long before any =, "
                                "not %2")
                     .arg(MIN_LENGTH)
                     .arg(end);
        return false;
    }
    return true;
}

bool AccessToken::readFile(const QString& path, QByteArray* token, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // The descriptor's own mode, not the path's, which could change meanwhile.
    struct stat status {};
    if (::fstat(file.handle(), &status) != 0) {
        *error = systemError(QStringLiteral("read"), path);
        return false;
    }
    // Any read or write bit for group or others refuses the file, while execute bits are ignored.
    // Mode 0640 is refused, and 0600 or 0700 passes. The message prints the mode as four octal
    // digits, for example 0644.
    const mode_t open = status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
    if (open != 0) {
        *error = QStringLiteral("%1 may be read or written by others (mode %2); make it the "
                                "owner's alone: chmod 600 %1")
                     .arg(path)
                     .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *token = content.trimmed();
    if (acceptable(*token, error))
        return true;
    *error = QStringLiteral("%1: %2").arg(path, *error);
    return false;
}

bool AccessToken::writeFile(const QString& path, const QByteArray& token, QString* error) {
    const QFileInfo target(path);
    // The temporary name ".NAME.XXXXXX" sits in the target's directory, so the final rename stays
    // on one file system and replaces the target atomically.
    QByteArray temporary = QFile::encodeName(
        QFileInfo(QDir(target.absolutePath()), QStringLiteral(".%1.XXXXXX").arg(target.fileName()))
            .filePath());
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *error = systemError(QStringLiteral("create a file beside"), path);
        return false;
    }
    const QByteArray content = token + '\n';
    const bool written = ::write(fd, content.constData(), static_cast<size_t>(content.size())) ==
                         static_cast<ssize_t>(content.size());
    // close() may overwrite errno, so write's errno is saved first and restored only when the
    // write failed, so that the message gives write's cause.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        if (!written)
            errno = writeErrno;
        *error = systemError(QStringLiteral("write"), QFile::decodeName(temporary));
        ::unlink(temporary.constData());
        return false;
    }
    // On any failure the temporary file is unlinked, leaving the old file at path untouched.
    if (std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        *error = systemError(QStringLiteral("write"), path);
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}
