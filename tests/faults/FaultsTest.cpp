/*
 * Runs the plugin against failing cameras, many threads, a plugin reload and a VCA plugin that
 * never answers. CameraFaultTest starts a camera simulator per fault row, sends every camera
 * command, optionally also through quenvar-host, and checks each single failure answer, its timing
 * and that no collected text holds the password. ConcurrencyTest has senders and subscribers share
 * one plugin whose camera and VCA channel answer on the calling thread. ReloadTest edits a copied
 * command catalogue while a request is pending, reloads, and checks the pending answer and what
 * the host then serves. VcaFaultTest puts the plugin in a PluginHost and expects rule requests to
 * fail at the VCA time-out.
 */
#include "AnswerLedger.h"
#include "AnsweringHttpClient.h"
#include "BuildPaths.h"
#include "CamsimProcess.h"
#include "FakeFrameworkTools.h"
#include "FakeResponser.h"
#include "HeldVcaPlugin.h"
#include "PluginCommands.h"
#include "PluginHost.h"
#include "PluginQuenvar.h"
#include "QuenvarPluginIds.h"
#include "ServedHost.h"
#include "TestFiles.h"
#include "camera/CameraProxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Transport faults are the HTTP client's matter (tests/http): one prompt failure stands for them.
const int DEADLINE_MS = 500;
// Upper bound for an answer that does not wait for the deadline, and the slack added to it for one
// that does: a delayed command must answer in under 500 + 5000 = 5500 ms.
const int PROMPT_MS = 5000;
// The password given to the camera simulator; it is later searched for raw, percent-encoded and in
// Basic form.
const QString SECRET = QStringLiteral("Pw-7hQ2zX:secret");

// The answer every command must get, as JSON; an undefined payload stands for any text.
void expectFailure(const CameraCommand& command, const QJsonObject& answer) {
    const QJsonValue payload = answer.value("payload");
    // When the command names no failure payload, the actual payload is copied into the expectation
    // if it is a string, so any text passes.
    const bool anyText = command.failurePayload.isUndefined() && payload.isString();
    const QJsonObject expected{{"handled", true},
                               {"code", "-1"},
                               {"message", ""},
                               {"payload", anyText ? payload : command.failurePayload}};
    EXPECT_EQ(answer, expected) << command.name;
}

