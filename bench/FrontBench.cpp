// quenvar-host serve under two loads, as a child process beside this one. Prints one line of
// JSON.
//
// --flood N: N connections without the token, each opened again as soon as the front closes
// it, and meanwhile GET /api/plugins with the token, one after another: how long each takes.
//
// --answers N: N gotoSmartTrackingAdvPreset requests at once, each to a camera of its own (a
// thread here) that answers with --answer-bytes random bytes: the host's peak resident memory,
// and the statuses of the answers.
//
//   quenvar-bench-front --flood 2000 [--probes 20]
//   quenvar-bench-front --answers 64 [--answer-bytes 8000000]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The bearer token the host is started with. Every probe and every answers request carries it in
// the header that message() builds; the flood's connections send nothing at all.
const QByteArray TOKEN = "front-bench-token-0123456789";
// 60 seconds: the default limit for runUntil, for the host to print its address and to stop, and,
// as whole seconds, blockingExchange's receive time-out.
const int WAIT_MS = 60000;

// Runs this thread's event loop until done() holds or timeoutMs passes, then checks done() once
// more for the result.
bool runUntil(const std::function<bool()>& done, int timeoutMs = WAIT_MS) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    // The 1 ms timer wakes WaitForMoreEvents at least once a millisecond. Without it, a condition
    // changed without any event reaching this thread, such as the prober thread's atomic flag,
    // would not be noticed until some other event arrived.
    tick.start(1);
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// quenvar-host serve beside this program, on a free loopback port.
struct Host {
    Host() {
        // The child takes this process's environment, plus the token it must require from clients.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUENVAR_HOST_TOKEN"), QString::fromLatin1(TOKEN));
        process.setProcessEnvironment(environment);
        // The host's standard error goes straight to ours; only its standard output is read here,
        // for the listening address.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/quenvar-host"),
            {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        if (process.waitForReadyRead(WAIT_MS))
            port = static_cast<quint16>(QRegularExpression(QStringLiteral(":(\\d+)\\s*$"))
                                            .match(QString::fromLatin1(process.readLine()))
                                            .captured(1)
                                            .toUInt());
    }
    ~Host() {
        // Asks the host to stop, and kills it only if it has not exited within WAIT_MS.
        process.terminate();
        if (!process.waitForFinished(WAIT_MS))
            process.kill();
    }
    // VmRSS or VmHWM, in bytes.
    qint64 memory(const char* field) const {
        // Reads the child's own status file, so the figures are the host's memory and not this
        // program's.
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        // An unreadable file leaves the text empty, the match fails and the result is 0.
        const QString text = status.open(QIODevice::ReadOnly) ? status.readAll() : QString();
        // The file gives kilobytes. For example, "VmHWM:  2048 kB" gives 2048 × 1024 = 2097152
        // bytes.
        return QRegularExpression(QStringLiteral("%1:\\s*(\\d+) kB").arg(QLatin1String(field)))
                   .match(text)
                   .captured(1)
                   .toLongLong() *
               1024;
    }
    QByteArray message(const QByteArray& line, const QByteArray& body = {}) const {
        // line is the method and target, for example "GET /api/plugins"; the version, Host and
        // Authorization headers are appended to it.
        QByteArray text = line + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                          "\r\nAuthorization: Bearer " + TOKEN + "\r\n";
        // Only requests with a body get Content-Type and Content-Length; the blank line always
        // ends the head.
        if (!body.isEmpty())
            text += "Content-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }

    QProcess process;
    quint16 port = 0;
};

// One request on a connection of its own: its status once the answer is whole, or 0.
struct Exchange {
    // Connecting and writing both start here, and the elapsed time counts from before the
    // connection.
    Exchange(quint16 port, const QByteArray& message) {
        clock.start();
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(message);
    }
    // Polled repeatedly. Once elapsedMs is set, the result is fixed and the socket is no longer
    // touched.
    bool done() {
        if (elapsedMs >= 0)
            return true;
        received += socket.readAll();
        // The head is parsed only once: while length is still -1, the code looks for the blank
        // line that ends it.
        const qsizetype end = length < 0 ? received.indexOf("\r\n\r\n") : -1;
        if (end >= 0) {
            bodyStart = end + 4;
            // The status is the second space-separated token of the first line. For example,
            // "HTTP/1.1 200 OK" gives 200.
            status = received.split(' ').value(1).toInt();
            // Searched only within the head, with the final CRLF included, so the last header line
            // still matches. With no Content-Length header, the capture is empty and length
            // becomes 0.
            length = QRegularExpression(QStringLiteral("\r\ncontent-length: (\\d+)\r\n"),
                                        QRegularExpression::CaseInsensitiveOption)
                         .match(QString::fromLatin1(received.left(bodyStart)))
                         .captured(1)
                         .toLongLong();
        }
        // For example, with the head ending at offset 100, bodyStart is 104; a Content-Length of
        // 8000000 is whole once 8000104 bytes have arrived.
        const bool whole = length >= 0 && received.size() - bodyStart >= length;
        // A connection that closes before the body is whole ends the exchange too, with status 0.
        if (whole || socket.state() == QAbstractSocket::UnconnectedState) {
            elapsedMs = clock.elapsed();
            status = whole ? status : 0;
            // Dropping the connection and the buffer at once keeps many large answers from piling
            // up in this process's memory while the others finish.
            socket.abort();
            received.clear();
        }
        return elapsedMs >= 0;
    }

    QTcpSocket socket;
    QElapsedTimer clock;
    QByteArray received;
    qsizetype bodyStart = 0;
    qint64 length = -1;
    qint64 elapsedMs = -1;
    int status = 0;
};

// Sends message on a connection of its own, blocking, and returns the answer's status once it
// is whole, or 0.
int blockingExchange(quint16 port, const QByteArray& message) {
    // A plain blocking socket, so this can run on the prober thread, which has no Qt event loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The receive time-out makes a recv that waits longer than WAIT_MS / 1000 = 60 s return an
    // error, which ends the read loop below.
    const timeval limit{WAIT_MS / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The initialiser list relies on sockaddr_in's field order on this platform: family, port,
    // address, padding.
    sockaddr_in address{AF_INET, htons(port), {htonl(INADDR_LOOPBACK)}, {}};
    QByteArray received;
    // MSG_NOSIGNAL makes a send on a connection the front already closed fail with an error
    // instead of raising SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, message.constData(), static_cast<size_t>(message.size()), MSG_NOSIGNAL) ==
            message.size()) {
        char buffer[65536];
        ssize_t got = 0;
        // The front closes the connection after an answer to GET.
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, got);
    }
    ::close(fd);
    // The answer counts only when the body's size equals Content-Length exactly. For example, with
    // the head ending at 90 and Content-Length 500, received must hold 90 + 4 + 500 = 594 bytes.
    const qsizetype end = received.indexOf("\r\n\r\n");
    // left(end + 2) keeps the CRLF after the last header, which the pattern needs.
    const QRegularExpressionMatch length =
        QRegularExpression(QStringLiteral("\r\ncontent-length: (\\d+)\r\n"),
                           QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(received.left(end + 2)));
    const bool whole = end >= 0 && length.hasMatch() &&
                       received.size() - end - 4 == length.captured(1).toLongLong();
    // A missing head, a missing length or a short body all give 0.
    return whole ? received.split(' ').value(1).toInt() : 0;
}

// Opens connections without any request, reopening each one whenever it drops, while a second
// thread times authenticated probes one after another.
QJsonObject flood(const Host& host, int connections, int probes) {
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    qint64 reopened = 0;
    for (int i = 0; i < connections; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* socket = sockets.back().get();
        QObject::connect(socket, &QAbstractSocket::stateChanged, socket,
                         [socket, &host, &reopened](QAbstractSocket::SocketState state) {
                             if (state != QAbstractSocket::UnconnectedState)
                                 return;
                             ++reopened;
                             // The reconnect runs from the next turn of the event loop, outside
                             // the stateChanged emission that reported the close.
                             QTimer::singleShot(0, socket, [socket, &host] {
                                 socket->connectToHost(QHostAddress::LocalHost, host.port);
                             });
                         });
        socket->connectToHost(QHostAddress::LocalHost, host.port);
    }
    // Until every connection has been closed once, on average.
    runUntil([&] { return reopened >= connections; });
    // Closes counted from here on are the ones made during the probes.
    const qint64 before = reopened;
    QElapsedTimer clock;
    clock.start();
    // On a thread of their own, as a client apart from the flood would send them.
    QJsonArray times;
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    const QByteArray probe = host.message("GET /api/plugins");
    std::thread prober([&] {
        for (int i = 0; i < probes; ++i) {
            QElapsedTimer took;
            took.start();
            answered += blockingExchange(host.port, probe) == 200 ? 1 : 0;
            times.append(took.elapsed());
        }
        done = true;
    });
    // The main thread keeps its event loop running meanwhile, so the flood goes on reconnecting
    // throughout the probes.
    runUntil([&] { return done.load(); });
    prober.join();
    const double seconds = clock.elapsed() / 1000.0;
    // closedPerSecond is taken over the probe period, floored at 1 ms to avoid dividing by zero.
    // For example, 40000 closes in 20 s gives 2000.
    return {{QStringLiteral("connections"), connections},
            {QStringLiteral("probesMs"), times},
            {QStringLiteral("answered"), answered.load()},
            {QStringLiteral("closedPerSecond"), (reopened - before) / std::max(seconds, 0.001)}};
}

// A camera: answers each request on its port with the same body, one connection at a time,
// until the listener is shut down.
void answerEach(int listener, const std::string& answer) {
    // Each camera serves its connections one after another, on its own thread.
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        // accept fails once the listener is shut down, which is how answers() stops this thread.
        if (connection < 0)
            return;
        std::string head;
        char buffer[4096];
        ssize_t got = 0;
        // Reads only until the head's blank line has arrived; the request body is never read.
        while (head.find("\r\n\r\n") == std::string::npos &&
               (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0)
            head.append(buffer, static_cast<size_t>(got));
        // A client that stops reading early ends the answer.
        for (size_t sent = 0; got > 0 && sent < answer.size();) {
            const ssize_t written =
                ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (written <= 0)
                break;
            sent += static_cast<size_t>(written);
        }
        ::close(connection);
    }
}

// Starts count cameras, sends one request through the host to each, and reports the host's
// resident memory before and at its peak.
QJsonObject answers(const Host& host, int count, int bytes) {
    // Random bytes, as a camera's binary answer: many become escapes or U+FFFD in the JSON.
    std::string body(static_cast<size_t>(bytes), '\0');
    // A fixed seed, so every run sends the same bytes.
    std::mt19937 random(7);
    std::generate(body.begin(), body.end(), [&random] { return static_cast<char>(random()); });
    // The whole answer, head and body, is built once and shared read-only by every camera thread.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                               "Connection: close\r\nContent-Length: " +
                               std::to_string(bytes) + "\r\n\r\n" + body;
    std::vector<int> listeners;
    std::vector<std::thread> cameras;
    std::vector<std::unique_ptr<Exchange>> requests;
    // The host's resident memory before any camera or request exists.
    const qint64 baseline = host.memory("VmRSS");
    for (int i = 0; i < count; ++i) {
        // Binding to port 0 lets the system pick a free loopback port, and getsockname then reads
        // back which one.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener, 16);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        listeners.push_back(listener);
        cameras.emplace_back(answerEach, listener, std::cref(answer));
        // Each request's params point at its own camera's port.
        const QJsonObject params{{"host", "127.0.0.1"}, {"port", ntohs(address.sin_port)},
                                 {"user", "admin"},     {"pass", "secret"},
                                 {"useSSL", false},     {"presetName", "Entrance"}};
        const QByteArray body = QJsonDocument(QJsonObject{{"command", "gotoSmartTrackingAdvPreset"},
                                                          {"params", params}})
                                    .toJson(QJsonDocument::Compact);
        // All requests go out before any is polled, so they are in flight at once.
        requests.push_back(
            std::make_unique<Exchange>(host.port, host.message("POST /api/request", body)));
    }
    // Ends when every exchange is done or WAIT_MS has passed; an unfinished exchange reports
    // status 0.
    runUntil([&] {
        return std::all_of(requests.begin(), requests.end(), [](auto& r) { return r->done(); });
    });
    // Counts answers by status. For example, {"200": 60, "0": 4} for 64 requests.
    QJsonObject statuses;
    for (const auto& request : requests) {
        const QString status = QString::number(request->status);
        statuses[status] = statuses[status].toInt() + 1;
    }
    // Shutdown wakes the threads blocked in accept; the descriptors are closed only after the
    // joins, so none is reused while a thread still waits on it.
    for (const int listener : listeners)
        ::shutdown(listener, SHUT_RDWR);
    for (std::thread& camera : cameras)
        camera.join();
    for (const int listener : listeners)
        ::close(listener);
    // peakBytes is the host's high-water mark since it started.
    return {{QStringLiteral("requests"), count},
            {QStringLiteral("answerBytes"), bytes},
            {QStringLiteral("baselineBytes"), baseline},
            {QStringLiteral("peakBytes"), host.memory("VmHWM")},
            {QStringLiteral("statuses"), statuses}};
}

} // namespace

// Exits with 1 when the host does not start, 2 when neither mode is given and 0 otherwise. --flood
// takes precedence when both are given.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"flood", "Connections without the token.", "n"},
                       {"probes", "Requests with the token during the flood.", "n", "20"},
                       {"answers", "Requests at once to cameras with large answers.", "n"},
                       {"answer-bytes", "Each camera's answer.", "n", "8000000"}});
    parser.process(app);
    // The flood's connections, and the cameras'.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    const Host host;
    if (host.port == 0) {
        std::fprintf(stderr, "quenvar-host serve did not start\n");
        return 1;
    }
    QJsonObject report;
    if (parser.isSet("flood"))
        report = flood(host, parser.value("flood").toInt(), parser.value("probes").toInt());
    else if (parser.isSet("answers"))
        report =
            answers(host, parser.value("answers").toInt(), parser.value("answer-bytes").toInt());
    else {
        std::fprintf(stderr, "--flood N or --answers N\n");
        return 2;
    }
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}
