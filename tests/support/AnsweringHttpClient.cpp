/*
 * Turns each request into a one-line record, kept under the mutex, then either answers it at once
 * through the responder or passes its callback to hold, which queues it. answer and answerAll
 * later fire held callbacks by index. The mutex guards only the record, not held.
 */
#include "AnsweringHttpClient.h"

#include <stdexcept>
#include <utility>

// Swaps the record for an empty one, so each call returns only the requests since the previous
// call.
std::vector<std::string> AnsweringHttpClient::takeCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
}

void AnsweringHttpClient::answer(std::size_t index, QNetworkReply::NetworkError outcome,
                                 const QByteArray& body) {
    // An index past the end, or of a request already answered, throws, so answering twice is
    // caught.
    if (index >= held.size() || !held[index])
        throw std::logic_error("no request held at " + std::to_string(index));
    // The callback may make more requests, which grow held.
    const HttpReplyCallback callback = std::exchange(held[index], nullptr);
    // Headers are always passed empty, and success is reported only for NoError.
    callback(outcome, {}, body, outcome == QNetworkReply::NoError);
}

void AnsweringHttpClient::answerAll(QNetworkReply::NetworkError outcome, const QByteArray& body) {
    // held.size() is read again on each pass, so requests that answered callbacks add are answered
    // in the same loop; nulled slots are skipped.
    for (std::size_t index = 0; index < held.size(); ++index) {
        if (held[index])
            answer(index, outcome, body);
    }
}

bool AnsweringHttpClient::take(const char* method, const QString& path, const QString& host,
                               quint16 port, bool useSSL, const QString& user,
                               const QString& password, uint timeout,
                               const HttpReplyCallback& callback, const QString& contentType,
                               const QByteArray& body, const QStringList& headers,
                               const HttpRequestOptions& options) {
    // The parts are joined with spaces, e.g. GET /x cam:80 http u:p 3000 for a request with no
    // headers, type, body or options.
    QStringList parts{QString::fromLatin1(method), path};
    if (!headers.isEmpty())
        parts << '[' + headers.join(',') + ']';
    if (!contentType.isEmpty())
        parts << contentType;
    if (!body.isEmpty())
        parts << QString::fromLatin1(body);
    parts << host + ':' + QString::number(port) << (useSSL ? "https" : "http")
          << user + ':' + password << QString::number(timeout);
    if (options.idempotent)
        parts << "idempotent";
    if (options.maxBodyBytes != 0)
        parts << "max-body " + QString::number(options.maxBodyBytes);
    if (options.callerPort)
        parts << "caller-port " + QString::number(*options.callerPort);
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(parts.join(' ').toStdString());
    }
    // Without a responder the callback goes to hold, which subclasses may override; either way the
    // request reports as sent.
    if (!responder) {
        hold(path, callback);
        return true;
    }
    const Answer given = responder(path);
    // The last argument is true whatever outcome the responder gives.
    callback(given.outcome, {}, given.body, true);
    return true;
}
