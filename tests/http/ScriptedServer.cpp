#include "ScriptedServer.h"

#include "TestFiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

namespace {

// The length of the first whole request in buffer, or 0 while it is incomplete.
qsizetype requestLength(const QByteArray& buffer) {
    static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const qsizetype head = buffer.indexOf("\r\n\r\n") + 4;
    const qsizetype total =
        head + length.match(QString::fromLatin1(buffer.left(head))).captured(1).toLongLong();
    return head >= 4 && buffer.size() >= total ? total : 0;
}

} // namespace

ScriptedServer::Reply ScriptedServer::answer(const QByteArray& statusAndHeaders,
                                             const QByteArray& body) {
    return {"HTTP/1.1 " + statusAndHeaders +
            "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

ScriptedServer::ScriptedServer(std::vector<Reply> script, Reply last, const QHostAddress& address,
                               const QString& certificate)
    : script(std::move(script)) {
    this->script.push_back(std::move(last));
    if (!certificate.isEmpty()) {
        tls = QSslConfiguration::defaultConfiguration();
        tls->setPrivateKey(QSslKey(readFile(certificate + ".key"), QSsl::Ec));
        tls->setLocalCertificate(QSslCertificate::fromPath(certificate + ".pem").value(0));
    }
    listen(address, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            const int connection = ++connections;
            mostOpen = std::max(mostOpen, ++open);
            connect(socket, &QTcpSocket::readyRead, socket,
                    [this, socket, connection] { respond(socket, connection); });
            // Not while the server goes: its sockets close as it deletes them.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                --open;
                socket->deleteLater();
            });
        }
    });
}

void ScriptedServer::respond(QTcpSocket* socket, int connection) {
    while (const qsizetype length = requestLength(socket->peek(socket->bytesAvailable()))) {
        const QByteArray request = socket->read(length);
        const Reply& reply = script[std::min(requests.size(), script.size() - 1)];
        requests.push_back(request.toStdString());
        received += (received.empty() ? "" : "; ") + std::to_string(connection) + ' ' +
                    request.left(request.indexOf(" HTTP/")).toStdString();
        socket->write(reply.bytes);
        if (!reply.flood.isEmpty()) {
            // One write at a time, so that the server holds no more than that.
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, flood = reply.flood] {
                if (socket->bytesToWrite() == 0)
                    socket->write(flood);
            });
            return;
        }
        if (reply.close)
            return socket->disconnectFromHost();
        if (dropAfterMs >= 0)
            QTimer::singleShot(dropAfterMs, socket, [this, socket] {
                // Unlike disconnectFromHost(), abort() sends no close_notify.
                socket->abort();
                std::lock_guard<std::mutex> lock(dropMutex);
                ++drops;
                dropSignal.notify_all();
            });
    }
}

bool ScriptedServer::waitForDrops(int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(dropMutex);
    return dropSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this, count] { return drops >= count; });
}

void ScriptedServer::incomingConnection(qintptr descriptor) {
    if (!tls)
        return QTcpServer::incomingConnection(descriptor);
    auto* socket = new QSslSocket(this);
    socket->setSslConfiguration(*tls);
    socket->setSocketDescriptor(descriptor);
    socket->startServerEncryption();
    addPendingConnection(socket);
}

bool ScriptedServer::makeCertificate(const QString& folder, const QString& name,
                                     const QString& altNames, const QString& signer) {
    const QString path = folder + '/' + name;
    const QString issuer = folder + '/' + signer;
    QStringList arguments{"req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=" + name};
    arguments += {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    arguments += {"-keyout", path + ".key", "-out", path + ".pem"};
    if (!signer.isEmpty())
        arguments += {"-CA", issuer + ".pem", "-CAkey", issuer + ".key"};
    if (!altNames.isEmpty())
        arguments += {"-addext", "subjectAltName=" + altNames};
    return QProcess::execute(QStringLiteral("openssl"), arguments) == 0;
}
