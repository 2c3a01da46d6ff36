#pragma once

#include <QtGlobal>

#include <chrono>

// The plugin's waits and limits. The product runs with these values; a test may shorten them.
struct PluginQuenvarSettings {
    // From the VCA plugin's change signal to the fetch of that camera's live rules.
    std::chrono::milliseconds changeDelay{2000};
    // The deadline of each camera HTTP request.
    std::chrono::milliseconds cameraTimeout{10000};
    // The most body bytes taken of each camera answer: real ones are a few KiB.
    qint64 cameraMaxBodyBytes = 1024 * 1024;
    // The time-out of each request to the VCA plugin, which the host enforces.
    std::chrono::milliseconds vcaTimeout{15000};
    // How long the destructor waits for the plugin's callbacks that are running on other threads.
    std::chrono::milliseconds destructionWait{1000};
};
