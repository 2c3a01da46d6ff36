/*
 * Maps each outcome to a fixed lower-case name and hands out a snapshot of the counters kept
 * elsewhere.
 */
#include "WendrelStatistics.h"

#include "WendrelCounters.h"

const char* WendrelStatistics::outcomeName(Outcome outcome) {
    switch (outcome) {
    case Ok:
        return "ok";
    case RefusedBeforeSending:
        return "refused_before_sending";
    case ConnectionRefused:
        return "connection_refused";
    case HostNotFound:
        return "host_not_found";
    case TimedOut:
        return "timed_out";
    case TlsFailed:
        return "tls_failed";
    case ConnectionClosed:
        return "connection_closed";
    case HttpError:
        return "http_error";
    case CredentialsRejected:
        return "credentials_rejected";
    case AnswerTooLarge:
        return "answer_too_large";
    case MalformedAnswer:
        return "malformed_answer";
    case RedirectNotFollowed:
        return "redirect_not_followed";
    case Cancelled:
        return "cancelled";
    // OtherFailure, OutcomeCount and any value outside the enumeration all end up with the same
    // "other_failure" name.
    case OtherFailure:
    case OutcomeCount:
        break;
    }
    return "other_failure";
}

WendrelStatistics WendrelStatistics::snapshot() {
    // The statistics come from WendrelCounters::snapshot().
    return WendrelCounters::snapshot();
}
