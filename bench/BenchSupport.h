// What the benchmark programs that print one line of JSON share.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <functional>

// Runs the event loop until done() holds or ms pass; returns done(). Looks every millisecond, so
// done() may watch what other threads change.
inline bool runUntil(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(1);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

inline void runFor(int ms) {
    runUntil([] { return false; }, ms);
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
