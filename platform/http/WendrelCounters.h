#pragma once

#include "WendrelStatistics.h"

#include <chrono>

// The process-wide counts behind WendrelStatistics::snapshot(), shared by every client and kept
// with relaxed atomics: each figure is exact on its own, but a snapshot is not taken at one
// instant, so figures that move together may be a step apart.
class WendrelCounters {
public:
    // What a connection is doing, as the statistics count it: connecting or carrying an
    // exchange, kept alive between exchanges, or gone.
    enum class Use { Busy, Idle, Closed };

    static void requestEnded(WendrelStatistics::Outcome outcome,
                             std::chrono::steady_clock::duration duration);
    // A move from Closed is a connection opened.
    static void connectionMoved(Use from, Use to);
    static WendrelStatistics snapshot();
};
