#include "Wendrel.h"

#include "LogText.h"
#include "WendrelLog.h"
#include "WendrelRequest.h"
#include "WendrelUrl.h"
#include "WendrelWorker.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// RFC 9110, 9.2.2.
bool idempotentMethod(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
           method == "OPTIONS";
}

WendrelRequest makeRequest(const QByteArray& method, const QUrl& url, const QByteArray& body,
                           const QString& contentType, const QString& user, const QString& password,
                           HttpReplyCallback callback, uint timeout) {
    WendrelRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.contentType = contentType;
    request.user = user;
    request.password = password;
    request.idempotent = idempotentMethod(method);
    request.callback = std::move(callback);
    request.submitted = WendrelRequest::Clock::now();
    if (timeout != 0)
        request.deadline = request.submitted + std::chrono::milliseconds(timeout);
    return request;
}

// The forms addressed by host. A host that does not survive into the URL is refused by name.
WendrelRequest atHost(const QByteArray& method, const QString& host, quint16 port, bool useSSL,
                      const QString& path, const QByteArray& body, const QString& contentType,
                      const QString& user, const QString& password, HttpReplyCallback callback,
                      uint timeout) {
    WendrelRequest request =
        makeRequest(method, WendrelUrl::fromParts(host, port, useSSL, path), body, contentType,
                    user, password, std::move(callback), timeout);
    if (!host.isEmpty() && request.url.host().isEmpty())
        request.refusal = {
            QNetworkReply::HostNotFoundError, WendrelStatistics::RefusedBeforeSending,
            "refused before sending: \"" + LogText::of(host) + "\" is not a host name or address"};
    return request;
}

WendrelRequest withOptions(WendrelRequest request, const HttpRequestOptions& options) {
    request.idempotent = request.idempotent || options.idempotent;
    request.maxBodyBytes = std::max<qint64>(options.maxBodyBytes, 0);
    const std::optional<qint64> port = options.callerPort;
    if (port && (*port < 0 || *port > 65535) && !request.refusal.failed()) {
        // The narrowed port is none of the caller's: the log line shows none.
        request.url.setPort(-1);
        request.refusal = {
            QNetworkReply::ProtocolInvalidOperationError, WendrelStatistics::RefusedBeforeSending,
            "refused before sending: port " + QByteArray::number(*port) + " out of range"};
    }
    return request;
}

// Credentials written into a URL are taken out of it, and used when none were given.
WendrelRequest fromUrlText(const QByteArray& method, const QString& text, const QByteArray& body,
                           const QString& contentType, const QString& user, const QString& password,
                           HttpReplyCallback callback, uint timeout) {
    QUrl url = WendrelUrl::fromText(text);
    const bool given = !user.isEmpty() || !password.isEmpty();
    const QString urlUser = url.userName(QUrl::FullyDecoded);
    const QString urlPassword = url.password(QUrl::FullyDecoded);
    url.setUserInfo(QString());
    return makeRequest(method, url, body, contentType, given ? user : urlUser,
                       given ? password : urlPassword, std::move(callback), timeout);
}

const char* const KNOWN_VARIABLES[] = {"WENDREL_CA_FILE", "WENDREL_PINNED_CERTS",
                                       "WENDREL_CAMERA_PINS", "WENDREL_TLS_INSECURE",
                                       "WENDREL_CONNECTIONS_PER_CAMERA"};

void reportIgnored(const QString& name, const QString& why) {
    wendrelLog().print(KalbLogClient::Failure, __FILE__, __LINE__,
                       QString::fromLocal8Bit(LogText::of(name)) + QStringLiteral(" ignored: ") +
                           why);
}

