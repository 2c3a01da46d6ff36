/*
 * Carries one libmicrohttpd request from its headers to its answer. It reads headers and query
 * arguments straight from the library, collects the body up to the route's cap, and hands control
 * to the stored Step once the body ends or a parked connection wakes. An answer is queued either
 * as held bytes, counted against the AnswerBudget until the library frees them, or as an event
 * stream the library pulls through callbacks. The state moves from Receiving, or Waiting, to
 * Answered, and settle() marks that change for both kinds of answer. Metrics are counted only when
 * the library accepts the response.
 */
#include "HttpExchange.h"

#include "AnswerBudget.h"
#include "HostMetrics.h"
#include "HttpEventStream.h"
#include "LogText.h"
#include "ParkingLot.h"
#include "RequestClock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cstring>
#include <microhttpd.h>
#include <utility>

namespace {

// How much of an event stream the library asks for at a time.
const size_t STREAM_BLOCK = 4096;

// The library's content reader: the stream's -1 becomes end-of-stream, and a count, including the
// 0 of a parked connection, passes through unchanged.
ssize_t readStream(void* stream, uint64_t, char* buffer, size_t max) {
    const ssize_t count = static_cast<HttpEventStream*>(stream)->read(buffer, max);
    return count < 0 ? MHD_CONTENT_READER_END_OF_STREAM : count;
}

// The library's free callback once it is done with the response; deleting the stream runs its
// onEnd.
void endStream(void* stream) {
    delete static_cast<HttpEventStream*>(stream);
}

// An answer's text while the library writes it.
struct HeldAnswer {
    QByteArray text;
    AnswerBudget& budget;
};

// Gives back exactly the size that queue() took, so the budget returns to where it was once the
// answer is freed.
void releaseAnswer(void* held) {
    auto* answer = static_cast<HeldAnswer*>(held);
    answer->budget.give(answer->text.size());
    delete answer;
}

} // namespace

HttpExchange::HttpExchange(MHD_Connection* connection, RequestClock& clock, AnswerBudget& budget,
                           const char* method, const char* path)
    : connection(connection)
    , clock(clock)
    , budget(budget)
    , method(method)
    , path(path) {}

HttpExchange::~HttpExchange() {
    if (parked)
        lot->leave(parked);
}

