#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

// Whole files: read (empty when they cannot be), written, or copied under their own names, into
// folders made on the way.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& content, mode_t mode = 0600) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.flush() &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

inline bool copyInto(const QString& source, const QString& folder) {
    QDir().mkpath(folder);
    return QFile::copy(source, folder + QLatin1Char('/') + QFileInfo(source).fileName());
}
