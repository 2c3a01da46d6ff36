#pragma once

#include "FrontSettings.h"

#include <QByteArray>
#include <QString>

#include <mutex>

class HostMetrics;
class HttpExchange;
class ParkingLot;
class PluginHost;

// The event streams of the HTTP front, at most maxEventStreams open at once. Each is a stream of
// the host's subscription table, written by an HttpEventStream that parks its connection while it
// has nothing to write. Used on the server's thread; a stream's end may come on any thread.
class EventStreams {
public:
    EventStreams(PluginHost& host, ParkingLot& parking, const FrontSettings& settings,
                 HostMetrics& metrics);

    // Answers exchange with a stream of subscriberId's events, after lastEventId when it is not
    // empty, or refuses it with 503 when the streams or the host's subscribers are all taken or
    // the front is stopping.
    bool open(HttpExchange& exchange, const QString& subscriberId, const QByteArray& lastEventId);

private:
    void release();

    PluginHost& host;
    ParkingLot& parking;
    const FrontSettings& settings;
    HostMetrics& metrics;
    std::mutex mutex;
    int count = 0;
};
