#pragma once

#include "ISimpleHTTPClient.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Records every request as "METHOD PATH [HEADERS] CONTENT-TYPE BODY HOST:PORT SCHEME USER:PASSWORD
// TIMEOUT OPTIONS", headers, type and body only when given, options only when not the defaults.
// With a responder, answers each at once on the calling thread; without one, holds it for the test
// and cancels what is still held when it goes, as the real client does.
class AnsweringHttpClient : public ISimpleHTTPClient {
public:
    struct Answer {
        QNetworkReply::NetworkError outcome = QNetworkReply::NoError;
        QByteArray body;
    };
    using Responder = std::function<Answer(const QString& path)>;

    explicit AnsweringHttpClient(Responder responder = nullptr)
        : responder(std::move(responder)) {}
    ~AnsweringHttpClient() override { answerAll(QNetworkReply::OperationCanceledError); }

    std::vector<std::string> takeCalls();
    // Answers the index-th request held since construction; its callback may make more requests.
    void answer(std::size_t index, QNetworkReply::NetworkError outcome,
                const QByteArray& body = {});
    // Answers every request held, including those that the answers make, in order.
    void answerAll(QNetworkReply::NetworkError outcome, const QByteArray& body = {});

    // The camera proxy sends through the forms with options alone; the others refuse.
    bool Get(const QString&, const QString&, quint16, bool, const QString&, const QString&,
             HttpReplyCallback, uint, const QStringList&) override {
        return false;
    }
    bool Get(const QString&, const QString&, const QString&, HttpReplyCallback, uint) override {
        return false;
    }
    bool Post(const QString&, const QByteArray&, const QString&, quint16, bool, const QString&,
              const QString&, const QString&, HttpReplyCallback, uint) override {
        return false;
    }
    bool Post(const QString&, const QByteArray&, const QString&, const QString&, const QString&,
              HttpReplyCallback, uint, const QStringList&) override {
        return false;
    }
    bool PostWithOAuth(const QString&, const QByteArray&, const QString&, quint16, bool,
                       const QString&, const QString&, const QString&, HttpReplyCallback,
                       uint) override {
        return false;
    }
    bool Delete(const QString&, const QByteArray&, const QString&, quint16, bool, const QString&,
                const QString&, const QString&, HttpReplyCallback, uint) override {
        return false;
    }
    bool Put(const QString&, const QByteArray&, const QString&, quint16, bool, const QString&,
             const QString&, const QString&, HttpReplyCallback, uint) override {
        return false;
    }
    bool GetWithOptions(const QString& host, const QString& path, quint16 port, bool useSSL,
                        const QString& user, const QString& password, HttpReplyCallback callback,
                        uint timeout, const QStringList& headers,
                        const HttpRequestOptions& options) override {
        return take("GET", path, host, port, useSSL, user, password, timeout, callback, {}, {},
                    headers, options);
    }
    bool PostWithOptions(const QString& host, const QByteArray& body, const QString& path,
                         quint16 port, bool useSSL, const QString& user, const QString& password,
                         const QString& contentType, HttpReplyCallback callback, uint timeout,
                         const HttpRequestOptions& options) override {
        return take("POST", path, host, port, useSSL, user, password, timeout, callback,
                    contentType, body, {}, options);
    }

protected:
    virtual void hold(const QString&, const HttpReplyCallback& callback) {
        held.push_back(callback);
    }

private:
    bool take(const char* method, const QString& path, const QString& host, quint16 port,
              bool useSSL, const QString& user, const QString& password, uint timeout,
              const HttpReplyCallback& callback, const QString& contentType, const QByteArray& body,
              const QStringList& headers, const HttpRequestOptions& options);

    const Responder responder;
    std::mutex mutex; // for calls
    std::vector<std::string> calls;
    std::vector<HttpReplyCallback> held;
};
