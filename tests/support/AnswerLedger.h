#pragma once

#include "PluginFramework.h"

#include <QJsonObject>
#include <QList>

#include <memory>
#include <ostream>

// Records the answers of client requests, on any thread: all in order of arrival, and per request
// how many, the first one and when it came. The callbacks may outlive the ledger.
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
        Answer first;
    };

    AnswerLedger();

    // The callback for the next request, numbered from 0, which then counts as expected.
    ResponseCallback callback();

    bool waitForAll(int timeoutMs) const;

    QList<Answer> answers() const;
    QStringList codes() const;
    Entry entry(int id) const;
    int calls() const { return static_cast<int>(answers().size()); }

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

void PrintTo(const AnswerLedger::Answer& answer, std::ostream* out);
