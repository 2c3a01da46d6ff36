#pragma once

#include "FrontSettings.h"
#include "HostSettings.h"
#include "ListeningProcess.h"
#include "PluginQuenvarSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <memory>

class PluginHost;
class RecordingPlugin;

// quenvar-host serve with the build's plugins on a free loopback port, as a child process or in
// this process, and raw HTTP/1.1 to it. stop() gives a child's exit code, not 0 after a crash
// or, under ASan, a leak.
class ServedHost : public ListeningProcess {
public:
    static constexpr char TOKEN[] = "served-host-test-token";

    struct Reply {
        int status = 0;  // 0: no reply
        QByteArray head; // each line ending in CR LF
        QByteArray body;

        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    // In this process: PluginQuenvar and the simulated VCA plugin, served with TOKEN; the front's
    // clock and keep-alive are short.
    struct InProcess {
        InProcess() {
            front.clockInterval = front.keepAliveInterval = std::chrono::milliseconds(20);
        }

        QString vcaDir; // VCASIM_DIR
        FrontSettings front;
        HostSettings host;
        PluginQuenvarSettings plugin;
        QStringList allowedHosts;
        // Added as plugin "test", which then gets the commands no catalogue lists.
        RecordingPlugin* testPlugin = nullptr;
    };

    ServedHost();
    ~ServedHost();

    // The token goes to QUENVAR_HOST_TOKEN; a null one leaves the host to make its own.
    bool serve(const QStringList& arguments = {}, const QByteArray& token = TOKEN,
               QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());
    bool serve(const InProcess& settings);
    // In this process: the host, and a stop of the front as serve does before it exits.
    PluginHost& host();
    void stopFront();
    quint16 port() const;

    QByteArray hostField() const { return "Host: 127.0.0.1:" + QByteArray::number(port()); }
    QByteArray tokenField() const { return "Authorization: Bearer " + token; }
    // A request's text; a Content-Length goes with a body.
    static QByteArray message(const QByteArray& line, const QByteArrayList& fields,
                              const QByteArray& body = {});
    // A body for POST /api/request, and the message that posts it with the token.
    static QByteArray request(const QString& command, const QVariant& params);
    QByteArray posting(const QByteArray& body) const;

    Reply exchange(const QByteArray& message) const;
    Reply post(const QByteArray& body) const { return exchange(posting(body)); }
    Reply get(const QByteArray& target) const { return get(target, token); }
    Reply get(const QByteArray& target, const QByteArray& withToken) const;

private:
    struct Here;

    QByteArray token;
    std::unique_ptr<Here> here;
};

// A message on a connection of its own; what comes back is read as the event loop runs.
class Connection {
public:
    Connection(const ServedHost& host, const QByteArray& message);

    const QByteArray& read() { return text += socket.readAll(); }
    bool waitFor(const char* text);
    bool closed() {
        read();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }

    QTcpSocket socket;

private:
    QByteArray text;
};

// One subscriber's event stream, with the token.
class EventStream : public Connection {
public:
    struct Event {
        QByteArray id;
        QByteArray name; // empty for the opening
        QJsonObject data;
    };

    EventStream(const ServedHost& host, const QByteArray& subscriber);
    // The events in text, and the opening when it has an id.
    static QList<Event> parse(const QByteArray& text);
};
