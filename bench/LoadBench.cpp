// Loads on cameras over loopback, each printing one line of JSON.
//   camera: stopPTZMovement through CameraProxy and Wendrel, or with --qt-only the same GETs
//           through one QNetworkAccessManager, a fixed number in flight at all times.
//   memory: CameraProxy operations in flight at once against servers that never answer: resident
//           memory per operation, and whether each is answered false once at its deadline.
//   idle:   distinct cameras (127.0.x.y on the first port), one request each, then nothing:
//           whether the client lets go of them after the idle time-out. The warm baseline comes
//           after --warmup other cameras, when the allocator and Qt's tables have their size.
#include "EventLoopWait.h"
#include "PluginQuenvarDefs.h"
#include "PluginQuenvarSettings.h"
#include "ResidentMemory.h"
#include "Wendrel.h"
#include "camera/CameraProxy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QList<QVariantMap> loopbackCameras(const QString& ports) {
    QList<QVariantMap> cameras;
    for (const QString& port : ports.split(QLatin1Char(','), Qt::SkipEmptyParts))
        cameras.append({{"host", "127.0.0.1"}, {"port", port.toUShort()}, {"useSSL", false}});
    return cameras;
}

// Compact JSON keeps the whole report on a single line.
void printReport(const QJsonObject& report) {
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
}

using Clock = std::chrono::steady_clock;
using Operation = std::function<void(const QVariantMap& params, std::function<void(bool)> done)>;

// The GET path both the Qt-only client and the idle mode's Wendrel client send.
const QString STOP_PATH =
    QStringLiteral("/cgi-bin/camctrl/camctrl.cgi?vx=0&vy=0&vs=0&zoom=stop&zs=0&auto=stop");
// runLoad's limit: 120 seconds for a whole run.
const int LIMIT_MS = 120000;

// Each new operation starts from the callback of the one that ended, maybe on Wendrel's worker
// thread; the callbacks share the run, which outlives a run that gave up early.
struct LoadRun {
    LoadRun(const Operation& operation, const QList<QVariantMap>& cameras, int count)
        : operation(operation)
        , cameras(cameras)
        , count(count) {}

    // Every field below, apart from the three constants, is guarded by mutex, because callbacks
    // may run on another thread.
    const Operation operation;
    const QList<QVariantMap> cameras;
    const int count;
    std::mutex mutex;
    // Set when runLoad returns, so late callbacks from a run that timed out start nothing new.
    bool stopped = false;
    // Counts operations begun, and also selects each one's camera.
    int started = 0;
    int completed = 0;
    int failures = 0;
    Clock::time_point began;
    Clock::time_point ended;
    // One entry in milliseconds per completion, in completion order; summary sorts it.
    std::vector<double> latencies;
};

// Begins one operation unless the run has stopped or all count have been started, and from its
// callback chains the next one. That chain keeps the number in flight steady until the last
// operations are started.
void startNext(const std::shared_ptr<LoadRun>& run) {
    QVariantMap params;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        if (run->stopped || run->started == run->count)
            return;
        // Round-robin. For example, with three cameras, operations 0, 1, 2 and 3 go to cameras 0,
        // 1, 2 and 0.
        params = run->cameras.at(run->started++ % run->cameras.size());
    }
    const Clock::time_point start = Clock::now();
    // The operation is started outside the lock, because its callback takes the same non-recursive
    // mutex and may run on another thread while this one is still here.
    run->operation(params, [run, start](bool ok) {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->latencies.push_back(
                std::chrono::duration<double, std::milli>(now - start).count());
            run->failures += ok ? 0 : 1;
            // The last completion records the end time and starts nothing more.
            if (++run->completed == run->count) {
                run->ended = now;
                return;
            }
        }
        // Called after the lock is released, since startNext locks the mutex itself.
        startNext(run);
    });
}

// False when LIMIT_MS passed first; no new operation starts after it returns.
bool runLoad(const std::shared_ptr<LoadRun>& run, int inFlight) {
    {
        // Reserving room for every latency keeps reallocation out of the timed callbacks.
        std::lock_guard<std::mutex> lock(run->mutex);
        run->began = Clock::now();
        run->latencies.reserve(static_cast<size_t>(run->count));
    }
    // Starts at most count operations. For example, with in-flight 64 and count 10, only 10 start.
    for (int i = 0; i < std::min(inFlight, run->count); ++i)
        startNext(run);
    const bool complete = runEventLoopUntil(
        [&run] {
            std::lock_guard<std::mutex> lock(run->mutex);
            return run->completed == run->count;
        },
        LIMIT_MS);
    // Set under the lock, so any startNext that follows sees it.
    std::lock_guard<std::mutex> lock(run->mutex);
    run->stopped = true;
    return complete;
}

