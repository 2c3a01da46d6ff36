// What the front's counting costs for one client request: in flight while it waits, its result
// code and duration, and its answer by route and status. run_bench.py sets it against the CPU
// time of one camera request.
#include "HostMetrics.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_CountClientRequest(benchmark::State& state) {
    const QString command = QStringLiteral("stopPTZMovement");
    HostMetrics metrics({command});
    const QString code = QStringLiteral("0");
    const QByteArray route = QByteArrayLiteral("/api/request");
    for (auto _ : state) {
        // Shared, as the front's waiting request holds it.
        const auto request = std::make_shared<HostMetrics::ClientRequest>(metrics, command);
        request->answered(code);
        metrics.answered(route, 200);
    }
}
BENCHMARK(BM_CountClientRequest);

} // namespace

BENCHMARK_MAIN();
