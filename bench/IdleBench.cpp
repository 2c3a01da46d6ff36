// Many distinct cameras (the loopback addresses 127.0.x.y on one port), one request each, then
// nothing: whether the client lets go of their connections and of what it kept for each camera
// once the idle time-out has passed. Prints one line of JSON. Memory is measured against a cold
// baseline and a warm one, taken after --warmup other cameras, by when the allocator and Qt's
// socket tables have grown to their working size: growth past it is what cameras leave behind.
//
//   quenvar-bench-idle --port 9001 [--cameras 10000] [--warmup 1024] [--in-flight 64]
//                      [--idle-ms 2000]
#include "BenchSupport.h"
#include "ResidentMemory.h"
#include "Wendrel.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <malloc.h>

namespace {

// What the process still uses, once the allocator gave back what was freed.
qint64 trimmedResidentBytes() {
    malloc_trim(0);
    return residentBytes();
}

int openSockets() {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList all = fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files);
    return int(std::count_if(all.begin(), all.end(), [&fds](const QString& fd) {
        return QFileInfo(fds.filePath(fd)).symLinkTarget().contains(QLatin1String("socket:"));
    }));
}

QString cameraHost(int index) {
    return QStringLiteral("127.0.%1.%2").arg(index / 250).arg(index % 250 + 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"port", "The port the cameras answer on, on every loopback address.", "n"},
                       {"cameras", "Distinct cameras, one request each.", "n", "10000"},
                       {"warmup", "Other cameras before the warm baseline.", "n", "1024"},
                       {"in-flight", "Requests in flight at once.", "n", "64"},
                       {"idle-ms", "The client's idle time-out.", "ms", "2000"}});
    parser.process(app);
    const auto port = static_cast<quint16>(parser.value("port").toUInt());
    const int cameras = parser.value("cameras").toInt();
    const int warmup = std::max(0, parser.value("warmup").toInt());
    const int inFlight = std::max(1, parser.value("in-flight").toInt());
    const int idleMs = parser.value("idle-ms").toInt();
    if (port == 0 || cameras <= 0 || cameras + warmup > 250 * 256) {
        std::fprintf(stderr, "--port and --cameras (with --warmup, 1 to 64000) are required\n");
        return 2;
    }

    WendrelSettings settings;
    settings.idleTimeoutMs = idleMs;
    Wendrel client(settings);
    const QString path = QStringLiteral("/cgi-bin/camctrl/camctrl.cgi?vx=0&vy=0&vs=0&zoom=stop");
    // The round under way: requests to cameras first to first + count, inFlight at once, each
    // answer (on the client's thread) sending the next one before it counts.
    int first = 0;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::function<void()> sendNext = [&] {
        const int index = next++;
        if (index < count)
            client.Get(
                cameraHost(first + index), path, port, false, {}, {},
                [&](QNetworkReply::NetworkError error, const QByteArray&, const QByteArray&, bool) {
                    failed += error == QNetworkReply::NoError ? 0 : 1;
                    sendNext();
                    ++answered;
                },
                10000, {});
    };
    const auto round = [&](int from, int cameras) {
        first = from;
        count = cameras;
        next = 0;
        answered = 0;
        for (int i = 0; i < inFlight; ++i)
            sendNext();
        // Without a limit of its own: every request ends by its own time-out.
        runEventLoopUntil([&] { return answered.load() == count; }, -1);
    };

    const int socketsBefore = openSockets();
    const qint64 cold = trimmedResidentBytes();
    round(cameras, warmup);
    runFor(idleMs + 1000);
    failed = 0;
    const qint64 warm = trimmedResidentBytes();

    resetPeakResident();
    const auto started = std::chrono::steady_clock::now();
    round(0, cameras);
    const qint64 peak = peakResidentBytes();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const int socketsAtEnd = openSockets() - socketsBefore;

    runFor(idleMs + 1000);
    const QJsonObject report{{"cameras", cameras},
                             {"warmup", warmup},
                             {"failed", failed.load()},
                             {"seconds", seconds},
                             {"idleMs", idleMs},
                             {"openAtEnd", socketsAtEnd},
                             {"openAfterIdle", openSockets() - socketsBefore},
                             {"coldBytes", cold},
                             {"warmBytes", warm},
                             {"peakBytes", peak},
                             {"afterBytes", trimmedResidentBytes()}};
    printReport(report);
    return 0;
}
