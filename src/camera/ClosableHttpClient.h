#pragma once

#include "DeliveryGate.h"
#include "ISimpleHTTPClient.h"

#include <memory>
#include <mutex>

// The plugin's own camera client, in front of the client that does the work. Every reply callback
// passes through the plugin's gate, so that none runs once the gate is closed, and no exception
// of one reaches the client. close() cancels what is still in flight by destroying the client
// behind, which answers it (cancelled, so the gate lets nothing through) and stops its thread:
// at once when no callback is under way, otherwise on the thread of the last one to return.
// Requests after close() are refused, returning false, and their callbacks are dropped uncalled.
class ClosableHttpClient : public ISimpleHTTPClient {
public:
    ClosableHttpClient(std::shared_ptr<ISimpleHTTPClient> client,
                       std::shared_ptr<DeliveryGate> gate);

    // Once the gate is closed.
    void close();

    bool Get(const QString& host, const QString& path, quint16 port, bool useSSL,
             const QString& user, const QString& password, HttpReplyCallback callback, uint timeout,
             const QStringList& headers) override;
    bool Get(const QString& url, const QString& user, const QString& password,
             HttpReplyCallback callback, uint timeout) override;
    bool Post(const QString& host, const QByteArray& body, const QString& path, quint16 port,
              bool useSSL, const QString& user, const QString& password, const QString& contentType,
              HttpReplyCallback callback, uint timeout) override;
    bool Post(const QString& url, const QByteArray& body, const QString& user,
              const QString& password, const QString& contentType, HttpReplyCallback callback,
              uint timeout, const QStringList& headers) override;
    bool PostWithOAuth(const QString& host, const QByteArray& body, const QString& path,
                       quint16 port, bool useSSL, const QString& user, const QString& password,
                       const QString& contentType, HttpReplyCallback callback,
                       uint timeout) override;
    bool Delete(const QString& host, const QByteArray& body, const QString& path, quint16 port,
                bool useSSL, const QString& user, const QString& password,
                const QString& contentType, HttpReplyCallback callback, uint timeout) override;
    bool Put(const QString& host, const QByteArray& body, const QString& path, quint16 port,
             bool useSSL, const QString& user, const QString& password, const QString& contentType,
             HttpReplyCallback callback, uint timeout) override;
    bool GetWithOptions(const QString& host, const QString& path, quint16 port, bool useSSL,
                        const QString& user, const QString& password, HttpReplyCallback callback,
                        uint timeout, const QStringList& headers,
                        const HttpRequestOptions& options) override;
    bool PostWithOptions(const QString& host, const QByteArray& body, const QString& path,
                         quint16 port, bool useSSL, const QString& user, const QString& password,
                         const QString& contentType, HttpReplyCallback callback, uint timeout,
                         const HttpRequestOptions& options) override;

private:
    // Null once closed.
    std::shared_ptr<ISimpleHTTPClient> target() const;
    HttpReplyCallback gated(HttpReplyCallback reply) const;

    const std::shared_ptr<DeliveryGate> gate;
    mutable std::mutex mutex; // for client: close() may come while a callback makes a request
    std::shared_ptr<ISimpleHTTPClient> client;
};