const char* HttpExchange::header(const char* name) const {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

const char* HttpExchange::argument(const char* name) const {
    return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
}

int HttpExchange::headerCount() const {
    return MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
}

// Walks every header field and counts the names that match case-insensitively, so two
// Authorization lines give 2. The iterator returns MHD_YES to keep walking to the end.
int HttpExchange::headerCount(const char* name) const {
    struct Count {
        const char* name;
        int found = 0;
    } count{name};
    const MHD_KeyValueIterator iterator = [](void* closure, MHD_ValueKind, const char* key,
                                             const char*) {
        auto* count = static_cast<Count*>(closure);
        count->found += qstricmp(key, count->name) == 0 ? 1 : 0;
        return MHD_YES;
    };
    MHD_get_connection_values(connection, MHD_HEADER_KIND, iterator, &count);
    return count.found;
}

// Only IPv4 and IPv6 addresses are rendered. Missing info or another address family leaves "?:0".
RequestSenderInfo HttpExchange::sender() const {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char address[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
        const auto* ip4 = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        inet_ntop(AF_INET, &ip4->sin_addr, address, sizeof address);
        port = ntohs(ip4->sin_port);
    } else if (info && info->client_addr && info->client_addr->sa_family == AF_INET6) {
        const auto* ip6 = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
        inet_ntop(AF_INET6, &ip6->sin6_addr, address, sizeof address);
        port = ntohs(ip6->sin6_port);
    }
    return RequestSenderInfo{QStringLiteral("http"),
                             QStringLiteral("%1:%2").arg(QLatin1String(address)).arg(port)};
}

void HttpExchange::admit() {
    clock.admitted(connection);
}

QString HttpExchange::describe() const {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    return QStringLiteral("%1 %2: %3 in %4 ms from %5")
        .arg(QString::fromLatin1(LogText::of(method)), QString::fromLatin1(LogText::of(path)))
        .arg(status)
        .arg(took.count())
        .arg(sender().address);
}

// Only records the cap and the step. The bytes arrive through proceed(), which calls next when the
// library reports the body's end. true keeps the connection going.
bool HttpExchange::receive(qsizetype maxBody, Step next) {
    this->maxBody = maxBody;
    this->next = std::move(next);
    return true;
}

QByteArray HttpExchange::takeBody() {
    return std::exchange(body, QByteArray());
}

// next runs at once. If it parks instead of answering, proceed() calls it again on each wake.
bool HttpExchange::wait(ParkingLot& lot, std::shared_ptr<ConnectionPark> park, Step next) {
    this->lot = &lot;
    parked = std::move(park);
    state = State::Waiting;
    this->next = std::move(next);
    return this->next(*this);
}

std::shared_ptr<ConnectionPark> HttpExchange::enter(ParkingLot& lot) const {
    return lot.enter(connection);
}

// A false return makes the library close the connection.
bool HttpExchange::proceed(const char* upload, size_t* uploadSize) {
    switch (state) {
    case State::Receiving:
        // The cap is checked again per chunk: with maxBody 65536 and 65000 bytes held, a further
        // 1000 gives 66000 and cuts the client off.
        if (*uploadSize > 0) {
            // Content-Length was checked against the limit; this keeps the client to it.
            if (body.size() + static_cast<qsizetype>(*uploadSize) > maxBody)
                return false;
            body.append(upload, static_cast<qsizetype>(*uploadSize));
            *uploadSize = 0;
            return true;
        }
        // A call with no upload marks the body's end. The request-time deadline stops before the
        // route runs.
        clock.received(connection);
        return next(*this);
    case State::Waiting:
        return next(*this);
    // Once answered, any further upload is discarded and the call succeeds, so the route's step
    // never runs twice.
    case State::Answered:
        break;
    }
    *uploadSize = 0;
    return true;
}

void HttpExchange::countIn(HostMetrics& metrics, const QByteArray& route) {
    this->metrics = &metrics;
    this->route = route;
}

bool HttpExchange::answer(unsigned status, QByteArray json, const char* header,
                          const char* headerValue) {
    return queue(status, std::move(json), "\n", "application/json", header, headerValue);
}

bool HttpExchange::answerText(unsigned status, QByteArray text, const char* contentType) {
    return queue(status, std::move(text), "", contentType);
}

// The budget is taken before the response exists. If creation fails, releaseAnswer gives it back
// and frees the text at once.
bool HttpExchange::queue(unsigned status, QByteArray body, const char* end, const char* contentType,
                         const char* header, const char* headerValue) {
    settle();
    this->status = status;
    auto* held = new HeldAnswer{std::move(body), budget};
    budget.take(held->text.size());
    // The second part is the line break appended to JSON, or nothing for text.
    const MHD_IoVec parts[] = {{held->text.constData(), static_cast<size_t>(held->text.size())},
                               {end, std::strlen(end)}};
    MHD_Response* response = MHD_create_response_from_iovec(parts, 2, &releaseAnswer, held);
    if (!response) {
        releaseAnswer(held);
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    if (header)
        MHD_add_response_header(response, header, headerValue);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Drops this reference only; the library keeps the response until it is written and then calls
    // releaseAnswer.
    MHD_destroy_response(response);
    if (queued == MHD_YES)
        count(status);
    return queued == MHD_YES;
}

bool HttpExchange::refuse(unsigned status, const QString& reason, const char* header,
                          const char* headerValue) {
    return answer(status,
                  QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}})
                      .toJson(QJsonDocument::Compact),
                  header, headerValue);
}

bool HttpExchange::refuseStopping() {
    return refuse(MHD_HTTP_SERVICE_UNAVAILABLE, QStringLiteral("the server is stopping"));
}

// The library owns the stream only once the response is created. On failure it is deleted here,
// which runs its onEnd.
bool HttpExchange::stream(HttpEventStream* stream) {
    settle();
    status = MHD_HTTP_OK;
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, STREAM_BLOCK,
                                                               &readStream, stream, &endStream);
    if (!response) {
        delete stream;
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    if (queued == MHD_YES)
        count(MHD_HTTP_OK);
    return queued == MHD_YES;
}

// Runs before each answer is queued, so later library calls skip the route's step and deadlines no
// longer apply.
void HttpExchange::settle() {
    state = State::Answered;
    clock.received(connection);
}

void HttpExchange::count(unsigned status) {
    if (metrics)
        metrics->answered(route, status);
}
