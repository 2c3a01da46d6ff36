// Many CameraProxy operations in flight at once against servers that accept and never answer:
// how much resident memory each one costs, and whether each is answered false once, at its
// deadline. Prints one line of JSON.
//
//   quenvar-bench-memory --ports 9001[,9002...] [--count 10000]
#include "BenchSupport.h"
#include "PluginQuenvarSettings.h"
#include "ResidentMemory.h"
#include "camera/CameraProxy.h"

#include <QCommandLineParser>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The camera proxy's request deadline.
const std::chrono::milliseconds DEADLINE = PluginQuenvarSettings().cameraTimeout;

// What each operation reported; written on Wendrel's worker thread, read after all answered.
struct Answer {
    Clock::time_point submitted;
    double afterDeadlineMs = 0;
    int calls = 0;
    bool ok = false;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"ports", "Comma-separated ports on 127.0.0.1 that never answer.", "ports"},
                       {"count", "Operations in flight.", "n", "10000"}});
    parser.process(app);
    const QList<QVariantMap> cameras = loopbackCameras(parser.value("ports"));
    const int count = parser.value("count").toInt();
    if (cameras.isEmpty() || count <= 0) {
        std::fprintf(stderr, "--ports and a positive --count are required\n");
        return 2;
    }

    CameraProxy proxy;
    // One refused request, to a port that was free a moment ago, sets up the client's network
    // machinery before the baseline.
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const QString port = QString::number(closed.serverPort());
        closed.close();
        std::atomic<bool> refused{false};
        proxy.stopPTZMovement(loopbackCameras(port).first(), [&refused](bool) { refused = true; });
        runEventLoopUntil([&refused] { return refused.load(); }, 60000);
    }
    auto answers = std::make_shared<std::vector<Answer>>(static_cast<size_t>(count));
    auto total = std::make_shared<std::atomic<int>>(0);
    malloc_trim(0);
    resetPeakResident();
    const qint64 baseline = residentBytes();
    for (int i = 0; i < count; ++i) {
        (*answers)[i].submitted = Clock::now();
        proxy.stopPTZMovement(cameras.at(i % cameras.size()), [answers, total, i](bool ok) {
            Answer& answer = (*answers)[i];
            answer.afterDeadlineMs = std::chrono::duration<double, std::milli>(
                                         Clock::now() - answer.submitted - DEADLINE)
                                         .count();
            answer.ok = ok;
            ++answer.calls;
            ++*total;
        });
    }

    // Until every operation has answered, or well past the last deadline.
    runEventLoopUntil([&] { return total->load() >= count; }, int(DEADLINE.count()) + 5000);
    const qint64 peak = peakResidentBytes();

    int answeredOnce = 0;
    int answeredFalse = 0;
    double earliestMs = 1e9;
    double latestMs = -1e9;
    for (const Answer& answer : *answers) {
        if (answer.calls != 1)
            continue;
        ++answeredOnce;
        answeredFalse += answer.ok ? 0 : 1;
        earliestMs = std::min(earliestMs, answer.afterDeadlineMs);
        latestMs = std::max(latestMs, answer.afterDeadlineMs);
    }
    const QJsonObject report{{"count", count},
                             {"cameras", cameras.size()},
                             {"baselineBytes", baseline},
                             {"peakBytes", peak},
                             {"bytesPerOperation", double(peak - baseline) / count},
                             {"answeredOnce", answeredOnce},
                             {"answeredFalse", answeredFalse},
                             {"answers", total->load()},
                             {"earliestAfterDeadlineMs", answeredOnce ? earliestMs : 0},
                             {"latestAfterDeadlineMs", answeredOnce ? latestMs : 0}};
    printReport(report);
    return 0;
}
