/*
 * A helper program that a test starts as a child process. It initialises the plugin over fake host
 * tools and, given any argument, drives three rule requests and six camera completions to fixed
 * outcomes, then one request whose camera call throws. Each answer is printed as its handled flag
 * and code, so the answers and the log lines fall into one stream in order. Exit code 1 means
 * initialisation failed, 3 means a request did not reach the fake it was meant for, and 0 means
 * the run finished.
 */
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "PluginQuenvar.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <stdexcept>
#include <tuple>

// Usage: log-probe [failures]. Initialises and destroys the plugin; with failures, fails rule and
// camera requests in between. Answers go to standard error, where the logging library writes when
// no file is set, so that a test sees both in order.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FakeFrameworkTools tools;
    PluginQuenvar plugin;
    if (!plugin.InitialPluginBase(&tools))
        return 1;
    // Without an argument only construction, initialisation and destruction run, so those are all
    // that can be logged.
    if (app.arguments().size() < 2)
        return 0;

    const ResponseCallback print = [](bool handled, const QString& code, const QString&,
                                      const QVariant&) {
        std::fprintf(stderr, "answer %d %s\n", handled ? 1 : 0, qPrintable(code));
    };
    const QVariantMap recording{{"locationIDs", QStringList{"L1"}}, {"timestamp", 1}};
    plugin.Request("retrieveVcaRawRuleInfo", QStringLiteral("cam"), {}, print);
    plugin.Request("getRecordingVCARule", recording, {}, print);
    plugin.Request("getRecordingVCARule", recording, {}, print);
    // Each rule request must have left one record on the fake channel; the replies below answer
    // them by that order, index 0 to 2.
    if (tools.channel.count() != 3)
        return 3;
    tools.channel.reply(0, true, QString(), "relay", "80000404", QString(), true);
    // A nonzero code fails the second request; the third has code 0 but a body that is not XML, so
    // it fails in parsing.
    tools.channel.reply(1, true, QString(), "relay", "80000001", "<x/>", true);
    tools.channel.reply(2, true, QString(), "relay", "0", "not xml", true);

    const auto camera = std::make_shared<FakeCameraProxy>();
    plugin.setCameraProxy(camera);
    const std::tuple<const char*, const char*, bool, QVariant> completions[] = {
        {"gotoSmartTrackingAdvPreset", "10.0.0.7", false, "no such preset"},
        {"getSmartTrackingAdvPresetList", "cam.local", false, QStringList{"Gate", "Door"}},
        {"gotoSmartTrackingAdvPreset", "h", true, "x"},
        {"getSmartTrackingAdvPresetList", "h", true, QStringList{"x"}},
        {"setPTZIdleAction", "h", false, QVariant()},
        {"gotoSmartTrackingAdvPreset", "10.0.0.8", false,
         "busy\r\n[Quenvar] L2 forged" + QString(300, QLatin1Char('x'))},
    };
    for (const auto& [command, host, ok, answer] : completions) {
        plugin.Request(command, QVariantMap{{"host", host}}, {}, print);
        // Exactly one completion must be pending per row; taking it out at once keeps the count at
        // one for the next row.
        if (camera->calls.size() != 1)
            return 3;
        camera->calls.takeFirst()(ok, answer);
    }
    // Throwing inside the camera call checks that the plugin logs the exception's text and answers
    // as failed, rather than letting it out of Request.
    camera->onCall = [](const FakeCameraProxy::Complete&) {
        throw std::runtime_error("camera gone");
    };
    plugin.Request("areaZoom", QVariantMap(), {}, print);
    return 0;
}
