#pragma once

#include "PluginFramework.h"

#include <QRegularExpression>

#include <mutex>
#include <vector>

// A plugin for a host under test, called from any thread. It answers the command "answer" at
// once with a payload of as many characters as its parameter says and holds every other request
// unanswered; it keeps a line for each call: the command, "subscribe ID" or "unsubscribe ID".
class RecordingPlugin : public IPluginObjectBase {
public:
    bool InitialPluginBase(IFrameworkTools*) override { return true; }
    void Request(const QString& command, const QVariant& params, const RequestSenderInfo&,
                 ResponseCallback callback) override {
        std::unique_lock<std::mutex> lock(mutex);
        log << command;
        if (command != "answer")
            return held.push_back(std::move(callback));
        lock.unlock();
        callback(true, "0", "", QString(params.toInt(), 'x'));
    }
    void RequestBlock(const QString&, const QVariant&, const RequestSenderInfo&,
                      IResponser&) override {}
    void SubscribeEventBlock(const QString& id, const QString&, const QVariant&,
                             const RequestSenderInfo&, IResponser&) override {
        std::lock_guard<std::mutex> lock(mutex);
        log << "subscribe " + id;
    }
    void UnsubscribeEventBlock(const QString& id, const QVariant&, IResponser&) override {
        std::lock_guard<std::mutex> lock(mutex);
        log << "unsubscribe " + id;
    }

    // The calls so far that match pattern, in order.
    QStringList calls(const QString& pattern) {
        std::lock_guard<std::mutex> lock(mutex);
        return log.filter(QRegularExpression(pattern));
    }

private:
    std::mutex mutex;
    QStringList log;
    std::vector<ResponseCallback> held;
};
