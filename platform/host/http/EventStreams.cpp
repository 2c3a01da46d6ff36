#include "EventStreams.h"

#include "HttpEventStream.h"
#include "HttpExchange.h"
#include "ParkingLot.h"
#include "PluginHost.h"

#include <microhttpd.h>

EventStreams::EventStreams(PluginHost& host, ParkingLot& parking, const FrontSettings& settings)
    : host(host)
    , parking(parking)
    , settings(settings) {}

bool EventStreams::open(HttpExchange& exchange, const QString& subscriberId) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (count >= settings.maxEventStreams)
            return exchange.refuse(
                MHD_HTTP_SERVICE_UNAVAILABLE,
                QStringLiteral("%1 event streams are open already").arg(settings.maxEventStreams));
        ++count;
    }
    const std::shared_ptr<ConnectionPark> park = exchange.enter(parking);
    if (!park) {
        release();
        return exchange.refuseStopping();
    }
    const std::shared_ptr<EventQueue> queue =
        host.openEventStream(subscriberId, exchange.sender(), settings.streamLag);
    queue->setListener([park]() { park->wake(); });
    return exchange.stream(new HttpEventStream(queue, park, [this, subscriberId, queue, park]() {
        host.closeEventStream(subscriberId, queue);
        parking.leave(park);
        release();
    }));
}

void EventStreams::release() {
    std::lock_guard<std::mutex> lock(mutex);
    --count;
}
