#pragma once

#include <QString>

// The listening TCP socket of the HTTP front, bound before the server starts so that a port of 0
// is known as the port picked, and so that a failure names its cause. Closed when destroyed,
// unless released.
class ListeningSocket {
public:
    ListeningSocket() = default;
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Binds address:port and listens; false with "cannot listen on ADDRESS:PORT: CAUSE".
    bool listen(const QString& address, quint16 port, QString* error);
    int descriptor() const { return fd; }
    quint16 port() const { return boundPort; }
    // Whether it is bound to a loopback address, which no other machine reaches.
    bool isLoopback() const { return loopback; }
    // Forgets the descriptor, which someone else closed.
    void release() { fd = -1; }

private:
    int fd = -1;
    quint16 boundPort = 0;
    bool loopback = false;
};
