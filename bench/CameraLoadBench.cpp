// CameraProxy::stopPTZMovement through the real Wendrel, at its connection budget per camera,
// against cameras on loopback, with a fixed number of operations in flight at all times. Prints one
// line of JSON: completed operations per second, latency percentiles and failures. With --qt-only,
// the same GETs go straight through one QNetworkAccessManager instead, to show what Qt's own HTTP
// client manages.
//
//   quenvar-bench-camera --ports 8001[,8002...] [--in-flight 64] [--count 20000] [--warmup 2000]
//                        [--qt-only]
#include "BenchSupport.h"
#include "PluginQuenvarDefs.h"
#include "Wendrel.h"
#include "camera/CameraProxy.h"

#include <QCommandLineParser>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Starts one operation on the camera of params; calls done once, with its success.
using Operation = std::function<void(const QVariantMap& params, std::function<void(bool)> done)>;

const QString STOP_PATH =
    QStringLiteral("/cgi-bin/camctrl/camctrl.cgi?vx=0&vy=0&vs=0&zoom=stop&zs=0&auto=stop");
const int LIMIT_MS = 120000;

// Keeps inFlight operations going until count have completed, starting each new one from the
// callback of the one that ended. Callbacks may arrive on another thread (Wendrel's worker) and
// share the run, which outlives a run that gave up early.
struct LoadRun {
    LoadRun(const Operation& operation, const QList<QVariantMap>& cameras, int count)
        : operation(operation)
        , cameras(cameras)
        , count(count) {}

    const Operation operation;
    const QList<QVariantMap> cameras;
    const int count;
    std::mutex mutex;
    bool stopped = false;
    int started = 0;
    int completed = 0;
    int failures = 0;
    Clock::time_point began;
    Clock::time_point ended;
    std::vector<double> latencies;
};

void startNext(const std::shared_ptr<LoadRun>& run) {
    QVariantMap params;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        if (run->stopped || run->started == run->count)
            return;
        params = run->cameras.at(run->started++ % run->cameras.size());
    }
    const Clock::time_point start = Clock::now();
    run->operation(params, [run, start](bool ok) {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->latencies.push_back(
                std::chrono::duration<double, std::milli>(now - start).count());
            run->failures += ok ? 0 : 1;
            if (++run->completed == run->count) {
                run->ended = now;
                return;
            }
        }
        startNext(run);
    });
}

// Returns once every operation has completed, or false when LIMIT_MS passed first; no new
// operation starts after it returns.
bool runLoad(const std::shared_ptr<LoadRun>& run, int inFlight) {
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->began = Clock::now();
        run->latencies.reserve(static_cast<size_t>(run->count));
    }
    for (int i = 0; i < std::min(inFlight, run->count); ++i)
        startNext(run);
    const bool complete = runEventLoopUntil(
        [&run] {
            std::lock_guard<std::mutex> lock(run->mutex);
            return run->completed == run->count;
        },
        LIMIT_MS);
    std::lock_guard<std::mutex> lock(run->mutex);
    run->stopped = true;
    return complete;
}

QJsonObject summary(LoadRun& run) {
    std::lock_guard<std::mutex> lock(run.mutex);
    const double seconds = std::chrono::duration<double>(run.ended - run.began).count();
    std::sort(run.latencies.begin(), run.latencies.end());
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

// User and system time of every thread of this process, Qt's own included.
double processCpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"ports", "Comma-separated camera ports on 127.0.0.1.", "ports"},
                       {"in-flight", "Operations in flight at all times.", "n", "64"},
                       {"count", "Operations measured.", "n", "20000"},
                       {"warmup", "Operations run first, not measured.", "n", "2000"},
                       {"qt-only", "Send through QNetworkAccessManager alone."}});
    parser.process(app);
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
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
                reply->readAll();
                reply->deleteLater();
                done(reply->error() == QNetworkReply::NoError);
            });
        };

    const auto load = [&](const char* count) {
        return std::make_shared<LoadRun>(operation, cameras, parser.value(count).toInt());
    };
    if (!runLoad(load("warmup"), inFlight)) {
        std::fprintf(stderr, "warm-up did not complete\n");
        return 1;
    }
    const auto measured = load("count");
    const double cpuBefore = processCpuSeconds();
    const bool complete = runLoad(measured, inFlight);
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    QJsonObject report = summary(*measured);
    report.insert("cpuMicrosPerOp", cpuSeconds * 1e6 / std::max(1, report.value("ops").toInt()));
    report.insert("cameras", cameras.size());
    report.insert("inFlight", inFlight);
    // What the proxy's own client took from the environment.
    report.insert("connectionsPerCamera", WendrelSettings::fromEnvironment().connectionsPerCamera);
    report.insert("client", qtOnly ? "QNetworkAccessManager" : "CameraProxy");
    report.insert("qt", qVersion());
    printReport(report);
    return complete ? 0 : 1;
}