// The value of a variable that is set, as read() understands it; nullopt, reported, when it
// does not.
template <typename Value, typename Read>
std::optional<Value> fromVariable(const char* name, const char* expected, Read read) {
    const QString text = qEnvironmentVariable(name).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<Value> value = read(text);
    if (!value)
        reportIgnored(
            QString::fromLatin1(name),
            QStringLiteral("\"%1\" is not %2; the default stays")
                .arg(QString::fromLocal8Bit(LogText::of(text)), QString::fromLatin1(expected)));
    return value;
}

std::optional<bool> readFlag(const QString& text) {
    for (const char* yes : {"1", "true", "yes"}) {
        if (text.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const char* no : {"0", "false", "no"}) {
        if (text.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
            return false;
    }
    return std::nullopt;
}

std::optional<int> readCount(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? std::optional<int>(value) : std::nullopt;
}

} // namespace

WendrelSettings WendrelSettings::fromEnvironment() {
    WendrelSettings settings;
    settings.caFile = qEnvironmentVariable("WENDREL_CA_FILE");
    settings.pinnedCertificatesFile = qEnvironmentVariable("WENDREL_PINNED_CERTS");
    settings.cameraPinsFile = qEnvironmentVariable("WENDREL_CAMERA_PINS");
    settings.insecure =
        fromVariable<bool>("WENDREL_TLS_INSECURE", "1, true, yes, 0, false or no", readFlag)
            .value_or(settings.insecure);
    settings.connectionsPerCamera =
        fromVariable<int>("WENDREL_CONNECTIONS_PER_CAMERA", "a whole number above 0", readCount)
            .value_or(settings.connectionsPerCamera);
    for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
        if (name.startsWith(QLatin1String("WENDREL_")) &&
            std::none_of(std::begin(KNOWN_VARIABLES), std::end(KNOWN_VARIABLES),
                         [&name](const char* known) { return name == QLatin1String(known); }))
            reportIgnored(name, QStringLiteral("no such setting"));
    }
    return settings;
}

class Wendrel::WendrelPrivate {
public:
    explicit WendrelPrivate(const WendrelSettings& settings)
        : thread(new QThread)
        , worker(new WendrelWorker(settings)) {
        thread->setObjectName(QStringLiteral("Wendrel"));
        worker->moveToThread(thread);
        // Deferred deletes run as the thread finishes, so the worker dies on its own thread.
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
    }

