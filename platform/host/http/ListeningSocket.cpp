/*
 * Resolves address:port with getaddrinfo and tries each result in turn until one socket binds and
 * listens. It then reads the bound address back to learn the real port and whether the address is
 * loopback. The descriptor is kept until the destructor closes it, unless release() has forgotten
 * it.
 */
#include "ListeningSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

ListeningSocket::~ListeningSocket() {
    if (fd >= 0)
        ::close(fd);
}

bool ListeningSocket::listen(const QString& address, quint16 port, QString* error) {
    // Each failure path writes the error and returns false through this one helper.
    const auto fail = [&](const QString& cause) {
        *error = QStringLiteral("cannot listen on %1:%2: %3").arg(address).arg(port).arg(cause);
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV: the service is always the decimal port, so no service lookup takes place.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &found);
    if (resolved != 0)
        return fail(QString::fromLocal8Bit(gai_strerror(resolved)));
    int failure = 0;
    // The loop stops at the first candidate that succeeds, because fd is then no longer negative.
    // If none succeeds, failure holds the errno of the last one tried.
    for (const addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
        const int socket = ::socket(candidate->ai_family,
                                    candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // SO_REUSEADDR only: a port in TIME_WAIT may be taken again, one in use may not.
        const int on = 1;
        if (socket >= 0 && ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(socket, candidate->ai_addr, candidate->ai_addrlen) == 0 &&
            ::listen(socket, SOMAXCONN) == 0) {
            fd = socket;
        } else {
            failure = errno;
            if (socket >= 0)
                ::close(socket);
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(failure)));
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (bound.ss_family == AF_INET6) {
        const auto* ip6 = reinterpret_cast<const sockaddr_in6*>(&bound);
        boundPort = ntohs(ip6->sin6_port);
        loopback = IN6_IS_ADDR_LOOPBACK(&ip6->sin6_addr) ||
                   (IN6_IS_ADDR_V4MAPPED(&ip6->sin6_addr) && ip6->sin6_addr.s6_addr[12] == 127);
    } else {
        const auto* ip4 = reinterpret_cast<const sockaddr_in*>(&bound);
        boundPort = ntohs(ip4->sin_port);
        loopback = (ntohl(ip4->sin_addr.s_addr) >> 24) == 127;
    }
    return true;
}
