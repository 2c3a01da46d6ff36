#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Qt starts its threads detached: one that a test has waited for may still be ending when main
// returns, and LeakSanitizer's check at exit crashes on a thread half gone.
void letOtherThreadsEnd() {
#ifdef Q_OS_LINUX
    // A few threads (name lookups' pool) live on to the end by design: the wait is bounded.
    for (int tries = 0; tries < 50; ++tries) {
        if (QDir(QStringLiteral("/proc/self/task")).count() <= 3) // ".", ".." and this thread
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
}

} // namespace

// Qt timers, queued calls and QNetworkAccessManager need an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    letOtherThreadsEnd();
    return result;
}
