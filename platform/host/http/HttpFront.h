#pragma once

#include "AnswerBudget.h"
#include "EventStreams.h"
#include "FrontGate.h"
#include "FrontSettings.h"
#include "HostMetrics.h"
#include "ListeningSocket.h"
#include "ParkingLot.h"
#include "RequestClock.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class ClientRouter;
class FrontRoutes;
class HttpServer;
class PluginHost;

// quenvar-host serve: client requests (through the router, which checks them), event streams,
// the plugin list, the command catalogue and its OpenAPI description over HTTP. The server
// (HttpServer) runs on a thread of its own; a request waiting for its answer and an event stream
// waiting for an event park their connections instead of holding a thread each, so that a full
// set of streams leaves requests answered at once. Every request passes the gate first
// (FrontRoutes); sizes, counts and times are bounded by the settings. The front's clock, a thread
// of its own, wakes the parked connections every clockInterval to look at their deadlines, with
// a keep-alive tick for the event streams every keepAliveInterval, cuts off connections past
// their request time, and lets the host unsubscribe the subscribers whose grace time is over.
class HttpFront {
public:
    HttpFront(PluginHost& host, ClientRouter& router, const FrontSettings& settings = {});
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds the listening socket; port 0 picks a free port.
    bool listen(const QString& address, quint16 port, QString* error);
    quint16 port() const { return socket.port(); }
    bool isLoopback() const { return socket.isLoopback(); }
    // Serves what gate admits until stop().
    bool start(const FrontGate& gate, QString* error);
    // Accepts no more connections, ends the event streams and answers the requests still
    // waiting, gives those answers up to stopTime to be written, then stops the server.
    void stop();

private:
    void runClock();

    const FrontSettings settings;
    PluginHost& host;
    ClientRouter& router;
    ListeningSocket socket;
    ParkingLot parking;
    RequestClock requestClock;
    AnswerBudget budget;
    HostMetrics metrics;
    EventStreams streams;
    std::unique_ptr<FrontRoutes> routes;
    std::unique_ptr<HttpServer> server;
    std::thread clockThread;
    std::mutex clockMutex;
    std::condition_variable clockStop;
    bool stopping = false;
};
