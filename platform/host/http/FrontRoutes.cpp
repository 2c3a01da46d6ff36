/*
 * Dispatches the HTTP front's requests. begin() finds the route, counts the request, enforces
 * header limits and the gate, then either receives a JSON body or serves at once. A command
 * request is validated by ClientRouter and sent. Its connection then parks until the PendingAnswer
 * wakes it, the deadline passes or the front stops, and awaitAnswer() rechecks after every wake.
 * Answers are capped in size and checked against the shared AnswerBudget. A reload runs in the
 * host's context and wakes its waiting connection. Other routes answer directly from the host,
 * router, catalogue or metrics.
 */
#include "FrontRoutes.h"

#include "AnswerBudget.h"
#include "EventStreams.h"
#include "HostJson.h"
#include "HttpExchange.h"
#include "OpenApiDocument.h"
#include "ParkingLot.h"
#include "PendingAnswer.h"
#include "PluginHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <cstring>
#include <microhttpd.h>

namespace {

// "application/json", with parameters such as charset or without.
bool isJson(const char* contentType) {
    // Only the media type before ";" is compared, ignoring case, so "Application/JSON;
    // charset=utf-8" passes. A missing header fails.
    return contentType && QByteArray(contentType).split(';').first().trimmed().toLower() ==
                              QByteArrayLiteral("application/json");
}

// A subscriber id the plugins and the logs can take as it is.
bool isSubscriberId(const QString& id, int maxLength) {
    // The length is counted in UTF-16 units. Control characters (Cc), such as a line break, and
    // format characters (Cf) are refused.
    if (id.isEmpty() || id.size() > maxLength)
        return false;
    for (const QChar c : id) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return true;
}

// At least how many bytes of JSON a payload becomes: each character of its strings takes one or
// more. Far cheaper than writing the JSON, which takes several times the payload's memory.
qsizetype leastJsonSize(const QVariant& value) {
    // Numbers, booleans and null add nothing, and map keys count with their values. For example,
    // {"name": "abc", "tags": ["x", "yz"]} gives 4 + 3 + 4 + 1 + 2 = 14.
    qsizetype size = 0;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().size();
    case QMetaType::QStringList:
        for (const QString& text : value.toStringList())
            size += text.size();
        return size;
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            size += leastJsonSize(item);
        return size;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto item = map.cbegin(); item != map.cend(); ++item)
            size += item.key().size() + leastJsonSize(item.value());
        return size;
    }
    default:
        return 0;
    }
}

} // namespace

// Only /api/request has a body limit, so only it goes through takeBody(). The false on /healthz
// lets it pass with the names check alone. Table order is also the order of the 404 listing and of
// the OpenAPI paths.
FrontRoutes::FrontRoutes(PluginHost& host, ClientRouter& router, EventStreams& streams,
                         ParkingLot& parking, AnswerBudget& budget, const FrontSettings& settings,
                         const FrontGate& gate, HostMetrics& metrics)
    : host(host)
    , router(router)
    , streams(streams)
    , parking(parking)
    , budget(budget)
    , settings(settings)
    , gate(gate)
    , metrics(metrics)
    , routes{
          {MHD_HTTP_METHOD_POST, "/api/request", settings.maxBody, &FrontRoutes::request},
          {MHD_HTTP_METHOD_GET, "/api/events", 0, &FrontRoutes::events},
          {MHD_HTTP_METHOD_GET, "/api/plugins", 0, &FrontRoutes::plugins},
          {MHD_HTTP_METHOD_POST, "/api/plugins/reload", 0, &FrontRoutes::reload},
          {MHD_HTTP_METHOD_GET, "/api/commands", 0, &FrontRoutes::commands},
          {MHD_HTTP_METHOD_GET, "/api/openapi.json", 0, &FrontRoutes::openApi},
          {MHD_HTTP_METHOD_GET, "/healthz", 0, &FrontRoutes::health, false},
          {MHD_HTTP_METHOD_GET, "/metrics", 0, &FrontRoutes::exposeMetrics},
      } {}

