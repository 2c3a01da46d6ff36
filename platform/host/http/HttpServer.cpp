#include "HttpServer.h"

#include "AnswerBudget.h"
#include "FrontRoutes.h"
#include "HostLog.h"
#include "HttpExchange.h"
#include "ListeningSocket.h"
#include "LogText.h"
#include "RequestClock.h"

#include <cstdio>
#include <microhttpd.h>

// The library's callbacks, each with the server as its closure.
struct HttpServer::Callbacks {
    static MHD_Result request(void* closure, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload,
                              size_t* uploadSize, void** slot) {
        auto* server = static_cast<HttpServer*>(closure);
        auto* exchange = static_cast<HttpExchange*>(*slot);
        bool handled = false;
        if (exchange) {
            handled = exchange->proceed(upload, uploadSize);
        } else {
            // The headers are in: whatever is refused is refused before its body is read.
            server->clock.headReceived(connection);
            exchange = new HttpExchange(connection, server->clock, server->budget, method, url);
            *slot = exchange;
            handled = server->routes.begin(*exchange, url, method);
        }
        return handled ? MHD_YES : MHD_NO;
    }

    static void completed(void* closure, MHD_Connection* connection, void** slot,
                          MHD_RequestTerminationCode) {
        auto* exchange = static_cast<HttpExchange*>(*slot);
        if (exchange)
            hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__, exchange->describe());
        delete exchange;
        *slot = nullptr;
        static_cast<HttpServer*>(closure)->clock.restart(connection);
    }

    static void connection(void* closure, MHD_Connection* connection, void**,
                           MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<HttpServer*>(closure);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                server->clock.opened(connection, info->connect_fd,
                                     server->settings.maxConnections());
        } else {
            server->clock.closed(connection);
        }
    }

    // The library's own messages quote what clients sent.
    static void log(void*, const char* format, va_list args) {
        char text[1024];
        const int length = std::vsnprintf(text, sizeof text, format, args);
        if (length < 0)
            return;
        const QByteArray line =
            LogText::of(QByteArrayView(text, std::min<qsizetype>(length, sizeof text - 1)));
        hostLog().print(KalbLogClient::Trace, __FILE__, __LINE__,
                        QStringLiteral("HTTP server: %1").arg(QString::fromLatin1(line)));
    }
};

HttpServer::HttpServer(FrontRoutes& routes, RequestClock& clock, AnswerBudget& budget,
                       const FrontSettings& settings)
    : routes(routes)
    , clock(clock)
    , budget(budget)
    , settings(settings) {}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::start(ListeningSocket& socket, QString* error) {
    this->socket = &socket;
    const auto writeTimeout = static_cast<unsigned>(settings.writeTimeout.count());
    // The library keeps accepting while those cut to make room wait for it to close them, so
    // that new connections do not wait in the backlog.
    const unsigned connectionLimit = settings.maxConnections() + settings.closingConnections;
    // The logger first, so that no message goes to the library's own.
    daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr,
        nullptr, &Callbacks::request, this, MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::log, this,
        MHD_OPTION_LISTEN_SOCKET, socket.descriptor(), MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, writeTimeout, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        settings.connectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connection, this, MHD_OPTION_END);
    if (!daemon) {
        *error = QStringLiteral("cannot start the HTTP server on port %1").arg(socket.port());
        return false;
    }
    return true;
}

void HttpServer::quiesce() {
    if (!daemon || quiesced)
        return;
    quiesced = true;
    // The listening socket comes back to its owner, unless the library cannot give it back and
    // closes it itself.
    if (MHD_quiesce_daemon(daemon) == MHD_INVALID_SOCKET)
        socket->release();
}

void HttpServer::stop() {
    if (!daemon)
        return;
    quiesce();
    MHD_stop_daemon(daemon);
    daemon = nullptr;
}
