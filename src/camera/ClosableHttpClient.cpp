/*
 * Wraps another HTTP client so that plugin shutdown can cut it off. Every request is forwarded to
 * the wrapped client, read under a mutex, with its reply callback rewrapped by gated(). The
 * rewrapped callback runs through the shared DeliveryGate, and any exception it throws is logged
 * instead of propagating. close() detaches the wrapped client under the same mutex and hands its
 * reference from here to the gate to release. After that, every forwarder finds no target and
 * returns false without touching the wrapped client.
 */
#include "camera/ClosableHttpClient.h"

#include "LogText.h"
#include "QuenvarLog.h"

#include <exception>

namespace {

// Source tag passed to every log line written from this file.
const char SOURCE_FILE[] = "src/camera/ClosableHttpClient";

// Logs a reply callback that threw; error is the exception's message, or null when the thrown
// value was not a std::exception.
void logFailure(const char* error) {
    quenvarLog.print(KalbLogClient::Failure, SOURCE_FILE, __LINE__, "%s, camera reply failed, %s",
                     "ClosableHttpClient::gated", LogText::ofError(error).constData());
}

} // namespace

ClosableHttpClient::ClosableHttpClient(std::shared_ptr<ISimpleHTTPClient> client,
                                       std::shared_ptr<DeliveryGate> gate)
    : gate(std::move(gate))
    , client(std::move(client)) {}

void ClosableHttpClient::close() {
    // Taking the client out under the lock makes every later target() return null. The object
    // itself is handed on outside the lock, so releasing it, which answers what it still holds,
    // never runs while this mutex is held.
    std::shared_ptr<ISimpleHTTPClient> closed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed.swap(client);
    }
    // Destroyed on a thread that no callback of this client occupies, it answers what it still
    // holds and waits for its own thread to end; from a callback, it leaves that to its creator.
    gate->whenIdle([closed = std::move(closed)]() mutable { closed.reset(); });
}

// Returns a copy, so the forwarded call keeps the client alive to its end even if close() clears
// the member meanwhile; null after close().
std::shared_ptr<ISimpleHTTPClient> ClosableHttpClient::target() const {
    std::lock_guard<std::mutex> lock(mutex);
    return client;
}

// The wrapper captures its own copy of the gate pointer, not this, so a reply arriving after this
// object is gone still reaches a live gate.
HttpReplyCallback ClosableHttpClient::gated(HttpReplyCallback reply) const {
    return [gate = gate, reply = std::move(reply)](QNetworkReply::NetworkError outcome,
                                                   const QByteArray& headers,
                                                   const QByteArray& body, bool reached) {
        // Catching here keeps a throwing reply, including a throw from the gate itself, from
        // unwinding into the wrapped client's reply dispatch.
        try {
            gate->pass([&] { reply(outcome, headers, body, reached); });
        } catch (const std::exception& error) {
            logFailure(error.what());
        } catch (...) {
            // Any other thrown value carries no message, so the log gets null.
            logFailure(nullptr);
        }
    };
}

// Each forwarder follows one pattern. When close() has run, to is null and the && short-circuits,
// so gated() is never built and the callback is destroyed with the arguments, uncalled. Otherwise
// the wrapped client's own return value is passed back.
bool ClosableHttpClient::Get(const QString& host, const QString& path, quint16 port, bool useSSL,
                             const QString& user, const QString& password,
                             HttpReplyCallback callback, uint timeout, const QStringList& headers) {
    const auto to = target();
    return to && to->Get(host, path, port, useSSL, user, password, gated(std::move(callback)),
                         timeout, headers);
}

// The URL form carries no separate host or port; it is forwarded the same way.
bool ClosableHttpClient::Get(const QString& url, const QString& user, const QString& password,
                             HttpReplyCallback callback, uint timeout) {
    const auto to = target();
    return to && to->Get(url, user, password, gated(std::move(callback)), timeout);
}

bool ClosableHttpClient::Post(const QString& host, const QByteArray& body, const QString& path,
                              quint16 port, bool useSSL, const QString& user,
                              const QString& password, const QString& contentType,
                              HttpReplyCallback callback, uint timeout) {
    const auto to = target();
    return to && to->Post(host, body, path, port, useSSL, user, password, contentType,
                          gated(std::move(callback)), timeout);
}

bool ClosableHttpClient::Post(const QString& url, const QByteArray& body, const QString& user,
                              const QString& password, const QString& contentType,
                              HttpReplyCallback callback, uint timeout,
                              const QStringList& headers) {
    const auto to = target();
    return to && to->Post(url, body, user, password, contentType, gated(std::move(callback)),
                          timeout, headers);
}

bool ClosableHttpClient::PostWithOAuth(const QString& host, const QByteArray& body,
                                       const QString& path, quint16 port, bool useSSL,
                                       const QString& user, const QString& password,
                                       const QString& contentType, HttpReplyCallback callback,
                                       uint timeout) {
    const auto to = target();
    return to && to->PostWithOAuth(host, body, path, port, useSSL, user, password, contentType,
                                   gated(std::move(callback)), timeout);
}

bool ClosableHttpClient::Delete(const QString& host, const QByteArray& body, const QString& path,
                                quint16 port, bool useSSL, const QString& user,
                                const QString& password, const QString& contentType,
                                HttpReplyCallback callback, uint timeout) {
    const auto to = target();
    return to && to->Delete(host, body, path, port, useSSL, user, password, contentType,
                            gated(std::move(callback)), timeout);
}

bool ClosableHttpClient::Put(const QString& host, const QByteArray& body, const QString& path,
                             quint16 port, bool useSSL, const QString& user,
                             const QString& password, const QString& contentType,
                             HttpReplyCallback callback, uint timeout) {
    const auto to = target();
    return to && to->Put(host, body, path, port, useSSL, user, password, contentType,
                         gated(std::move(callback)), timeout);
}

// options reach the wrapped client unchanged; only the callback is replaced.
bool ClosableHttpClient::GetWithOptions(const QString& host, const QString& path, quint16 port,
                                        bool useSSL, const QString& user, const QString& password,
                                        HttpReplyCallback callback, uint timeout,
                                        const QStringList& headers,
                                        const HttpRequestOptions& options) {
    const auto to = target();
    return to && to->GetWithOptions(host, path, port, useSSL, user, password,
                                    gated(std::move(callback)), timeout, headers, options);
}

// Like GetWithOptions, with body and contentType passed through as given.
bool ClosableHttpClient::PostWithOptions(const QString& host, const QByteArray& body,
                                         const QString& path, quint16 port, bool useSSL,
                                         const QString& user, const QString& password,
                                         const QString& contentType, HttpReplyCallback callback,
                                         uint timeout, const HttpRequestOptions& options) {
    const auto to = target();
    return to && to->PostWithOptions(host, body, path, port, useSSL, user, password, contentType,
                                     gated(std::move(callback)), timeout, options);
}