// Through quenvar-host for what it adds: JSON answers, traces and Qt's network messages, none
// giving the password away.
TEST(CameraFaultTest, EveryCommandIsAnsweredOnceWithTheFailureResult) {
    // Each row is name, extra simulator arguments, whether answers wait for the deadline, and
    // whether requests also go through the host.
    const std::tuple<const char*, const char*, bool, bool> rows[] = {
        {"ServerError", "--fault status --fault-status 500", false, false},
        {"NoAnswerUntilTheDeadline", "--fault delay --fault-delay-ms 30000", true, false},
        // Through the host too: the password goes on the wire, in Basic form.
        {"WrongBasicCredentials", "--auth basic --pass x", false, true},
    };
    for (const auto& [name, camsimArguments, waitsForDeadline, throughHost] : rows) {
        // An ASSERT below returns from the whole test, skipping later rows; the trace tells which
        // row failed.
        SCOPED_TRACE(name);
        // Faults come after authentication, so the password goes to the camera.
        const CamsimProcess camsim(
            QStringList{"--auth", "digest", "--user", "admin", "--pass", SECRET} +
            QString(camsimArguments).split(' ', Qt::SkipEmptyParts));
        // A port of 0 is taken as a failed start, and the simulator's error text is shown.
        ASSERT_NE(camsim.port(), 0) << qPrintable(camsim.error());
        ServedHost host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LOGGING_RULES", "qt.network.*=true");
        // Only the host rows start the host; the logging rule sends Qt's network messages to its
        // error output, which is then searched for the password.
        ASSERT_TRUE(!throughHost || host.serve({"--verbose"}, ServedHost::TOKEN, environment));
        FakeFrameworkTools tools;
        PluginQuenvarSettings settings;
        // The 30000 ms delay row must therefore fail after about 500 ms instead.
        settings.cameraTimeout = std::chrono::milliseconds(DEADLINE_MS);
        auto plugin = std::make_unique<PluginQuenvar>(settings);
        ASSERT_TRUE(plugin->InitialPluginBase(&tools));
        AnswerLedger ledger;
        QList<ServedHost::Reply> replies;
        for (const CameraCommand& command : cameraCommands()) {
            const QVariantMap params = command.to(camsim.port(), SECRET);
            // Ledger entries are later read by index in the order of cameraCommands(), so the
            // requests go out in that order.
            plugin->Request(command.name, params, RequestSenderInfo(), ledger.callback());
            // One at a time, or the camera's short listen queue drops connections; the ones that
            // wait for the deadline wait together.
            ASSERT_TRUE(waitsForDeadline || ledger.waitForAll(PROMPT_MS));
            if (throughHost)
                replies.append(host.post(ServedHost::request(command.name, params)));
        }
        // Covers the delay row, where all requests were sent without waiting: each should answer
        // near 500 ms, well inside 5500.
        ASSERT_TRUE(ledger.waitForAll(DEADLINE_MS + PROMPT_MS));
        // The plugin is destroyed before the counts are read, so any answer it gives while going
        // away would show up as a second call.
        plugin.reset();

        QString everything;
        for (int i = 0; i < static_cast<int>(cameraCommands().size()); ++i) {
            const AnswerLedger::Entry answer = ledger.entry(i);
            EXPECT_EQ(answer.calls, 1);
            expectFailure(cameraCommands().at(i), answer.first.json());
            // For the delay row the window is 450 <= elapsed < 5500 (500 * 9 / 10 = 450); for the
            // others 0 <= elapsed < 5000.
            EXPECT_LT(answer.elapsedMs, (waitsForDeadline ? DEADLINE_MS : 0) + PROMPT_MS);
            // Coarse timers may fire a little early.
            EXPECT_GE(answer.elapsedMs, waitsForDeadline ? DEADLINE_MS * 9 / 10 : 0);
            // Every answer, reply body, host trace and simulator log line is gathered into one
            // text for the password search.
            everything += QJsonDocument(answer.first.json()).toJson();
        }
        for (int i = 0; i < static_cast<int>(replies.size()); ++i) {
            // The host reports HTTP 200 even though the command failed; the failure is in the JSON
            // body.
            EXPECT_EQ(replies.at(i).status, 200);
            expectFailure(cameraCommands().at(i), replies.at(i).json());
            everything += replies.at(i).body;
        }
        if (throughHost) {
            EXPECT_EQ(host.stop(), 0) << qPrintable(host.errorOutput());
            // Shows that --verbose tracing ran, so the password search covered real trace output.
            EXPECT_TRUE(host.errorOutput().contains("PluginQuenvar::Request"));
            everything += host.errorOutput();
        }
        for (const std::string& line : camsim.logLines())
            everything += QString::fromStdString(line);
        // The Basic form is the Base64 of "admin:" followed by the password, as a Basic header
        // carries it.
        for (const QString& form : {SECRET, QString::fromLatin1(QUrl::toPercentEncoding(SECRET)),
                                    QString::fromLatin1(("admin:" + SECRET).toUtf8().toBase64())})
            EXPECT_FALSE(everything.contains(form)) << qPrintable(form);
    }
}

// 8 senders times 30 requests give 240 answers, each expected with code "0".
const int SENDERS = 8;
const int REQUESTS_PER_SENDER = 30;
const int SUBSCRIBERS = 2;
const int ROUNDS_PER_SUBSCRIBER = 100;

