// The HTTP client interface that camera code talks through.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// (outcome, raw response headers, body, whether the request reached the server)
using HttpReplyCallback =
    std::function<void(QNetworkReply::NetworkError, const QByteArray&, const QByteArray&, bool)>;

// What a caller may say of one request beyond the plain forms.
struct HttpRequestOptions {
    // The request may be sent a second time when the connection it went out on turns out closed
    // before any byte of an answer: a POST that sets values rather than triggering an action.
    // GET, HEAD, PUT, DELETE and OPTIONS are idempotent by their method.
    bool idempotent = false;
    // The most body bytes to accept; 0 leaves the client's own limit.
    qint64 maxBodyBytes = 0;
    // The port as the caller had it, before narrowing to quint16; outside 0..65535 the client
    // refuses the request. Unset: the port argument is the caller's own.
    std::optional<qint64> callerPort;
};

class ISimpleHTTPClient {
public:
    // Addressed by host: the URL is scheme (https when useSSL), host, port (0: the scheme's
    // default) and path-with-query as given, already percent-encoded. timeout is in milliseconds.
    virtual bool Get(const QString& host, const QString& path, quint16 port, bool useSSL,
                     const QString& user, const QString& password, HttpReplyCallback callback,
                     uint timeout, const QStringList& headers) = 0;
    // Addressed by a full URL.
    virtual bool Get(const QString& url, const QString& user, const QString& password,
                     HttpReplyCallback callback, uint timeout) = 0;
    virtual bool Post(const QString& host, const QByteArray& body, const QString& path,
                      quint16 port, bool useSSL, const QString& user, const QString& password,
                      const QString& contentType, HttpReplyCallback callback, uint timeout) = 0;
    virtual bool Post(const QString& url, const QByteArray& body, const QString& user,
                      const QString& password, const QString& contentType,
                      HttpReplyCallback callback, uint timeout, const QStringList& headers) = 0;
    // password is sent as a bearer token; user is not used.
    virtual bool PostWithOAuth(const QString& host, const QByteArray& body, const QString& path,
                               quint16 port, bool useSSL, const QString& user,
                               const QString& password, const QString& contentType,
                               HttpReplyCallback callback, uint timeout) = 0;
    virtual bool Delete(const QString& host, const QByteArray& body, const QString& path,
                        quint16 port, bool useSSL, const QString& user, const QString& password,
                        const QString& contentType, HttpReplyCallback callback, uint timeout) = 0;
    virtual bool Put(const QString& host, const QByteArray& body, const QString& path, quint16 port,
                     bool useSSL, const QString& user, const QString& password,
                     const QString& contentType, HttpReplyCallback callback, uint timeout) = 0;
    virtual ~ISimpleHTTPClient() = default;

    // The host forms with options. A client that does not honour options sends the request as
    // the plain form does.
    virtual bool GetWithOptions(const QString& host, const QString& path, quint16 port, bool useSSL,
                                const QString& user, const QString& password,
                                HttpReplyCallback callback, uint timeout,
                                const QStringList& headers, const HttpRequestOptions& options) {
        Q_UNUSED(options);
        return Get(host, path, port, useSSL, user, password, std::move(callback), timeout, headers);
    }
    virtual bool PostWithOptions(const QString& host, const QByteArray& body, const QString& path,
                                 quint16 port, bool useSSL, const QString& user,
                                 const QString& password, const QString& contentType,
                                 HttpReplyCallback callback, uint timeout,
                                 const HttpRequestOptions& options) {
        Q_UNUSED(options);
        return Post(host, body, path, port, useSSL, user, password, contentType,
                    std::move(callback), timeout);
    }
};
