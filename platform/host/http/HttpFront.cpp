/*
 * Runs the HTTP front: the constructor builds the request clock, the answer budget, the metrics
 * and the event streams from the settings; start() builds the routes and the server over the
 * socket that listen() bound, then starts the clock thread. stop() stops the clock first, then the
 * server's accepting, then the event streams and the parked connections, waits up to stopTime for
 * them to leave, and only then stops the server. runClock() and stop() share the stopping flag
 * under clockMutex.
 */
#include "HttpFront.h"

#include "ClientRouter.h"
#include "FrontRoutes.h"
#include "HostLog.h"
#include "HttpServer.h"
#include "PluginHost.h"

// Members are built in declaration order, so parking exists before streams. Streams get
// this->settings, the member copy, because the argument may be a temporary such as the default {}.
HttpFront::HttpFront(PluginHost& host, ClientRouter& router, const FrontSettings& settings)
    : settings(settings)
    , host(host)
    , router(router)
    , requestClock(settings.headTime, settings.requestTime)
    , budget(settings.maxAnswersInFlight)
    , metrics(router.catalogue()->names())
    , streams(host, parking, this->settings, metrics) {}

HttpFront::~HttpFront() {
    // stop() returns at once if it has already run, so destroying a front that was stopped does
    // nothing more.
    stop();
}

bool HttpFront::listen(const QString& address, quint16 port, QString* error) {
    return socket.listen(address, port, error);
}

bool HttpFront::start(const FrontGate& gate, QString* error) {
    routes = std::make_unique<FrontRoutes>(host, router, streams, parking, budget, settings, gate,
                                           metrics);
    server = std::make_unique<HttpServer>(*routes, requestClock, budget, settings);
    if (!server->start(socket, error))
        return false;
    // The clock thread starts only once the server has started; a failed start leaves no thread to
    // join.
    clockThread = std::thread([this]() { runClock(); });
    return true;
}

void HttpFront::stop() {
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (stopping)
            return;
        stopping = true;
    }
    // stopping was set under the lock, so the clock thread's wait predicate sees it and the loop
    // ends even if this notification comes before the thread waits.
    clockStop.notify_all();
    if (clockThread.joinable())
        clockThread.join();
    if (!server)
        return;
    // Quiescing first keeps new connections from arriving while the parks are being closed.
    server->quiesce();
    host.closeEventStreams();
    // No connection may stay parked when the server stops. Each parked one wakes to its last
    // answer (504 for a request, the end of a stream), which the server then writes.
    parking.closeAll();
    // After stopTime the front goes on to stop the server anyway, with only a log line for the
    // connections still parked.
    if (!parking.waitEmpty(settings.stopTime))
        hostLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                        QStringLiteral("closing connections whose last answers were not written "
                                       "within %1 ms")
                            .arg(settings.stopTime.count()));
    server->stop();
}

void HttpFront::runClock() {
    using Clock = RequestClock::Clock;
    Clock::time_point keepAliveDue = Clock::now() + settings.keepAliveInterval;
    std::unique_lock<std::mutex> lock(clockMutex);
    // wait_for returns true only when stopping is set; a timeout gives false and runs one tick.
    // The lock is dropped during the tick so stop() is never held up by it.
    while (!clockStop.wait_for(lock, settings.clockInterval, [this]() { return stopping; })) {
        lock.unlock();
        const Clock::time_point now = Clock::now();
        const bool keepAlive = now >= keepAliveDue;
        if (keepAlive)
            keepAliveDue = now + settings.keepAliveInterval;
        parking.tickAll(keepAlive);
        host.expireEventSubscribers(now);
        const int cut = requestClock.cutOverdue(now);
        if (cut > 0)
            hostLog().print(
                KalbLogClient::Trace, __FILE__, __LINE__,
                QStringLiteral("cut off %1 connection(s) that sent no request head within "
                               "%2 ms or no whole request within %3 ms")
                    .arg(cut)
                    .arg(settings.headTime.count())
                    .arg(settings.requestTime.count()));
        lock.lock();
    }
}
