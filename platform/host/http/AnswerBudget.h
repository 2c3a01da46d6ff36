#pragma once

#include <QtGlobal>

#include <atomic>

// The bytes of answers the HTTP front has made and the server library has not yet written whole,
// held to a limit so that clients that read slowly, or many large answers at once, cannot run
// the host out of memory. Safe to use from any thread.
class AnswerBudget {
public:
    explicit AnswerBudget(qsizetype limit)
        : limit(limit) {}

    // Whether bytes more would stay within the limit.
    bool fits(qsizetype bytes) const { return held + bytes <= limit; }
    bool isSpent() const { return held >= limit; }
    qsizetype inFlight() const { return held; }
    void take(qsizetype bytes) { held += bytes; }
    void give(qsizetype bytes) { held -= bytes; }

private:
    const qsizetype limit;
    std::atomic<qsizetype> held{0};
};
