#pragma once

#include "ConnectionPark.h"
#include "PluginFramework.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>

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

    HttpExchange(MHD_Connection* connection, RequestClock& clock);
    ~HttpExchange(); // leaves the park
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // A header's value, or null when the request has none.
    const char* header(const char* name) const;
    // A query argument's value, or null.
    const char* argument(const char* name) const;
    int headerCount() const;
    RequestSenderInfo sender() const;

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
    // Queues an answer of JSON (a line break is added) with one more header when given.
    bool answer(unsigned status, const QByteArray& json, const char* header = nullptr,
                const char* headerValue = nullptr);
    bool answerText(unsigned status, const QByteArray& body, const char* contentType);
    // Answers {"error": reason}.
    bool refuse(unsigned status, const QString& reason, const char* header = nullptr,
                const char* headerValue = nullptr);
    bool refuseStopping();
    // Answers with a Server-Sent Events stream, which the library owns from here on.
    bool stream(HttpEventStream* stream);

private:
    enum class State { Receiving, Waiting, Answered };

    void settle();
    bool queue(unsigned status, const QByteArray& body, const char* contentType,
               const char* header = nullptr, const char* headerValue = nullptr);
    void count(unsigned status);

    MHD_Connection* connection;
    RequestClock& clock;
    State state = State::Receiving;
    qsizetype maxBody = 0;
    QByteArray body;
    Step next;
    ParkingLot* lot = nullptr;
    std::shared_ptr<ConnectionPark> parked;
    HostMetrics* metrics = nullptr;
    QByteArray route;
};
