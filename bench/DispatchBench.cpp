// Request() for each camera command through a proxy that completes at once, against building the
// request's parameter map alone.
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "PluginCommands.h"
#include "PluginQuenvar.h"
#include "PluginQuenvarDefs.h"

#include <benchmark/benchmark.h>

namespace {

QVariant requestParams() {
    return QVariantMap{{KEY_HOST, QStringLiteral("192.0.2.10")},
                       {KEY_PORT, 8080},
                       {KEY_USER, QStringLiteral("admin")},
                       {KEY_PASS, QStringLiteral("secret")},
                       {KEY_USE_SSL, false},
                       {KEY_PRESET_NAME, QStringLiteral("Home")}};
}

void BM_BuildParams(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(requestParams());
}
BENCHMARK(BM_BuildParams);

void BM_Request(benchmark::State& state) {
    const QString command = cameraCommands().at(static_cast<std::size_t>(state.range(0))).name;
    FakeFrameworkTools tools;
    PluginQuenvar plugin;
    plugin.InitialPluginBase(&tools);
    const auto camera = std::make_shared<FakeCameraProxy>();
    camera->succeedAtOnce = true;
    plugin.setCameraProxy(camera);
    const RequestSenderInfo sender;
    int answers = 0;
    const ResponseCallback callback = [&answers](bool, const QString&, const QString&,
                                                 const QVariant&) { ++answers; };
    for (auto _ : state)
        plugin.Request(command, requestParams(), sender, callback);
    if (answers != state.iterations())
        state.SkipWithError("an answer went missing");
    state.SetLabel(command.toStdString());
}
BENCHMARK(BM_Request)->DenseRange(0, int(cameraCommands().size()) - 1);

} // namespace

BENCHMARK_MAIN();
