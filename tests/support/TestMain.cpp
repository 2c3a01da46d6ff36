#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Qt timers, queued calls and QNetworkAccessManager need an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Qt starts its threads detached: one a test waited for may still be ending, and
    // LeakSanitizer's check at exit crashes on a thread half gone. Name lookups' threads stay.
    for (int tries = 0; tries < 50 && QDir("/proc/self/task").count() > 3; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
}
