#pragma once

#include "FrontSettings.h"

#include <QString>

#include <mutex>

class HttpExchange;
class ParkingLot;
class PluginHost;

// The event streams of the HTTP front, at most maxEventStreams open at once. Each is a
// subscription of the host, written by an HttpEventStream that parks its connection while it has
// nothing to write. Used on the server's thread; a stream's end may come on any thread.
class EventStreams {
public:
    EventStreams(PluginHost& host, ParkingLot& parking, const FrontSettings& settings);

    // Answers exchange with a stream of subscriberId's events, or refuses it with 503 when the
    // streams are all taken or the front is stopping.
    bool open(HttpExchange& exchange, const QString& subscriberId);

private:
    void release();

    PluginHost& host;
    ParkingLot& parking;
    const FrontSettings& settings;
    std::mutex mutex;
    int count = 0;
};