// For ThreadSanitizer: the camera and the host answer on the calling thread, since hand-offs
// through Qt's event queue, which is not instrumented, would show up as false reports.
TEST(ConcurrencyTest, MixedCommandsWhileSubscribersComeAndGo) {
    FakeFrameworkTools tools;
    std::atomic<int> events{0};
    // Events arrive from several threads, hence the atomic counter.
    tools.emitter = [&events](PluginObjBase_EventInfoBase*) { ++events; };
    // VCA requests are answered at once, on the sending thread, with code "0" and a bare reply
    // element chosen by command name.
    tools.channel.onSend = [](const QString& command, const PluginReplyCallback& reply) {
        reply(true, QString(), "vca", "0",
              command == "GetVCARules" ? "<GetVCARulesRes/>" : "<GetRecordingVCARulesRes/>", true);
    };
    PluginQuenvar plugin;
    ASSERT_TRUE(plugin.InitialPluginBase(&tools));
    // The HTTP client ignores the URL and answers "OK" without error on the calling thread, so the
    // port given below does not matter.
    plugin.setCameraProxy(std::make_shared<CameraProxy>(
        PluginQuenvarSettings(), std::make_shared<AnsweringHttpClient>([](const QString&) {
            return AnsweringHttpClient::Answer{QNetworkReply::NoError, "OK"};
        })));
    AnswerLedger ledger;

    std::vector<std::pair<QString, QVariant>> mixed;
    for (const CameraCommand& command : cameraCommands())
        mixed.emplace_back(command.name, command.to(80));
    mixed.emplace_back("retrieveVcaRawRuleInfo", "cam1");
    mixed.emplace_back("getRecordingVCARule", QVariantMap{{"locationIDs", QStringList{"lobby"}}});

    std::vector<std::thread> threads;
    for (int sender = 0; sender < SENDERS; ++sender) {
        threads.emplace_back([&, sender] {
            for (int i = 0; i < REQUESTS_PER_SENDER; ++i) {
                // The offset by sender makes different threads send different commands at the same
                // moment.
                const auto& [command, params] = mixed.at((sender + i) % mixed.size());
                plugin.Request(command, params, RequestSenderInfo(), ledger.callback());
            }
        });
    }
    for (int subscriber = 0; subscriber < SUBSCRIBERS; ++subscriber) {
        threads.emplace_back([&, subscriber] {
            const QString id = QStringLiteral("subscriber%1").arg(subscriber);
            FakeResponser responser;
            for (int round = 0; round < ROUNDS_PER_SUBSCRIBER; ++round) {
                plugin.SubscribeEventBlock(id, "liveVCARuleChanged", QVariant(),
                                           RequestSenderInfo(), responser);
                // Each round subscribes, raises one change and unsubscribes, so 200 changes reach
                // between 200 events (only the maker) and 400 (both subscribers).
                plugin.handleVCAMetadataChanged("cam1");
                plugin.UnsubscribeEventBlock(id, QVariant(), responser);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Joining only ends the sending; callbacks may still be pending, so the ledger is awaited.
    ASSERT_TRUE(ledger.waitForAll(30000));
    EXPECT_EQ(ledger.codes(), QStringList(SENDERS * REQUESTS_PER_SENDER, "0"));
    // Each change reaches the subscribers of its moment: the one that made it, perhaps the other.
    EXPECT_GE(events, SUBSCRIBERS * ROUNDS_PER_SUBSCRIBER);
    EXPECT_LE(events, SUBSCRIBERS * SUBSCRIBERS * ROUNDS_PER_SUBSCRIBER);
}

// How soon after the reload starts the pending request must be answered, far short of the camera's
// 60000 ms delay.
const int RELOAD_PROMPT_MS = 1000;

TEST(ReloadTest, AnswersWhatTheOldPluginHadAndServesOn) {
    // The reload is triggered once by SIGHUP to the host process and once by its HTTP reload
    // route.
    for (const bool onHangup : {false, true}) {
        SCOPED_TRACE(onHangup ? "on SIGHUP" : "through the front");
        // The delay keeps stopPTZMovement pending until the reload ends it.
        CamsimProcess camera({"--fault", "delay", "--fault-delay-ms", "60000"});
        ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
        // A copy of the plugins, whose catalogue loses a command before the reload.
        QTemporaryDir tree;
        // The copied tree lets the catalogue be rewritten without touching the build output; the
        // library directory is linked, not copied.
        ASSERT_TRUE(QFile::link(BuildPaths::lib(), tree.filePath("lib")));
        for (const char* file : {"libPluginQuenvar.so", "PluginQuenvar.commands.json"})
            ASSERT_TRUE(copyInto(BuildPaths::plugins() + '/' + file, tree.filePath("plugins")));
        ServedHost host;
        ASSERT_TRUE(host.serve({"--plugins", tree.filePath("plugins")}));

        std::optional<Connection> reload;
        QElapsedTimer sinceReload;
        QTimer trigger;
        // Polled every 5 ms: nothing happens until the camera has logged the request, so the
        // reload lands while the request is under way.
        QObject::connect(&trigger, &QTimer::timeout, [&] {
            if (camera.logLines().empty())
                return;
            trigger.stop();
            const QString catalogue = tree.filePath("plugins/PluginQuenvar.commands.json");
            QJsonObject commands = QJsonDocument::fromJson(readFile(catalogue)).object();
            QJsonArray listed;
            for (const QJsonValue& entry : commands["commands"].toArray())
                if (entry["name"] != "areaZoom")
                    listed.append(entry);
            commands["commands"] = listed;
            ASSERT_TRUE(writeFile(catalogue, QJsonDocument(commands).toJson()));
            sinceReload.start();
            if (onHangup)
                ::kill(static_cast<pid_t>(host.processId()), SIGHUP);
            else
                reload.emplace(host, ServedHost::message("POST /api/plugins/reload HTTP/1.1",
                                                         {host.hostField(), host.tokenField()}));
        });
        trigger.start(5);
        const QVariantMap stop{{"host", camera.host()}, {"port", camera.port()}};
        // Blocks until the host answers; the timer's handler must run meanwhile for the checks
        // below to pass.
        const ServedHost::Reply underWay = host.post(ServedHost::request("stopPTZMovement", stop));
        // A valid timer shows the reload was triggered before the answer came.
        ASSERT_TRUE(sinceReload.isValid());
        EXPECT_LT(sinceReload.elapsed(), RELOAD_PROMPT_MS);
        EXPECT_EQ(underWay.json().value("code"), "-1") << qPrintable(host.errorOutput());

        if (!onHangup) {
            // The reload reply is read up to a closing bracket and line end, and its body must
            // match what GET /api/plugins returns afterwards.
            ASSERT_TRUE(reload->waitFor("]\n"));
            EXPECT_TRUE(reload->read().startsWith("HTTP/1.1 200"));
            EXPECT_TRUE(reload->read().endsWith(host.get("/api/plugins").body));
        }
        const ServedHost::Reply next =
            host.post(ServedHost::request("retrieveVcaRawRuleInfo", "cam1"));
        // The host keeps serving after the reload: a later command gets a JSON answer with a code.
        EXPECT_EQ(next.status, 200);
        EXPECT_TRUE(next.json().contains("code"));
        EXPECT_EQ(host.post(ServedHost::request("areaZoom", QVariantMap())).status, 404);
    }
}

// Shared by the plugin's setting and the elapsed-time check.
const int VCA_TIMEOUT_MS = 500;

// The host answers each at its deadline, which is the plugin's VCA time-out.
TEST(VcaFaultTest, ARuleRequestNeverAnsweredFailsAtTheDeadline) {
    // The plugins outlive the host, which drops what is still pending for them first.
    HeldVcaPlugin vca;
    PluginQuenvarSettings settings;
    settings.vcaTimeout = std::chrono::milliseconds(VCA_TIMEOUT_MS);
    PluginQuenvar plugin(settings);
    AnswerLedger ledger;
    {
        PluginHost host;
        // The held plugin receives the rule requests and answers nothing until answer() is called.
        ASSERT_TRUE(host.addPlugin(&vca, HeldVcaPlugin::metaData(), "silent VCA plugin"));
        ASSERT_TRUE(host.addPlugin(
            &plugin, {{"MetaData", QJsonObject{{"PluginID", QUENVAR_PLUGIN_ID_TEXT}}}},
            "PluginQuenvar"));
        host.start();
        plugin.Request("retrieveVcaRawRuleInfo", "cam", {}, ledger.callback());
        plugin.Request("getRecordingVCARule", QVariantMap{{"locationIDs", QStringList{"L"}}}, {},
                       ledger.callback());
        // Up to ten times the time-out, 5000 ms, for both answers.
        ASSERT_TRUE(ledger.waitForAll(VCA_TIMEOUT_MS * 10));
        // The late answer comes after the deadline; the calls count below must still be 1 once
        // queued events are processed.
        vca.answer();
        QCoreApplication::processEvents();
    }
    // Expected compact JSON in request order: an empty rule document for retrieveVcaRawRuleInfo, a
    // null payload for getRecordingVCARule, both unhandled with code "-1".
    const QString answers[] = {
        R"({"code":"-1","handled":false,"message":"","payload":{"camID":"","isJSON":false,)"
        R"("relayPath":"","rules":"<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>"}})",
        R"({"code":"-1","handled":false,"message":"","payload":null})"};
    for (int id = 0; id < 2; ++id) {
        const AnswerLedger::Entry answer = ledger.entry(id);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(QJsonDocument(answer.first.json()).toJson(QJsonDocument::Compact), answers[id]);
        // The host's timer is a precise one; the margin is for rounding to milliseconds.
        EXPECT_GE(answer.elapsedMs, VCA_TIMEOUT_MS - 5);
    }
}

} // namespace