// Sorts the latencies in place and reports totals for the completed operations only.
QJsonObject summary(LoadRun& run) {
    std::lock_guard<std::mutex> lock(run.mutex);
    // With no final completion, ended keeps its default value, and the result is reported only
    // through the seconds > 0 guard below.
    const double seconds = std::chrono::duration<double>(run.ended - run.began).count();
    std::sort(run.latencies.begin(), run.latencies.end());
    // Picks an index by truncating. For example, with 100 latencies, p50 is index 49 (0.5 × 99 =
    // 49.5) and p99 is index 98 (0.99 × 99 = 98.01).
    const auto percentile = [&run](double fraction) {
        return run.latencies.empty()
                   ? 0.0
                   : run.latencies[size_t(fraction * double(run.latencies.size() - 1))];
    };
    return QJsonObject{
        {"ops", run.completed},      {"failures", run.failures},
        {"seconds", seconds},        {"opsPerSecond", seconds > 0 ? run.completed / seconds : 0.0},
        {"p50Ms", percentile(0.50)}, {"p99Ms", percentile(0.99)}};
}

// Read once, at program start, from default-constructed settings; the memory mode measures answers
// against it.
const std::chrono::milliseconds DEADLINE = PluginQuenvarSettings().cameraTimeout;

// Written on Wendrel's worker thread, read after all answered.
struct Answer {
    // The fields are indexed per operation, so each callback writes only its own entry.
    Clock::time_point submitted;
    // Time of the answer minus submission minus DEADLINE. For example, with a 5000 ms deadline, an
    // answer after 5030 ms gives 30; a negative value means it came before the deadline.
    double afterDeadlineMs = 0;
    // How many times the callback ran for this operation; only entries with exactly 1 are counted
    // in the report.
    int calls = 0;
    bool ok = false;
};

// malloc_trim(0) returns freed heap memory to the system first, so the figure is what is still in
// use.
qint64 trimmedResidentBytes() {
    malloc_trim(0);
    return residentBytes();
}

// Counts this process's open sockets: entries of /proc/self/fd whose link target contains
// "socket:".
int openSockets() {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList all = fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files);
    return int(std::count_if(all.begin(), all.end(), [&fds](const QString& fd) {
        return QFileInfo(fds.filePath(fd)).symLinkTarget().contains(QLatin1String("socket:"));
    }));
}

// Returns 2 for bad options, 1 when the warm-up or the measured run did not complete, and 0
// otherwise.
int cameraLoad(const QCommandLineParser& parser) {
    const QList<QVariantMap> cameras = loopbackCameras(parser.value("ports"));
    if (cameras.isEmpty()) {
        std::fprintf(stderr, "--ports is required\n");
        return 2;
    }
    const int inFlight = parser.value("in-flight").toInt();

    CameraProxy proxy;
    QNetworkAccessManager network;
    const bool qtOnly = parser.isSet("qt-only");
    Operation operation = [&proxy](const QVariantMap& params, std::function<void(bool)> done) {
        proxy.stopPTZMovement(params, done);
    };
    if (qtOnly)
        operation = [&network](const QVariantMap& params, std::function<void(bool)> done) {
            const QUrl url(
                QStringLiteral("http://127.0.0.1:%1").arg(params.value(KEY_PORT).toUInt()) +
                STOP_PATH);
            QNetworkReply* reply = network.get(QNetworkRequest(url));
            // The reply is the connection's context, so the connection ends when the reply does.
            // deleteLater defers deletion to the event loop, which lets error() still be read
            // after it.
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
                reply->readAll();
                reply->deleteLater();
                done(reply->error() == QNetworkReply::NoError);
            });
        };

    // Each run is a new LoadRun, so the warm-up's counts and its late callbacks never reach the
    // measured run.
    const auto load = [&](const char* count) {
        return std::make_shared<LoadRun>(operation, cameras, parser.value(count).toInt());
    };
    // A warm-up that misses LIMIT_MS ends the program before anything is measured.
    if (!runLoad(load("warmup"), inFlight)) {
        std::fprintf(stderr, "warm-up did not complete\n");
        return 1;
    }
    const auto measured = load("count");
    // Of every thread of this process, Qt's own included.
    const std::clock_t cpuBefore = std::clock();
    const bool complete = runLoad(measured, inFlight);
    const double cpuSeconds = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    QJsonObject report = summary(*measured);
    // Divided by at least 1, so a run with no completions still gives a number. For example, 2 s
    // of CPU over 20000 operations gives 100 µs.
    report.insert("cpuMicrosPerOp", cpuSeconds * 1e6 / std::max(1, report.value("ops").toInt()));
    report.insert("cameras", cameras.size());
    report.insert("inFlight", inFlight);
    // What the proxy's own client took from the environment.
    report.insert("connectionsPerCamera", WendrelSettings::fromEnvironment().connectionsPerCamera);
    report.insert("client", qtOnly ? "QNetworkAccessManager" : "CameraProxy");
    report.insert("qt", qVersion());
    printReport(report);
    // The report is printed even for an incomplete run, but the exit code then shows it.
    return complete ? 0 : 1;
}

