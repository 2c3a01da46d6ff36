// What every Wendrel of the process has done, for monitoring: counted as requests end and as
// connections open and close, whoever created the client. Labels are bounded: no address, user
// or path is kept.
#pragma once

#include "Wendrel.h"

#include <QtGlobal>

#include <array>

struct WENDREL_EXPORT WendrelStatistics {
    // How a request ended: one per reason a failure is logged for.
    enum Outcome {
        Ok,
        RefusedBeforeSending, // a caller's field or the address could not go on the wire
        ConnectionRefused,
        HostNotFound,
        TimedOut,
        TlsFailed,
        ConnectionClosed, // closed or reset before the answer was whole
        HttpError,        // an error status other than rejected credentials
        CredentialsRejected,
        AnswerTooLarge,
        MalformedAnswer,
        RedirectNotFollowed,
        Cancelled,
        OtherFailure,
        OutcomeCount
    };
    // "ok", "refused_before_sending", "connection_refused", ...: fit for a metric label.
    static const char* outcomeName(Outcome outcome);

    // Upper bounds, in seconds, of the buckets of request durations; a last bucket takes the rest.
    static constexpr std::array<double, 11> DURATION_BOUNDS{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                            0.5,   1,    2.5,   5,    10};

    std::array<quint64, OutcomeCount> requests{};
    // Requests per duration bucket (not cumulative), and the sum of all durations.
    std::array<quint64, DURATION_BOUNDS.size() + 1> durations{};
    double durationSeconds = 0;
    quint64 connectionsIdle = 0;
    quint64 connectionsBusy = 0;
    quint64 connectionsOpened = 0; // since the process started

    static WendrelStatistics snapshot();
};
