#pragma once

#include "PluginFramework.h"

#include <QJsonObject>
#include <QList>

#include <memory>
#include <ostream>

// Records the answers that client requests get, on any thread: all of them in order of arrival,
// and per request how many, the first one and when it came. Answers after close() count as late.
// The callbacks share the record, so they may outlive the ledger.
class AnswerLedger {
public:
    struct Answer {
        bool handled = false;
        QString code;
        QString message;
        QVariant payload;

        // Payloads compare with their types, as QVariant does.
        bool operator==(const Answer& other) const;
        QJsonObject json() const;
    };

    struct Entry {
        int calls = 0;
        qint64 elapsedMs = -1; // from the ledger's creation to the first answer
        QJsonObject first;     // handled, code, message and payload
    };

    AnswerLedger();

    // The callback for request id; the request then counts as expected.
    ResponseCallback callback(int id);
    // The callback for the next request.
    ResponseCallback callback();

    // Runs the Qt event loop until every expected request has an answer or timeoutMs passed.
    bool waitForAll(int timeoutMs) const;

    QList<Answer> answers() const;
    Entry entry(int id) const;
    int calls() const { return static_cast<int>(answers().size()); }

    // Answers from now on count as late, such as those after a plugin's destructor returned.
    void close();
    int late() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

void PrintTo(const AnswerLedger::Answer& answer, std::ostream* out);
