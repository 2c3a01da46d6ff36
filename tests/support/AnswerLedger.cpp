#include "AnswerLedger.h"

#include "EventLoopWait.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <mutex>

struct AnswerLedger::Shared {
    std::mutex mutex;
    QElapsedTimer clock;
    std::map<int, Entry> entries;
    QList<Answer> answers;
    bool closed = false;
    int late = 0;
};

bool AnswerLedger::Answer::operator==(const Answer& other) const {
    return handled == other.handled && code == other.code && message == other.message &&
           payload == other.payload;
}

QJsonObject AnswerLedger::Answer::json() const {
    return {{"handled", handled},
            {"code", code},
            {"message", message},
            {"payload", QJsonValue::fromVariant(payload)}};
}

AnswerLedger::AnswerLedger()
    : shared(std::make_shared<Shared>()) {
    shared->clock.start();
}

ResponseCallback AnswerLedger::callback(int id) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->entries[id];
    return [shared = shared, id](bool handled, const QString& code, const QString& message,
                                 const QVariant& payload) {
        const Answer answer{handled, code, message, payload};
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->answers.append(answer);
        shared->late += shared->closed ? 1 : 0;
        Entry& entry = shared->entries[id];
        if (entry.calls++ == 0) {
            entry.elapsedMs = shared->clock.elapsed();
            entry.first = answer.json();
        }
    };
}

ResponseCallback AnswerLedger::callback() {
    std::unique_lock<std::mutex> lock(shared->mutex);
    const auto id = static_cast<int>(shared->entries.size());
    lock.unlock();
    return callback(id);
}

bool AnswerLedger::waitForAll(int timeoutMs) const {
    return runEventLoopUntil(
        [this] {
            std::lock_guard<std::mutex> lock(shared->mutex);
            return std::all_of(shared->entries.begin(), shared->entries.end(),
                               [](const auto& entry) { return entry.second.calls > 0; });
        },
        timeoutMs);
}

QList<AnswerLedger::Answer> AnswerLedger::answers() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->answers;
}

AnswerLedger::Entry AnswerLedger::entry(int id) const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    const auto found = shared->entries.find(id);
    return found == shared->entries.end() ? Entry() : found->second;
}

void AnswerLedger::close() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->closed = true;
}

int AnswerLedger::late() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->late;
}

void PrintTo(const AnswerLedger::Answer& answer, std::ostream* out) {
    QString text;
    QDebug(&text) << answer.handled << answer.code << answer.message << answer.payload;
    *out << text.toStdString();
}
