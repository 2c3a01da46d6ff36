// What the benchmark programs that print one line of JSON share.
#pragma once

#include "EventLoopWait.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <cstdio>

inline void runFor(int ms) {
    runEventLoopUntil([] { return false; }, ms);
}

// A camera on 127.0.0.1 for each port of the comma-separated list, as CameraProxy takes it.
inline QList<QVariantMap> loopbackCameras(const QString& ports) {
    QList<QVariantMap> cameras;
    for (const QString& port : ports.split(QLatin1Char(','), Qt::SkipEmptyParts))
        cameras.append({{"host", "127.0.0.1"}, {"port", port.toUShort()}, {"useSSL", false}});
    return cameras;
}

// The report on one line of standard output.
inline void printReport(const QJsonObject& report) {
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
}