bool FrontRoutes::begin(HttpExchange& exchange, const char* path, const char* method) {
    static const QByteArray otherPath = QByteArrayLiteral("other");
    const QByteArray* label = &otherPath;
    const Route* route = nullptr;
    QByteArray allowed;
    // A row whose path matches under another method adds that method to allowed and sets the
    // metric label. Unknown paths all count under "other".
    for (const Route& row : routes) {
        if (row.path != path)
            continue;
        label = &row.path;
        if (std::strcmp(row.method, method) == 0) {
            route = &row;
            break;
        }
        allowed += (allowed.isEmpty() ? "" : ", ") + QByteArray(row.method);
    }
    exchange.countIn(metrics, *label);

    // The header limits and duplicate checks come before the gate, so they apply to every request,
    // token or not.
    if (exchange.headerCount() > settings.maxHeaders)
        return exchange.refuse(
            MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
            QStringLiteral("more than %1 header fields").arg(settings.maxHeaders));
    // The gate looks at the first of each; a second one could say something else.
    for (const char* name : {MHD_HTTP_HEADER_HOST, MHD_HTTP_HEADER_ORIGIN}) {
        if (exchange.headerCount(name) > 1)
            return exchange.refuse(MHD_HTTP_BAD_REQUEST,
                                   QStringLiteral("more than one %1 header").arg(name));
    }
    const char* host = exchange.header("Host");
    const char* origin = exchange.header("Origin");
    // An unknown path or a wrong method still needs the token, so the 405 and 404 answers listing
    // methods and paths go only to token holders.
    const bool needsToken = !route || route->token;
    const FrontGate::Verdict verdict =
        needsToken ? gate.admit(host, origin, exchange.header("Authorization"))
                   : gate.admitNames(host, origin);
    // A 401 carries "WWW-Authenticate: Bearer", while other refusals from the gate carry their own
    // status.
    if (verdict.status == MHD_HTTP_UNAUTHORIZED)
        return exchange.refuse(MHD_HTTP_UNAUTHORIZED, verdict.reason,
                               MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    if (verdict.status != 0)
        return exchange.refuse(static_cast<unsigned>(verdict.status), verdict.reason);
    // Only the token earns a connection its keep when the front makes room.
    if (needsToken)
        exchange.admit();

    // Routes with a body go through takeBody(), and the others are served straight away.
    if (route)
        return route->maxBody > 0 ? takeBody(exchange, *route) : (this->*route->serve)(exchange);
    if (!allowed.isEmpty())
        return exchange.refuse(MHD_HTTP_METHOD_NOT_ALLOWED,
                               QStringLiteral("use %1").arg(QString::fromLatin1(allowed)),
                               MHD_HTTP_HEADER_ALLOW, allowed.constData());
    QStringList paths;
    for (const Route& row : routes)
        paths << QString::fromLatin1(row.path);
    // Duplicates are removed so that a path served under two methods is listed once. The message
    // then reads "... and /metrics", with the last path split off to follow "and".
    paths.removeDuplicates();
    const QString last = paths.takeLast();
    return exchange.refuse(MHD_HTTP_NOT_FOUND,
                           QStringLiteral("no such path; there are %1")
                               .arg(paths.isEmpty() ? last
                                                    : paths.join(QStringLiteral(", ")) +
                                                          QStringLiteral(" and ") + last));
}

bool FrontRoutes::takeBody(HttpExchange& exchange, const Route& route) {
    if (!isJson(exchange.header(MHD_HTTP_HEADER_CONTENT_TYPE)))
        return exchange.refuse(MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                               QStringLiteral("the body must be application/json"));
    if (exchange.header(MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return exchange.refuse(MHD_HTTP_LENGTH_REQUIRED,
                               QStringLiteral("send the body with a Content-Length"));
    const char* length = exchange.header(MHD_HTTP_HEADER_CONTENT_LENGTH);
    bool valid = true;
    // When the length does not parse, toULongLong yields 0 with valid false, so the size test
    // passes and the 400 follows. A length of 2000000 over a maxBody of 1048576 gets 413. With no
    // Content-Length, receive() is handed maxBody.
    if (length && QByteArray(length).toULongLong(&valid) > static_cast<quint64>(route.maxBody))
        return exchange.refuse(
            MHD_HTTP_CONTENT_TOO_LARGE,
            QStringLiteral("the body may be at most %1 bytes").arg(route.maxBody));
    if (!valid)
        return exchange.refuse(MHD_HTTP_BAD_REQUEST, QStringLiteral("a bad Content-Length"));
    const Serve serve = route.serve;
    return exchange.receive(
        route.maxBody, [this, serve](HttpExchange& received) { return (this->*serve)(received); });
}

bool FrontRoutes::request(HttpExchange& exchange) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(exchange.takeBody(), &parseError);
    // A parse error and a JSON value that is not an object both get the same 400, with the reason
    // appended.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        const QString why = parseError.error != QJsonParseError::NoError
                                ? parseError.errorString()
                                : QStringLiteral("the body is not an object");
        return exchange.refuse(
            MHD_HTTP_BAD_REQUEST,
            QStringLiteral("expected a JSON object {\"command\": \"...\", \"params\": ...}: ") +
                why);
    }
    const QJsonObject body = document.object();
    const QJsonValue command = body.value(QStringLiteral("command"));
    if (!command.isString())
        return exchange.refuse(MHD_HTTP_BAD_REQUEST,
                               QStringLiteral("\"command\" must be a string"));
    const QJsonValue check = body.value(QStringLiteral("check"));
    // "check" is optional, and toBool(true) makes an absent one default to true.
    if (!check.isBool() && !check.isUndefined())
        return exchange.refuse(MHD_HTTP_BAD_REQUEST,
                               QStringLiteral("\"check\" must be true or false"));
    // The budget is checked before routing, so no command goes to a plugin when no answer could be
    // written.
    if (budget.isSpent())
        return exchange.refuse(MHD_HTTP_SERVICE_UNAVAILABLE,
                               QStringLiteral("answers of %1 bytes are still being written, "
                                              "%2 at most; try again")
                                   .arg(budget.inFlight())
                                   .arg(settings.maxAnswersInFlight));

    const QJsonValue params = body.value(QStringLiteral("params"));
    const RequestSenderInfo sender = exchange.sender();
    const ClientRouter::Ticket ticket =
        router.accept(command.toString(), params, check.toBool(true), sender);
    if (ticket.verdict == ClientRouter::Verdict::UnknownCommand)
        return exchange.refuse(MHD_HTTP_NOT_FOUND, ticket.error);
    // Invalid params get a JSON body carrying the router's error and field.
    if (ticket.verdict == ClientRouter::Verdict::InvalidParams)
        return exchange.answer(MHD_HTTP_BAD_REQUEST,
                               QJsonDocument(QJsonObject{{QStringLiteral("error"), ticket.error},
                                                         {QStringLiteral("field"), ticket.field}})
                                   .toJson(QJsonDocument::Compact));

    // The connection enters the lot before the command is sent. An answer that arrives before
    // park() then finds the park Running, marks it Woken, and park() returns false instead of
    // sleeping.
    const std::shared_ptr<ConnectionPark> park = exchange.enter(parking);
    if (!park)
        return exchange.refuseStopping();
    const auto pending = PendingAnswer::create();
    pending->setListener([park]() { park->wake(); });
    // The deadline is fixed at send time on the steady clock, so changes to the wall clock do not
    // move it.
    const auto deadline = std::chrono::steady_clock::now() + settings.answerTimeout;
    // The metering object is shared with the wait closure, so it lives across every wake.
    const auto metered = std::make_shared<HostMetrics::ClientRequest>(metrics, ticket.command);
    router.send(ticket, params, sender, pending->callback());
    return exchange.wait(parking, park,
                         [this, ticket, pending, deadline, metered](HttpExchange& waiting) {
                             return awaitAnswer(waiting, ticket, pending, deadline, metered);
                         });
}

bool FrontRoutes::awaitAnswer(HttpExchange& exchange, const ClientRouter::Ticket& ticket,
                              const std::shared_ptr<PendingAnswer>& pending,
                              std::chrono::steady_clock::time_point deadline,
                              const std::shared_ptr<HostMetrics::ClientRequest>& metered) {
    // The router's finish() is called on every outcome. An abandoned answer, a closed park (front
    // stopping or connection gone) or a passed deadline all give 504. A park() that returns false
    // means a wake came in between, and the loop checks again. A true return leaves the connection
    // suspended until the next wake.
    for (;;) {
        const PendingAnswer::State state = pending->state();
        if (state == PendingAnswer::State::Answered) {
            router.finish(ticket, *pending);
            const ClientAnswer given = pending->answer();
            metered->answered(given.code);
            return answer(exchange, given);
        }
        if (state == PendingAnswer::State::Abandoned || exchange.park().isClosed() ||
            std::chrono::steady_clock::now() >= deadline) {
            router.finish(ticket, *pending);
            return exchange.answer(MHD_HTTP_GATEWAY_TIMEOUT, HostJson::notAnswered());
        }
        // Woken by the answer, the clock or the stop.
        if (exchange.park().park())
            return true;
    }
}

bool FrontRoutes::answer(HttpExchange& exchange, const ClientAnswer& answer) {
    // Answers piling up while the JSON of one far too large is written would take the memory
    // that the cap is there to save.
    const bool over = leastJsonSize(answer.payload) > settings.maxAnswer;
    QByteArray json = over ? QByteArray() : HostJson::answer(answer);
    // The estimate is only a lower bound, so the built JSON is measured again against the same
    // cap.
    if (over || json.size() > settings.maxAnswer)
        return exchange.refuse(MHD_HTTP_BAD_GATEWAY,
                               QStringLiteral("the plugin's answer takes more than the %1 bytes "
                                              "of JSON an answer may take")
                                   .arg(settings.maxAnswer));
    // An answer that fits the cap but not the bytes already in flight gets 503, so the client may
    // retry.
    if (!budget.fits(json.size()))
        return exchange.refuse(MHD_HTTP_SERVICE_UNAVAILABLE,
                               QStringLiteral("the plugin's answer of %1 bytes does not fit beside "
                                              "the %2 bytes of answers being written, %3 in all")
                                   .arg(json.size())
                                   .arg(budget.inFlight())
                                   .arg(settings.maxAnswersInFlight));
    return exchange.answer(MHD_HTTP_OK, std::move(json));
}

bool FrontRoutes::events(HttpExchange& exchange) {
    const QString subscriberId = QString::fromUtf8(exchange.argument("subscriber"));
    if (!isSubscriberId(subscriberId, settings.maxSubscriberLength))
        return exchange.refuse(MHD_HTTP_BAD_REQUEST,
                               QStringLiteral("expected /api/events?subscriber=ID, ID of 1 to %1 "
                                              "characters without control characters")
                                   .arg(settings.maxSubscriberLength));
    // EventSource sends the header; a client that cannot set headers may use the query.
    const char* lastEventId = exchange.header("Last-Event-ID");
    // The Last-Event-ID header takes precedence over the query's lastEventId. When neither is
    // present the id is empty, and the stream starts without one.
    return streams.open(exchange, subscriberId,
                        QByteArray(lastEventId ? lastEventId : exchange.argument("lastEventId")));
}

bool FrontRoutes::plugins(HttpExchange& exchange) {
    return exchange.answer(MHD_HTTP_OK, HostJson::plugins(host.plugins()));
}

bool FrontRoutes::reload(HttpExchange& exchange) {
    const std::shared_ptr<ConnectionPark> park = exchange.enter(parking);
    if (!park)
        return exchange.refuseStopping();
    // done is atomic because it is set on the host's context thread and read on the server's
    // thread.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    PluginHost* const reloading = &host;
    ClientRouter* const routing = &router;
    // The queued call runs the reload in the host context's thread. The plugins are reloaded
    // before the router reloads its catalogue, and only then are done set and the park woken.
    QMetaObject::invokeMethod(
        host.context(),
        [reloading, routing, done, park]() {
            reloading->reload();
            routing->reloadCatalogue();
            *done = true;
            park->wake();
        },
        Qt::QueuedConnection);
    return exchange.wait(parking, park, [this, done](HttpExchange& waiting) {
        // This is the same wake loop as awaitAnswer() but without a deadline. When the reload is
        // done the answer is the fresh plugin list, and when the park closes first the request is
        // refused as stopping.
        for (;;) {
            if (*done)
                return plugins(waiting);
            if (waiting.park().isClosed())
                return waiting.refuseStopping();
            if (waiting.park().park())
                return true;
        }
    });
}

bool FrontRoutes::commands(HttpExchange& exchange) {
    return exchange.answer(
        MHD_HTTP_OK, QJsonDocument(router.catalogue()->toJson()).toJson(QJsonDocument::Compact));
}

// Made anew each time: a reload may have brought other catalogues.
bool FrontRoutes::openApi(HttpExchange& exchange) {
    // Methods are lower-cased, so POST becomes "post".
    QList<OpenApiDocument::Route> described;
    for (const Route& route : routes)
        described.append({QByteArray(route.method).toLower(), route.path});
    return exchange.answer(MHD_HTTP_OK,
                           OpenApiDocument::make(described, *router.catalogue(), settings));
}

bool FrontRoutes::health(HttpExchange& exchange) {
    // No token is needed here. The status turns to 503 "stopping" as soon as the parking lot
    // closes.
    return parking.isClosed()
               ? exchange.answer(MHD_HTTP_SERVICE_UNAVAILABLE, R"({"status":"stopping"})")
               : exchange.answer(MHD_HTTP_OK, R"({"status":"ok"})");
}

bool FrontRoutes::exposeMetrics(HttpExchange& exchange) {
    // The metrics text is sent with the metrics' own content type, not JSON.
    return exchange.answerText(MHD_HTTP_OK, metrics.text(), HostMetrics::CONTENT_TYPE);
}
