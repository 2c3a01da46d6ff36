#pragma once

#include <QtGlobal>

#include <chrono>

// The host core's limits and waits. The product runs with these values; a test may shorten them.
struct HostSettings {
    // The time-out of a request between plugins whose record gives none.
    std::chrono::milliseconds requestTimeout{30000};
    // Events kept for each subscriber, so that a stream that broke off can resume: at most this
    // many, and at most eventHistoryBytes of their text (the newest is kept even alone over it).
    int eventHistory = 1024;
    qsizetype eventHistoryBytes = 256 * 1024;
    // How long a subscriber stays subscribed, its events kept, after its last stream closed.
    std::chrono::milliseconds subscriberGrace{30000};
    // Subscribers kept at once, with streams open or in their grace time: with the history's
    // bound, at most 128 MiB of event text. A new subscriber beyond it takes the place of the one
    // longest without a stream, or is refused when every one has a stream.
    int maxSubscribers = 512;
};
