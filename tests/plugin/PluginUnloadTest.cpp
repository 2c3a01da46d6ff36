// Does not link the plugin's module, so that unloading unmaps it: any of its code that still ran
// or was held afterwards would crash the test or show under AddressSanitizer.
#include "BuildPaths.h"
#include "CamsimProcess.h"
#include "EventLoopWait.h"
#include "HeldVcaPlugin.h"
#include "PluginHost.h"
#include "QuenvarPluginIds.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <thread>
#include <vector>

namespace {

const int CYCLES = 100;
const int CAMERA_REQUESTS = 50;
const int RULE_REQUESTS = 20;

TEST(PluginUnloadTest, UnloadsWithWorkInFlightWhileLateAnswersArrive) {
    CamsimProcess camera({"--fault", "delay", "--fault-delay-ms", "5"});
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    const QString module = BuildPaths::plugins() + "/libPluginQuenvar.so";
    // The module's libraries stay loaded, as a host may keep them, which keeps each cycle cheap.
    for (const char* library : {"libWendrel.so", "libTrindle.so", "libKalbLogUtl.so"})
        ASSERT_TRUE(dlopen(qPrintable(BuildPaths::lib() + '/' + library), RTLD_NOW)) << library;
    const QVariantMap cameraParams{{"host", CamsimProcess::host()}, {"port", camera.port()}};
    const QStringList cameraCommands{"stopPTZMovement", "retrievePTZIdleAction", "areaZoom",
                                     "getSmartTrackingAdvPresetList", "setPTZTrackingType"};
    HeldVcaPlugin vca;
    const int perCycle = CAMERA_REQUESTS + RULE_REQUESTS;
    // Read once the module is gone; the callbacks outlive the hosts.
    const auto codes = std::make_shared<std::vector<QString>>(CYCLES * perCycle);

    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        std::thread late;
        {
            PluginHost host;
            ASSERT_TRUE(host.addPlugin(&vca, HeldVcaPlugin::metaData(), "test"));
            ASSERT_TRUE(host.loadFile(module));
            host.start();
            ASSERT_TRUE(host.use(QUENVAR_PLUGIN_ID_TEXT, [&](IPluginObjectBase& plugin) {
                for (int i = 0; i < perCycle; ++i) {
                    const int id = cycle * perCycle + i;
                    const ResponseCallback count = [codes, id](bool, const QString& code,
                                                               const QString&, const QVariant&) {
                        (*codes)[static_cast<size_t>(id)] += code + ' ';
                    };
                    if (i < CAMERA_REQUESTS)
                        plugin.Request(cameraCommands.at(i % cameraCommands.size()), cameraParams,
                                       RequestSenderInfo{}, count);
                    else
                        plugin.Request("retrieveVcaRawRuleInfo", "cam", RequestSenderInfo{}, count);
                }
            }));
            // Half answered while the plugin goes, the rest once its module is gone.
            ASSERT_TRUE(
                runEventLoopUntil([&] { return vca.received == (cycle + 1) * RULE_REQUESTS; }));
            late = std::thread([&vca] { vca.answer(RULE_REQUESTS / 2); });
        }
        late.join();
        // Asking does not keep it mapped.
        void* const mapped = dlopen(qPrintable(module), RTLD_LAZY | RTLD_NOLOAD);
        if (mapped)
            dlclose(mapped);
        ASSERT_FALSE(mapped) << "cycle " << cycle;
        vca.answer(0);
        for (int i = 0; i < perCycle; ++i) {
            const QString& got = (*codes)[static_cast<size_t>(cycle * perCycle + i)];
            ASSERT_TRUE(got == "0 " || got == "-1 ")
                << cycle << '/' << i << ": " << qPrintable(got);
        }
    }
}

TEST(PluginReloadTest, SubscribesTheOpenStreamsOnTheNewInstances) {
    PluginHost host;
    ASSERT_TRUE(host.loadFile(ECHO_PLUGIN));
    host.start();
    const EventHub::Opened opened = host.openEventStream("me", {}, RequestSenderInfo{}, [] {});
    ASSERT_TRUE(opened.stream);
    EXPECT_EQ(host.reload(), 1);
    EXPECT_EQ(host.reload(), 1);
    int heard = 0;
    while (host.events().next(*opened.stream))
        ++heard;
    EXPECT_EQ(heard, 3);
}

} // namespace
