#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QTcpServer>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ScriptedReply {
    QByteArray bytes;      // written as they stand; may be empty
    bool close = false;    // then the connection is closed
    QByteArray flood = {}; // then written again and again until the client goes
};

// A loopback server, for what a well-behaved one would not do: it answers the n-th whole request
// it reads with the n-th reply of its script, and every later one with the last reply given. Serves
// while the test's thread runs its event loop; over TLS with CERTIFICATE.pem and CERTIFICATE.key.
class ScriptedServer : public QTcpServer {
public:
    using Reply = ScriptedReply;

    // HTTP/1.1 with the status line's rest and any header lines, then body with its length.
    static Reply answer(const QByteArray& statusAndHeaders, const QByteArray& body = {});
    static Reply ok(const QByteArray& body) { return answer("200 OK", body); }

    explicit ScriptedServer(std::vector<Reply> script, Reply last = {"", true},
                            const QHostAddress& address = QHostAddress::LocalHost,
                            const QString& certificate = {});

    // Makes folder/NAME.pem and folder/NAME.key with the openssl command: a certificate with the
    // subject CN=NAME and, when given, the subjectAltName altNames (such as "IP:127.0.0.1"),
    // self-signed or, given a signer, signed by folder/SIGNER.key.
    static bool makeCertificate(const QString& folder, const QString& name,
                                const QString& altNames = {}, const QString& signer = {});

    // From another thread: waits until count connections were dropped by dropAfterMs.
    bool waitForDrops(int count, int timeoutMs = 5000);

    // When set, each connection is dropped this long after an answer, without TLS's close_notify.
    int dropAfterMs = -1;
    int connections = 0;
    int open = 0; // connections the client has not closed
    int mostOpen = 0;
    // The number of its connection (from 1), method and target of each request, joined by "; ".
    std::string received;
    std::vector<std::string> requests; // whole

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void respond(QTcpSocket* socket, int connection);

    std::vector<Reply> script;
    std::optional<QSslConfiguration> tls;
    std::mutex dropMutex;
    std::condition_variable dropSignal;
    int drops = 0;
};
