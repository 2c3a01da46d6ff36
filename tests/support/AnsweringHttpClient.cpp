#include "AnsweringHttpClient.h"

#include <stdexcept>
#include <utility>

AnsweringHttpClient::AnsweringHttpClient(Responder responder)
    : responder(std::move(responder)) {}

AnsweringHttpClient::~AnsweringHttpClient() {
    answerAll(QNetworkReply::OperationCanceledError);
}

std::vector<std::string> AnsweringHttpClient::takeCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
}

void AnsweringHttpClient::answer(std::size_t index, QNetworkReply::NetworkError outcome,
                                 const QByteArray& body) {
    HttpReplyCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (index < held.size())
            callback = std::exchange(held[index], nullptr);
    }
    if (!callback)
        throw std::logic_error("no request held at " + std::to_string(index));
    callback(outcome, {}, body, outcome == QNetworkReply::NoError);
}

void AnsweringHttpClient::answerAll(QNetworkReply::NetworkError outcome, const QByteArray& body) {
    for (std::size_t index = 0;; ++index) {
        bool pending = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (index >= held.size())
                return;
            pending = held[index] != nullptr;
        }
        if (pending)
            answer(index, outcome, body);
    }
}

bool AnsweringHttpClient::take(const Request& request, HttpReplyCallback callback) {
    QStringList parts{QString::fromLatin1(request.method), request.path};
    if (!request.headers.isEmpty())
        parts << '[' + request.headers.join(',') + ']';
    if (!request.contentType.isEmpty())
        parts << request.contentType;
    if (!request.body.isEmpty())
        parts << QString::fromLatin1(request.body);
    parts << request.host + ':' + QString::number(request.port)
          << (request.useSSL ? "https" : "http") << request.user + ':' + request.password
          << QString::number(request.timeout);
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(parts.join(' ').toStdString());
        if (!responder) {
            held.push_back(std::move(callback));
            return true;
        }
    }
    const Answer given = responder(request.path);
    callback(given.outcome, {}, given.body, true);
    return true;
}

bool AnsweringHttpClient::Get(const QString& host, const QString& path, quint16 port, bool useSSL,
                              const QString& user, const QString& password,
                              HttpReplyCallback callback, uint timeout,
                              const QStringList& headers) {
    return take({"GET", path, headers, {}, {}, host, port, useSSL, user, password, timeout},
                std::move(callback));
}

bool AnsweringHttpClient::Get(const QString& url, const QString& user, const QString& password,
                              HttpReplyCallback callback, uint timeout) {
    return take({"GET", url, {}, {}, {}, {}, 0, false, user, password, timeout},
                std::move(callback));
}

bool AnsweringHttpClient::Post(const QString& host, const QByteArray& body, const QString& path,
                               quint16 port, bool useSSL, const QString& user,
                               const QString& password, const QString& contentType,
                               HttpReplyCallback callback, uint timeout) {
    return take({"POST", path, {}, contentType, body, host, port, useSSL, user, password, timeout},
                std::move(callback));
}

bool AnsweringHttpClient::Post(const QString& url, const QByteArray& body, const QString& user,
                               const QString& password, const QString& contentType,
                               HttpReplyCallback callback, uint timeout,
                               const QStringList& headers) {
    return take({"POST", url, headers, contentType, body, {}, 0, false, user, password, timeout},
                std::move(callback));
}

bool AnsweringHttpClient::PostWithOAuth(const QString& host, const QByteArray& body,
                                        const QString& path, quint16 port, bool useSSL,
                                        const QString& user, const QString& password,
                                        const QString& contentType, HttpReplyCallback callback,
                                        uint timeout) {
    return take({"POST", path, {}, contentType, body, host, port, useSSL, user, password, timeout},
                std::move(callback));
}

bool AnsweringHttpClient::Delete(const QString& host, const QByteArray& body, const QString& path,
                                 quint16 port, bool useSSL, const QString& user,
                                 const QString& password, const QString& contentType,
                                 HttpReplyCallback callback, uint timeout) {
    return take(
        {"DELETE", path, {}, contentType, body, host, port, useSSL, user, password, timeout},
        std::move(callback));
}

bool AnsweringHttpClient::Put(const QString& host, const QByteArray& body, const QString& path,
                              quint16 port, bool useSSL, const QString& user,
                              const QString& password, const QString& contentType,
                              HttpReplyCallback callback, uint timeout) {
    return take({"PUT", path, {}, contentType, body, host, port, useSSL, user, password, timeout},
                std::move(callback));
}
