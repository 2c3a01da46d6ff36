/*
 * Caps how many event streams are open and opens each one in the host's event hub on a parked
 * connection. count is raised under the mutex before anything else. Each failure path after that
 * calls release(), and so does the end callback of each stream, so count matches the streams
 * admitted. The end callback also closes the hub stream, leaves the parking lot and records how
 * the stream ended.
 */
#include "EventStreams.h"

#include "HostMetrics.h"
#include "HttpEventStream.h"
#include "HttpExchange.h"
#include "ParkingLot.h"
#include "PluginHost.h"

#include <microhttpd.h>

EventStreams::EventStreams(PluginHost& host, ParkingLot& parking, const FrontSettings& settings,
                           HostMetrics& metrics)
    : host(host)
    , parking(parking)
    , settings(settings)
    , metrics(metrics) {}

bool EventStreams::open(HttpExchange& exchange, const QString& subscriberId,
                        const QByteArray& lastEventId) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (count >= settings.maxEventStreams)
            return exchange.refuse(
                MHD_HTTP_SERVICE_UNAVAILABLE,
                QStringLiteral("%1 event streams are open already").arg(settings.maxEventStreams));
        ++count;
    }
    const std::shared_ptr<ConnectionPark> park = exchange.enter(parking);
    // A null park means the lot takes no more connections, and the request is refused as stopping.
    if (!park) {
        release();
        return exchange.refuseStopping();
    }
    const EventHub::Opened opened = host.openEventStream(
        subscriberId, lastEventId, exchange.sender(), [park]() { park->wake(); });
    if (!opened.stream) {
        parking.leave(park);
        release();
        if (opened.refusal == EventHub::Opened::Refusal::Closed)
            return exchange.refuseStopping();
        return exchange.refuse(MHD_HTTP_SERVICE_UNAVAILABLE,
                               QStringLiteral("%1 subscribers with event streams are kept already")
                                   .arg(host.settings().maxSubscribers));
    }
    metrics.streamOpened();
    const std::shared_ptr<EventHub::Stream> stream = opened.stream;
    return exchange.stream(
        new HttpEventStream(host.events(), opened, settings.streamRetry, park, metrics,
                            [this, stream, park](bool serverEnded) {
                                host.closeEventStream(stream);
                                parking.leave(park);
                                metrics.streamEnded(serverEnded ? HostMetrics::StreamEnd::Stopping
                                                                : HostMetrics::StreamEnd::Client);
                                release();
                            }));
}

void EventStreams::release() {
    std::lock_guard<std::mutex> lock(mutex);
    --count;
}