// Starts count operations at once against servers that never answer, then reports memory growth
// per operation and how many were answered exactly once, false, and how long after DEADLINE.
int memoryLoad(const QCommandLineParser& parser) {
    const QList<QVariantMap> cameras = loopbackCameras(parser.value("ports"));
    const int count = parser.value("count").toInt();
    if (cameras.isEmpty() || count <= 0) {
        std::fprintf(stderr, "--ports and a positive --count are required\n");
        return 2;
    }

    CameraProxy proxy;
    // A refused request sets up the client's network machinery before the baseline.
    {
        // Listening and then closing leaves a port that refuses connections, so this one request
        // ends quickly while still setting up the proxy's network machinery before the baseline.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const QString port = QString::number(closed.serverPort());
        closed.close();
        std::atomic<bool> refused{false};
        proxy.stopPTZMovement(loopbackCameras(port).first(), [&refused](bool) { refused = true; });
        runEventLoopUntil([&refused] { return refused.load(); }, 60000);
    }
    // The callbacks hold their own references, so the vector and the counter stay alive as long as
    // any callback still holds them, even after this function returns.
    auto answers = std::make_shared<std::vector<Answer>>(static_cast<size_t>(count));
    auto total = std::make_shared<std::atomic<int>>(0);
    // Trimming and resetting the peak just before the baseline keeps the warm-up's memory out of
    // both figures.
    malloc_trim(0);
    resetPeakResident();
    const qint64 baseline = residentBytes();
    for (int i = 0; i < count; ++i) {
        (*answers)[i].submitted = Clock::now();
        // Cameras are used in turn. For example, with two ports, even-numbered operations go to
        // the first one.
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

    // Waits for every callback, up to the deadline plus 5 s; callbacks that have not arrived by
    // then leave calls at 0 for their entries.
    runEventLoopUntil([&] { return total->load() >= count; }, int(DEADLINE.count()) + 5000);
    const qint64 peak = peakResidentBytes();

    // An operation answered twice or never is excluded from every figure after this loop.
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
    // bytesPerOperation is the peak's growth over the baseline, divided evenly. For example,
    // 10,000,000 bytes over 10000 operations gives 1000.
    printReport({{"count", count},
                 {"cameras", cameras.size()},
                 {"baselineBytes", baseline},
                 {"peakBytes", peak},
                 {"bytesPerOperation", double(peak - baseline) / count},
                 {"answeredOnce", answeredOnce},
                 {"answeredFalse", answeredFalse},
                 {"answers", total->load()},
                 {"earliestAfterDeadlineMs", answeredOnce ? earliestMs : 0},
                 {"latestAfterDeadlineMs", answeredOnce ? latestMs : 0}});
    return 0;
}

int idleLoad(const QCommandLineParser& parser) {
    // Only the first port of --ports is used; every camera answers on it, at a different loopback
    // address.
    const auto port = static_cast<quint16>(parser.value("ports").section(',', 0, 0).toUInt());
    const int cameras = parser.value("cameras").toInt();
    const int warmup = std::max(0, parser.value("warmup").toInt());
    const int inFlight = std::max(1, parser.value("in-flight").toInt());
    const int idleMs = parser.value("idle-ms").toInt();
    if (port == 0 || cameras <= 0 || cameras + warmup > 250 * 256) {
        std::fprintf(stderr, "--ports and --cameras (with --warmup, 1 to 64000) are required\n");
        return 2;
    }

    WendrelSettings settings;
    settings.idleTimeoutMs = idleMs;
    Wendrel client(settings);
    // The host comes from params and the port is the fixed one, with a 10 s time-out per request;
    // any network error counts as a failure.
    const Operation operation = [&client, port](const QVariantMap& params,
                                                std::function<void(bool)> done) {
        client.Get(params.value(KEY_HOST).toString(), STOP_PATH, port, false, {}, {},
                   [done](QNetworkReply::NetworkError error, const QByteArray&, const QByteArray&,
                          bool) { done(error == QNetworkReply::NoError); },
                   10000, {});
    };
    // Cameras first to first + count, one request each; their list goes before the next figure.
    const auto round = [&operation, inFlight](int first, int count) {
        QList<QVariantMap> hosts;
        for (int index = first; index < first + count; ++index)
            hosts.append(
                {{KEY_HOST, QStringLiteral("127.0.%1.%2").arg(index / 250).arg(index % 250 + 1)}});
        const auto run = std::make_shared<LoadRun>(operation, hosts, count);
        // A round that misses LIMIT_MS gives an empty object, which the measured round checks and
        // the warm-up round ignores.
        return runLoad(run, inFlight) ? summary(*run) : QJsonObject();
    };

    const int socketsBefore = openSockets();
    const qint64 cold = trimmedResidentBytes();
    // The warm-up uses indices from cameras upwards, so its addresses never overlap the measured
    // ones, 0 to cameras − 1.
    round(cameras, warmup);
    // Runs the event loop for the idle time-out plus a 1 s margin, so the client has had time to
    // drop its warm-up connections before the warm baseline is taken.
    runEventLoopUntil([] { return false; }, idleMs + 1000);
    const qint64 warm = trimmedResidentBytes();

    resetPeakResident();
    // The peak is reset just before, so it covers this round only.
    const QJsonObject measured = round(0, cameras);
    const qint64 peak = peakResidentBytes();
    // Counts sockets right after the round, before the idle time-out has had a chance to close
    // them.
    const int socketsAtEnd = openSockets() - socketsBefore;
    if (measured.isEmpty()) {
        std::fprintf(stderr, "the idle round did not complete\n");
        return 1;
    }

    // A second idle wait, after which openAfterIdle and afterBytes show what the client kept once
    // its idle time-out had passed.
    runEventLoopUntil([] { return false; }, idleMs + 1000);
    printReport({{"cameras", cameras},
                 {"warmup", warmup},
                 {"failed", measured.value("failures")},
                 {"seconds", measured.value("seconds")},
                 {"idleMs", idleMs},
                 {"openAtEnd", socketsAtEnd},
                 {"openAfterIdle", openSockets() - socketsBefore},
                 {"coldBytes", cold},
                 {"warmBytes", warm},
                 {"peakBytes", peak},
                 {"afterBytes", trimmedResidentBytes()}});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    // The first positional argument picks the mode; any other value, or none, exits with 2.
    parser.addPositionalArgument("mode", "camera, memory or idle.");
    // The defaults are shared between modes: --count is the number measured in camera mode and the
    // number in flight in memory mode, and --warmup counts operations in camera mode and other
    // cameras in idle mode.
    parser.addOptions(
        {{"ports", "Comma-separated camera ports on 127.0.0.1.", "ports"},
         {"count", "camera: operations measured; memory: in flight.", "n", "10000"},
         {"in-flight", "Operations in flight at all times.", "n", "64"},
         {"warmup", "Operations, or other cameras, first, not measured.", "n", "1024"},
         {"qt-only", "camera: send through QNetworkAccessManager alone."},
         {"cameras", "idle: distinct cameras, one request each.", "n", "10000"},
         {"idle-ms", "idle: the client's idle time-out.", "ms", "2000"}});
    parser.process(app);
    const QString mode = parser.positionalArguments().value(0);
    if (mode == "camera")
        return cameraLoad(parser);
    if (mode == "memory")
        return memoryLoad(parser);
    if (mode == "idle")
        return idleLoad(parser);
    std::fprintf(stderr, "the mode is camera, memory or idle\n");
    return 2;
}
