#pragma once

#include <chrono>

// The host core's waits. The product runs with these values; a test may shorten them.
struct HostSettings {
    // The time-out of a request between plugins whose record gives none.
    std::chrono::milliseconds requestTimeout{30000};
};
