#pragma once

#include "ClientRouter.h"
#include "FrontGate.h"
#include "FrontSettings.h"
#include "HostMetrics.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <vector>

struct ClientAnswer;
class AnswerBudget;
class EventStreams;
class HttpExchange;
class ParkingLot;
class PendingAnswer;
class PluginHost;

// What the HTTP front serves: every request passes the gate (the name checks alone for a route
// that needs no token), then goes to the route of its path and method, which checks what it was
// sent and answers. Each answer is counted under its route, or "other" for an unknown path. A route
// that takes a body takes JSON, announced by Content-Length and within the route's cap, and is
// served once the body is in. Runs on the server's thread.
class FrontRoutes {
public:
    FrontRoutes(PluginHost& host, ClientRouter& router, EventStreams& streams, ParkingLot& parking,
                AnswerBudget& budget, const FrontSettings& settings, const FrontGate& gate,
                HostMetrics& metrics);

    // Called once a request's headers are in: refuses it, answers it, or takes its body.
    bool begin(HttpExchange& exchange, const char* path, const char* method);

private:
    using Serve = bool (FrontRoutes::*)(HttpExchange&);
    struct Route {
        const char* method;
        QByteArray path;
        qsizetype maxBody; // 0: the route takes no body
        Serve serve;
        bool token = true; // false: the name checks of the gate only
    };

    bool takeBody(HttpExchange& exchange, const Route& route);
    // POST /api/request: {"command": S, "params": P, "check": B} to the plugin whose catalogue
    // lists the command, checked unless check is false, and the answer within the time and
    // within the caps on answers.
    bool request(HttpExchange& exchange);
    bool awaitAnswer(HttpExchange& exchange, const ClientRouter::Ticket& ticket,
                     const std::shared_ptr<PendingAnswer>& pending,
                     std::chrono::steady_clock::time_point deadline,
                     const std::shared_ptr<HostMetrics::ClientRequest>& metered);
    // The plugin's answer as JSON, or 502 over its cap, or 503 when it would take the answers in
    // flight past theirs.
    bool answer(HttpExchange& exchange, const ClientAnswer& answer);
    // GET /api/events?subscriber=ID, with Last-Event-ID or &lastEventId=ID to resume.
    bool events(HttpExchange& exchange);
    // GET /api/plugins
    bool plugins(HttpExchange& exchange);
    // POST /api/plugins/reload: PluginHost::reload() in the host's main thread, then the plugins.
    bool reload(HttpExchange& exchange);
    // GET /api/commands: the catalogues' commands, in the catalogue's shape.
    bool commands(HttpExchange& exchange);
    // GET /api/openapi.json
    bool openApi(HttpExchange& exchange);
    // GET /healthz: 200 while serving, 503 while stopping; needs no token.
    bool health(HttpExchange& exchange);
    // GET /metrics
    bool exposeMetrics(HttpExchange& exchange);

    PluginHost& host;
    ClientRouter& router;
    EventStreams& streams;
    ParkingLot& parking;
    AnswerBudget& budget;
    const FrontSettings& settings;
    const FrontGate gate;
    HostMetrics& metrics;
    const std::vector<Route> routes;
};
