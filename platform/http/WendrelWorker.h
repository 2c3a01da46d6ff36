#pragma once

#include "WendrelAuth.h"
#include "WendrelConnection.h"
#include "WendrelExchange.h"
#include "WendrelFailure.h"
#include "WendrelRequest.h"
#include "WendrelTls.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

struct WendrelSettings;

// Lives on Wendrel's worker thread and runs every request there. It keeps the connections, the
// requests waiting for one and the deadlines; WendrelExchange decides what each answer leads to.
// - Connections: at most connectionsPerCamera per scheme, host and port, and maxConnections in
//   all; kept alive between requests, and closed once idle for the idle time-out, once the
//   server's Keep-Alive no longer allows their reuse, or to make room for another server's
//   request, the one that would expire first.
// - Requests beyond that wait, in order per server, under their deadlines.
// - A server's entry goes once it has no connection and no request.
// Every failure is logged once, with its reason. Every member function except the constructor
// runs on that thread; nothing here is locked.
class WendrelWorker : public QObject {
public:
    explicit WendrelWorker(const WendrelSettings& settings);
    // On the worker thread, as it finishes.
    ~WendrelWorker() override;

    void start(WendrelRequest request);
    // Answers everything queued or in flight with OperationCanceledError and closes every
    // connection; requests that arrive later are answered the same way without being sent.
    void shutdown();

    // For a request whose options set no limit of their own.
    static constexpr qint64 maxBodySize = 8 * 1024 * 1024;

private:
    using Clock = WendrelRequest::Clock;
    using Id = quint64;
    using Deadlines = std::multimap<Clock::time_point, Id>;

    struct Origin;
    struct Idle {
        WendrelConnection* connection;
        Origin* origin;
        Clock::time_point expires;
    };
    using IdleList = std::list<Idle>;

    struct Origin {
        QString key;
        int open = 0;                         // connections, carrying an exchange or idle
        int requests = 0;                     // not yet answered
        std::vector<IdleList::iterator> idle; // the most recently used last
        std::deque<Id> waiting;               // may hold ids already answered; they are skipped
    };

    struct Pending {
        WendrelExchange exchange;
        Origin* origin = nullptr;
        WendrelConnection* connection = nullptr;          // none while waiting for its turn
        std::optional<Clock::time_point> firstConnection; // when it first got one
        Deadlines::iterator deadline;
    };

    bool hasRoom(Origin& origin, Clock::time_point now);
    void launch(Id id, bool newConnection);
    void launchWaiting(Origin& origin);
    void launchBlocked();
    void exchangeEnded(Id id, WendrelConnection* connection, WendrelConnection::Outcome outcome);
    void pool(Origin& origin, WendrelConnection* connection);
    void dropped(Origin& origin, WendrelConnection* connection);
    void closed(Origin& origin);
    void closeIdle(IdleList::iterator idle);
    void closeIdleConnections();
    void forgetIfUnused(Origin& origin);
    void abortRequest(Id id, QNetworkReply::NetworkError reason);
    WendrelFailure abortFailure(const Pending& entry, QNetworkReply::NetworkError reason) const;
    void complete(Id id, const WendrelFailure& failure, const QByteArray& headers,
                  const QByteArray& body, bool reachedServer);
    void expireDeadlines();
    void armDeadlineTimer();
    void armIdleTimer();
    // Logs a failure and calls back; nothing the callback throws gets out.
    static void answer(const WendrelRequest& request, const WendrelFailure& failure,
                       const QByteArray& headers, const QByteArray& body, bool reachedServer);

    bool closing = false;
    WendrelAuth authentication;
    WendrelTls tls;
    const std::chrono::milliseconds idleTimeout;
    const int connectionsPerCamera;
    const int maxConnections;
    int openConnections = 0;
    QTimer deadlineTimer;
    QTimer idleTimer;
    Clock::time_point idleTimerDue; // while idleTimer is armed
    Deadlines deadlines;
    Id nextId = 0;
    std::unordered_map<Id, Pending> pending;
    std::unordered_map<QString, Origin> origins;
    IdleList idleConnections; // in the order they expire
    // Servers with requests waiting for room under maxConnections, in the order they ran out.
    std::deque<QString> blocked;
};