    ~WendrelPrivate() {
        {
            std::lock_guard<std::mutex> lock(incoming->mutex);
            incoming->accepting = false;
        }
        if (QThread::currentThread() == thread) {
            // Destroyed from a reply callback: the thread cannot wait for itself, so the
            // event loop of the thread that created it reaps it.
            worker->shutdown();
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            thread->quit();
            return;
        }
        // Queued behind every request accepted so far.
        QMetaObject::invokeMethod(
            worker, [worker = worker] { worker->shutdown(); }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete thread;
    }

    WendrelPrivate(const WendrelPrivate&) = delete;
    WendrelPrivate& operator=(const WendrelPrivate&) = delete;

    // Requests gather here and go to the worker in batches, one wake-up of its thread per batch:
    // under load, most requests start from reply callbacks, many of them per turn of its loop.
    bool submit(WendrelRequest request) {
        std::lock_guard<std::mutex> lock(incoming->mutex);
        if (!incoming->accepting)
            return false;
        const bool first = incoming->requests.empty();
        incoming->requests.push_back(std::move(request));
        if (first)
            QMetaObject::invokeMethod(
                worker,
                [worker = worker, incoming = incoming] {
                    std::vector<WendrelRequest> batch;
                    {
                        std::lock_guard<std::mutex> lock(incoming->mutex);
                        batch.swap(incoming->requests);
                    }
                    for (WendrelRequest& request : batch)
                        worker->start(std::move(request));
                },
                Qt::QueuedConnection);
        return true;
    }

private:
    struct Incoming {
        std::mutex mutex;
        bool accepting = true; // so that nothing is queued behind the shutdown
        std::vector<WendrelRequest> requests;
    };

    const std::shared_ptr<Incoming> incoming = std::make_shared<Incoming>();
    QThread* thread;
    WendrelWorker* worker;
};

Wendrel::Wendrel()
    : Wendrel(WendrelSettings::fromEnvironment()) {}

Wendrel::Wendrel(const WendrelSettings& settings)
    : d(std::make_unique<WendrelPrivate>(settings)) {}

Wendrel::~Wendrel() = default;

bool Wendrel::Get(const QString& host, const QString& path, quint16 port, bool useSSL,
                  const QString& user, const QString& password, HttpReplyCallback callback,
                  uint timeout, const QStringList& headers) {
    WendrelRequest request = atHost("GET", host, port, useSSL, path, {}, {}, user, password,
                                    std::move(callback), timeout);
    request.headers = headers;
    return d->submit(std::move(request));
}

bool Wendrel::Get(const QString& url, const QString& user, const QString& password,
                  HttpReplyCallback callback, uint timeout) {
    return d->submit(fromUrlText("GET", url, {}, {}, user, password, std::move(callback), timeout));
}

bool Wendrel::Post(const QString& host, const QByteArray& body, const QString& path, quint16 port,
                   bool useSSL, const QString& user, const QString& password,
                   const QString& contentType, HttpReplyCallback callback, uint timeout) {
    return d->submit(atHost("POST", host, port, useSSL, path, body, contentType, user, password,
                            std::move(callback), timeout));
}

bool Wendrel::Post(const QString& url, const QByteArray& body, const QString& user,
                   const QString& password, const QString& contentType, HttpReplyCallback callback,
                   uint timeout, const QStringList& headers) {
    WendrelRequest request =
        fromUrlText("POST", url, body, contentType, user, password, std::move(callback), timeout);
    request.headers = headers;
    return d->submit(std::move(request));
}

bool Wendrel::PostWithOAuth(const QString& host, const QByteArray& body, const QString& path,
                            quint16 port, bool useSSL, const QString&, const QString& password,
                            const QString& contentType, HttpReplyCallback callback, uint timeout) {
    WendrelRequest request = atHost("POST", host, port, useSSL, path, body, contentType, {},
                                    password, std::move(callback), timeout);
    request.bearer = true;
    return d->submit(std::move(request));
}

bool Wendrel::Delete(const QString& host, const QByteArray& body, const QString& path, quint16 port,
                     bool useSSL, const QString& user, const QString& password,
                     const QString& contentType, HttpReplyCallback callback, uint timeout) {
    return d->submit(atHost("DELETE", host, port, useSSL, path, body, contentType, user, password,
                            std::move(callback), timeout));
}

bool Wendrel::Put(const QString& host, const QByteArray& body, const QString& path, quint16 port,
                  bool useSSL, const QString& user, const QString& password,
                  const QString& contentType, HttpReplyCallback callback, uint timeout) {
    return d->submit(atHost("PUT", host, port, useSSL, path, body, contentType, user, password,
                            std::move(callback), timeout));
}

bool Wendrel::GetWithOptions(const QString& host, const QString& path, quint16 port, bool useSSL,
                             const QString& user, const QString& password,
                             HttpReplyCallback callback, uint timeout, const QStringList& headers,
                             const HttpRequestOptions& options) {
    WendrelRequest request = atHost("GET", host, port, useSSL, path, {}, {}, user, password,
                                    std::move(callback), timeout);
    request.headers = headers;
    return d->submit(withOptions(std::move(request), options));
}

bool Wendrel::PostWithOptions(const QString& host, const QByteArray& body, const QString& path,
                              quint16 port, bool useSSL, const QString& user,
                              const QString& password, const QString& contentType,
                              HttpReplyCallback callback, uint timeout,
                              const HttpRequestOptions& options) {
    return d->submit(withOptions(atHost("POST", host, port, useSSL, path, body, contentType, user,
                                        password, std::move(callback), timeout),
                                 options));
}
