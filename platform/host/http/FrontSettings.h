#pragma once

#include <QtGlobal>

#include <chrono>
#include <cstddef>

// The limits and waits of the HTTP front. The product runs with these values; a test may shorten
// them.
struct FrontSettings {
    // Event streams open at once; the next one is refused with 503.
    int maxEventStreams = 256;
    // Connections beside a full set of event streams, for requests. The rest of the process's
    // 1024 descriptors stay for camera connections.
    unsigned requestConnections = 64;
    // Connections cut to make room that the server library has not closed yet: it closes them on
    // its next turn, and accepts beside them meanwhile.
    unsigned closingConnections = 16;
    // A request body (POST /api/request); a larger Content-Length is refused with 413 before any
    // of the body is read.
    qsizetype maxBody = 64 * 1024;
    // Header fields of a request; more are refused with 431.
    int maxHeaders = 64;
    // What a connection's request line, headers and buffers may take; larger headers get 431.
    size_t connectionMemory = 32 * 1024;
    // Characters of a subscriber id.
    int maxSubscriberLength = 128;
    // The JSON of one answer to POST /api/request; a larger one is answered 502.
    qsizetype maxAnswer = 4 * 1024 * 1024;
    // The JSON of all answers made and not yet written whole; while they take this much, further
    // requests get 503.
    qsizetype maxAnswersInFlight = 64 * 1024 * 1024;
    // How long a new connection has to send its first request head.
    std::chrono::milliseconds headTime{2000};
    // How long a connection has to send its request whole, counted from its opening or from its
    // last answer.
    std::chrono::milliseconds requestTime{10000};
    // How long a write to a client that does not read may make no progress, in the whole seconds
    // the server library counts.
    std::chrono::seconds writeTimeout{10};
    // How long POST /api/request waits for the plugin's answer before 504.
    std::chrono::milliseconds answerTimeout{30000};
    // How long stopping waits for the answers to waiting requests and the ends of event streams
    // to be written before it closes every connection.
    std::chrono::milliseconds stopTime{5000};
    // How often the front's clock looks at deadlines: the answer time-out, the head and request
    // times are kept to within this.
    std::chrono::milliseconds clockInterval{500};
    // How often an idle event stream is written a comment line, on the clock's first tick after
    // this interval: that write is how a closed stream is noticed.
    std::chrono::milliseconds keepAliveInterval{15000};
    // How long an event stream's client is told to wait before it reconnects.
    std::chrono::milliseconds streamRetry{2000};

    // Connections at once; beyond them, the one that has gone longest without authenticating is
    // closed.
    unsigned maxConnections() const {
        return static_cast<unsigned>(maxEventStreams) + requestConnections;
    }
};
