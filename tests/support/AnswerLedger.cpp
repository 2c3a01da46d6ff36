/*
 * Records the answers given to ResponseCallbacks, possibly from other threads, so that a test can
 * wait for them and inspect them. Each callback() reserves an Entry by index. The returned
 * callback holds the shared state by shared_ptr, so it stays usable after the ledger itself is
 * gone. It appends every answer in arrival order, but its entry keeps only the first one, while
 * counting later calls. waitForAll runs the event loop until every reserved entry has been called.
 */
#include "AnswerLedger.h"

#include "EventLoopWait.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <mutex>
#include <vector>

struct AnswerLedger::Shared {
    std::mutex mutex;
    QElapsedTimer clock;
    std::vector<Entry> entries;
    QList<Answer> answers;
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

ResponseCallback AnswerLedger::callback() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Entries only ever grow, so this index stays valid even when the vector reallocates; the
    // callback looks the entry up again under the lock.
    const std::size_t id = shared->entries.size();
    shared->entries.emplace_back();
    return [shared = shared, id](bool handled, const QString& code, const QString& message,
                                 const QVariant& payload) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->answers.append({handled, code, message, payload});
        Entry& entry = shared->entries[id];
        // On the first call the whole entry is set, with calls at 1, the milliseconds since
        // construction and the answer. A second call only raises calls to 2 and keeps the first
        // answer.
        if (entry.calls++ == 0)
            entry = {1, shared->clock.elapsed(), shared->answers.last()};
    };
}

bool AnswerLedger::waitForAll(int timeoutMs) const {
    // With no callbacks handed out, all_of over the empty list is true, so this returns at once.
    return runEventLoopUntil(
        [this] {
            std::lock_guard<std::mutex> lock(shared->mutex);
            return std::all_of(shared->entries.begin(), shared->entries.end(),
                               [](const Entry& entry) { return entry.calls > 0; });
        },
        timeoutMs);
}

QList<AnswerLedger::Answer> AnswerLedger::answers() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->answers;
}

QStringList AnswerLedger::codes() const {
    QStringList codes;
    for (const Answer& answer : answers())
        codes << answer.code;
    return codes;
}

AnswerLedger::Entry AnswerLedger::entry(int id) const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // An id that no callback() returned makes at() throw std::out_of_range.
    return shared->entries.at(std::size_t(id));
}

void PrintTo(const AnswerLedger::Answer& answer, std::ostream* out) {
    QString text;
    QDebug(&text) << answer.handled << answer.code << answer.message << answer.payload;
    *out << text.toStdString();
}
