#pragma once

#include "FrontSettings.h"

#include <QString>

struct MHD_Daemon;
class AnswerBudget;
class FrontRoutes;
class ListeningSocket;
class RequestClock;

// libmicrohttpd for the HTTP front: one thread of its own with epoll, connections that can be
// suspended, and the library's own limits (connections, a connection's memory, the time a write
// may make no progress) from the settings. Its callbacks hand each request to the routes in an
// HttpExchange, keep the request clock, which makes room for new connections, and log each
// request and the library's messages.
class HttpServer {
public:
    HttpServer(FrontRoutes& routes, RequestClock& clock, AnswerBudget& budget,
               const FrontSettings& settings);
    ~HttpServer(); // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Serves on socket, which stays the caller's, on the server's thread.
    bool start(ListeningSocket& socket, QString* error);
    // Accepts no more connections; those open are served on.
    void quiesce();
    // Ends the server's thread and closes every connection; none may be parked any more.
    void stop();

private:
    struct Callbacks;

    FrontRoutes& routes;
    RequestClock& clock;
    AnswerBudget& budget;
    const FrontSettings& settings;
    ListeningSocket* socket = nullptr;
    MHD_Daemon* daemon = nullptr;
    bool quiesced = false;
};
