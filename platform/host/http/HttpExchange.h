#pragma once

#include "ConnectionPark.h"
#include "PluginFramework.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

class AnswerBudget;
class HostMetrics;
class HttpEventStream;
class ParkingLot;
class RequestClock;

// One request of the HTTP front on its connection, from its headers to its answer, kept in the
// server library's per-request slot. A route answers it at once, takes its body first, or parks
// it until its answer can come. Used on the server's thread only; its park is what other threads
// reach.
class HttpExchange {
public:
    // What the route does next: called once the body is in, or when a parked exchange wakes.
    using Step = std::function<bool(HttpExchange&)>;

    // method and path are the request's, for describe().
    HttpExchange(MHD_Connection* connection, RequestClock& clock, AnswerBudget& budget,
                 const char* method, const char* path);
    ~HttpExchange(); // leaves the park
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // A header's value, or null when the request has none.
    const char* header(const char* name) const;
    // A query argument's value, or null.
    const char* argument(const char* name) const;
    int headerCount() const;
    // How many header fields of that name the request has.
    int headerCount(const char* name) const;
    RequestSenderInfo sender() const;
    // The request passed the gate: its connection is kept when the front makes room.
    void admit();
    // "METHOD PATH: STATUS in N ms from ADDRESS:PORT", the method and path escaped for a log.
    QString describe() const;

    // Takes a body of at most maxBody bytes, then calls next with it; a client that sends more
    // than it announced is cut off.
    bool receive(qsizetype maxBody, Step next);
    QByteArray takeBody();
    // A park for the connection; null once lot is closed (the front is stopping), when the
    // caller answers with refuseStopping().
    std::shared_ptr<ConnectionPark> enter(ParkingLot& lot) const;
    // Calls next now and whenever park wakes, until next answers; next parks the connection with
    // park().park() while it has nothing to answer. The park is left when the exchange ends.
    bool wait(ParkingLot& lot, std::shared_ptr<ConnectionPark> park, Step next);
    ConnectionPark& park() const { return *parked; }
    // The library's calls after the first: body bytes, the body's end, or a wake.
    bool proceed(const char* upload, size_t* uploadSize);

    // Counts the answer in metrics under route, once it is queued.
    void countIn(HostMetrics& metrics, const QByteArray& route);
    // Queues an answer of JSON (a line break is added) with one more header when given. The
    // library writes json itself, not a copy; it counts against the budget until written.
    bool answer(unsigned status, QByteArray json, const char* header = nullptr,
                const char* headerValue = nullptr);
    // The same for text of another type, as it is.
    bool answerText(unsigned status, QByteArray text, const char* contentType);
    // Answers {"error": reason}.
    bool refuse(unsigned status, const QString& reason, const char* header = nullptr,
                const char* headerValue = nullptr);
    bool refuseStopping();
    // Answers with a Server-Sent Events stream, which the library owns from here on.
    bool stream(HttpEventStream* stream);

private:
    enum class State { Receiving, Waiting, Answered };

    void settle();
    // Queues body, then end, held until written.
    bool queue(unsigned status, QByteArray body, const char* end, const char* contentType,
               const char* header = nullptr, const char* headerValue = nullptr);
    void count(unsigned status);

    MHD_Connection* connection;
    RequestClock& clock;
    AnswerBudget& budget;
    const QByteArray method;
    const QByteArray path;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    unsigned status = 0; // of the answer queued; 0 before
    State state = State::Receiving;
    qsizetype maxBody = 0;
    QByteArray body;
    Step next;
    ParkingLot* lot = nullptr;
    std::shared_ptr<ConnectionPark> parked;
    HostMetrics* metrics = nullptr;
    QByteArray route;
};
