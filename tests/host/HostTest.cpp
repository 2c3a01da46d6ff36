// The host's parts alone; the host in this process over HTTP with PluginQuenvar and the simulators,
// on a check table that command_check.py also runs through Python's jsonschema; and quenvar-host
// and quenvar-camsim as processes: command line, output, exit statuses, token, plugins, signals.
#include "BuildPaths.h"
#include "CamsimProcess.h"
#include "CommandCatalogue.h"
#include "EventLoopWait.h"
#include "PendingAnswer.h"
#include "QuenvarPluginIds.h"
#include "RecordingPlugin.h"
#include "SchemaChecker.h"
#include "ServedHost.h"
#include "TestFiles.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <tuple>
#include <vector>

namespace {

// Each row is a catalogue text and the exact error add must report. The first text is 13 bytes
// long, so offset 13 is its end.
TEST(CommandCatalogueTest, RefusesWhatIsNoCatalogue) {
    const std::pair<QByteArray, const char*> rows[] = {
        {"{\"commands\":[", "not JSON: unterminated array at offset 13"},
        {"{\"command\":[]}", "no \"commands\" list"},
        {R"({"commands":[{"name":"a","params":{}},{"params":{}}]})", "a command without a name"},
        {R"({"commands":[{"name":"a"}]})", "a has no \"params\" schema"},
    };
    for (const auto& [text, expected] : rows) {
        // A fresh catalogue for each row; a refused add must leave it empty, describing no plugin
        // and naming no command.
        CommandCatalogue catalogue;
        QString error;
        EXPECT_FALSE(catalogue.add(QStringLiteral("p"), text, &error));
        EXPECT_EQ(error, QLatin1String(expected));
        EXPECT_FALSE(catalogue.describes(QStringLiteral("p")));
        EXPECT_TRUE(catalogue.names().isEmpty());
    }
}

// Only the first call of the callback counts. Its answer stays once every copy of the callback is
// gone, and the listener hears of it once.
TEST(PendingAnswerTest, FirstAnswerStandsAlsoOnceEveryCopyIsDropped) {
    int notified = 0;
    const auto pending = PendingAnswer::create();
    pending->setListener([&]() { ++notified; });
    {
        // The copy lives only in this block, so it is dropped before the checks.
        const ResponseCallback callback = pending->callback();
        callback(true, QStringLiteral("0"), QStringLiteral("m"), QStringLiteral("first"));
        // A second call that differs in every field, so any overwrite of the first answer would
        // show.
        callback(false, QStringLiteral("-1"), QString(), QStringLiteral("second"));
    }
    EXPECT_EQ(pending->state(), PendingAnswer::State::Answered);
    EXPECT_EQ(pending->answer().payload.toString(), QStringLiteral("first"));
    EXPECT_TRUE(pending->answer().handled);
    EXPECT_EQ(notified, 1);
}

// JSON text in one canonical form (compact, keys sorted), so that answers compare as text.
std::string canonical(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return (document.isNull() ? json.trimmed() : document.toJson(QJsonDocument::Compact))
        .toStdString();
}

QByteArray liveRules(const QByteArray& camera, const QByteArray& ruleText) {
    return "<GetVCARulesRes><Camera><CamName>" + camera +
           "</CamName><Rules Format=\"json\"><Rule Type=\"Intrusion\" Name=\"Front%20door\">" +
           ruleText + "</Rule></Rules></Camera></GetVCARulesRes>";
}

// relayPath is always the VCA plugin's id here, since that plugin is always loaded in this file's
// served hosts.
QByteArray livePayload(const QString& camId, bool isJson, const QString& rules) {
    return QJsonDocument(QJsonObject{{"camID", camId},
                                     {"isJSON", isJson},
                                     {"relayPath", QUENVAR_VCA_PLUGIN_ID_TEXT},
                                     {"rules", rules}})
        .toJson(QJsonDocument::Compact);
}

// The events of a stream without the time stamp, which must be set.
QStringList eventsOf(EventStream& stream) {
    QStringList events;
    for (EventStream::Event& event : EventStream::parse(stream.read())) {
        // Entries without a name, such as the ": subscribed" comment, are no events.
        if (event.name.isEmpty())
            continue;
        // take removes the time stamp, so the rest compares exactly; a missing stamp reads as 0
        // and fails.
        EXPECT_GT(event.data.take("timestamp").toDouble(), 0);
        events << event.name + ' ' + QJsonDocument(event.data).toJson(QJsonDocument::Compact);
    }
    return events;
}

class HostEndToEndTest : public ::testing::Test {
protected:
    // Every test's in-process host reads the temporary folder as its VCA data.
    void SetUp() override { settings.vcaDir = vca.path(); }

    // name is relative to the temporary folder.
    bool put(const QString& name, const QByteArray& content) {
        return writeFile(vca.filePath(name), content);
    }

    QTemporaryDir vca;
    // Settings for the in-process host; a test may change them before serve.serve(settings).
    ServedHost::InProcess settings;
    RecordingPlugin recorder; // outlives the host, which may call it until it is gone
    ServedHost serve;
};

// Camera commands with Digest authentication.
TEST_F(HostEndToEndTest, AnswersEveryCommand) {
    ASSERT_TRUE(put("live/cam1.xml", liveRules("cam1", "{\"sensitivity\":80}")));
    ASSERT_TRUE(put("live/cam2.xml", liveRules("cam2", "{}")));
    // A status file beside cam2's rules, answered with code -1 below.
    ASSERT_TRUE(put("live/cam2.status", "80000001"));
    // A recording file named after the queried time stamp; loc-2 has empty rules and no
    // projection, answered as "" and "{}".
    ASSERT_TRUE(put("recording/1700000000.xml",
                    "<GetRecordingVCARulesRes><Location><LocName>loc-1</LocName>"
                    "<JsonRules>{\"Intrusion\":{\"Front%20door\":{}}}</JsonRules>"
                    "<Projection>%7B%22fov%22%3A90%7D</Projection></Location>"
                    "<Location><LocName>loc-2</LocName><JsonRules/></Location>"
                    "</GetRecordingVCARulesRes>"));
    // The camera simulator requires Digest authentication with these credentials; port 0 means it
    // did not start.
    const CamsimProcess camera({"--auth", "digest", "--user", "operator", "--pass", "s3cret pass"});
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    ASSERT_TRUE(serve.serve(settings));
    // The connection fields put in place of CAMERA in a row's params.
    const QByteArray connection = R"("host":"127.0.0.1","port":)" +
                                  QByteArray::number(camera.port()) +
                                  R"(,"user":"operator","pass":"s3cret pass")";

    const QByteArray noRules =
        livePayload("", false, "<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>");
    const std::tuple<QByteArray, QByteArray, QByteArray, QByteArray> rows[] = {
        {"retrieveVcaRawRuleInfo", R"("cam1")", "0",
         livePayload("cam1", true, R"({"Intrusion":{"Front door":{"sensitivity":80}}})")},
        // A failure status of the VCA plugin, and a camera it has no rules for.
        {"retrieveVcaRawRuleInfo", R"("cam2")", "-1",
         livePayload("cam2", true, R"({"Intrusion":{"Front door":{}}})")},
        {"retrieveVcaRawRuleInfo", R"("cam9")", "-1", noRules},
        // A name that would leave the folder.
        {"retrieveVcaRawRuleInfo", R"("../recording/1700000000")", "-1", noRules},
        {"getRecordingVCARule", R"({"locationIDs":["loc-1","loc-2"],"timestamp":1700000000})", "0",
         R"({"loc-1":{"analysisEngine":"{}","isJSON":true,"projection":"{\"fov\":90}",)"
         R"("vcaRules":"{\"Intrusion\":{\"Front door\":{}}}"},)"
         R"("loc-2":{"analysisEngine":"{}","isJSON":true,"projection":"{}","vcaRules":""}})"},
        {"setPTZIdleAction", R"({CAMERA,"enabled":1,"interval":45})", "0", "null"},
        {"retrievePTZIdleAction", "{CAMERA}", "0", R"({"enabled":"1","interval":"45"})"},
        {"retrievePTZTrackingType", R"({CAMERA,"nodeID":"node-7"})", "0",
         R"({"nodeID":"node-7","type":"autotracking"})"},
        {"setPTZTrackingType", R"({CAMERA,"type":"smarttracking"})", "0", "null"},
        {"areaZoom",
         R"({CAMERA,"zoomCenterX":320,"zoomCenterY":240,"viewCellWidth":640,"viewCellHeight":480,)"
         R"("resolutionWidth":1920,"resolutionHeight":1080,"zoomRatio":1.6})",
         "0", "null"},
        {"stopPTZMovement", "{CAMERA}", "0", "null"},
        {"gotoSmartTrackingAdvPreset", R"({CAMERA,"presetName":"Entrance"})", "0",
         R"("ptztrack_track='Entrance'\r\n")"},
        {"getSmartTrackingAdvPresetList", "{CAMERA}", "0", R"(["Entrance","Parking Lot"])"},
    };
    // Each row is sent once over HTTP and must be answered with 200, handled true and its code and
    // payload.
    for (const auto& [command, params, code, payload] : rows) {
        SCOPED_TRACE(command.constData());
        const ServedHost::Reply reply =
            serve.post("{\"command\":\"" + command +
                       "\",\"params\":" + QByteArray(params).replace("CAMERA", connection) + "}");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(canonical(reply.body),
                  canonical("{\"handled\":true,\"code\":\"" + code +
                            "\",\"message\":\"\",\"payload\":" + payload + "}"));
    }
    // The camera's state after the rows: one stop and one zoom of 1.6, because each command ran
    // once.
    EXPECT_EQ(
        camera.state(),
        R"({"center":{"resolution":"1920x1080","videosize":"640x480","x":320,"y":240},)"
        R"("idleEnable":"1","idleInterval":"45","idleType":"objtrack","lastPreset":"Entrance",)"
        R"("maxratio":20,"stopCount":1,"trackingType":"smarttracking","zoom":1.6})");

    // The id macros are string literals, so they join the neighbouring literals into one expected
    // text.
    EXPECT_EQ(canonical(serve.get("/api/plugins").body),
              R"([{"IID":"com.MERIDOX.PluginServer.PluginInterface","className":"PluginQuenvar",)"
              R"("file":"libPluginQuenvar.so","metaData":{"PluginID":")" QUENVAR_PLUGIN_ID_TEXT
              R"("},"pluginId":")" QUENVAR_PLUGIN_ID_TEXT R"("},)"
              R"({"IID":"com.MERIDOX.PluginServer.PluginInterface","className":"PluginVcaSim",)"
              R"("file":"libPluginVcaSim.so","metaData":{"Commands":["GetVCARules",)"
              R"("GetRecordingVCARules"],"PluginID":")" QUENVAR_VCA_PLUGIN_ID_TEXT
              R"("},"pluginId":")" QUENVAR_VCA_PLUGIN_ID_TEXT R"("}])");
}

// What passes reaches a simulator, but for the offline rows, whose camera is elsewhere.
TEST_F(HostEndToEndTest, RefusesExactlyTheCheckTableFieldsAndSendsTheRest) {
    const CamsimProcess camera({"--listen", "[::]:0"}); // for ::1 and localhost as well
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    ASSERT_TRUE(serve.serve(settings));
    // The check table gives the rows and the camera fields merged into camera commands.
    const QJsonObject table = QJsonDocument::fromJson(readFile(QUENVAR_CHECK_ROWS)).object();
    ASSERT_FALSE(table["rows"].toArray().isEmpty());
    QVariantMap cameraFields = table["camera"].toObject().toVariantMap();
    // The fields point at the simulator started above.
    cameraFields.insert("port", camera.port());
    std::map<QString, QJsonObject> schemas;
    // The schemas come from the host's own /api/commands, so the local check uses what the host
    // serves.
    for (const QJsonValue& entry : serve.get("/api/commands").json()["commands"].toArray())
        schemas[entry["name"].toString()] = entry["params"].toObject();
    // Messages that have reached either simulator so far: the camera's log lines plus the lines of
    // the VCA plugin's requests.log. A rise shows that a request got through.
    const auto reached = [&] {
        return camera.logLines().size() +
               static_cast<size_t>(readFile(vca.filePath("requests.log")).count('\n'));
    };
    for (const QJsonValue& value : table["rows"].toArray()) {
        const QJsonObject row = value.toObject();
        SCOPED_TRACE(row["name"].toString().toStdString());
        const QJsonObject& schema = schemas[row["command"].toString()];
        // As command_check.py builds them: a camera command's params over the camera fields.
        QJsonValue params = row["params"];
        // A command whose schema has a host property is a camera command. The row's params, an
        // object or absent, override the camera fields, and the fields named in drop are removed,
        // so a row can test a missing field.
        if (schema["properties"]["host"].isObject() &&
            (params.isObject() || params.isUndefined())) {
            QVariantMap merged = cameraFields;
            merged.insert(params.toObject().toVariantMap());
            for (const QJsonValue& dropped : row["drop"].toArray())
                merged.remove(dropped.toString());
            params = QJsonObject::fromVariantMap(merged);
        }
        const QString field = row["field"].toString();
        // The local check must name exactly the row's field, or none when the row passes.
        const auto failure = SchemaChecker::check(schema, params, QStringLiteral("params"));
        EXPECT_EQ(failure ? failure->field : QString(), field);
        // The message is compared only for rows that give one.
        EXPECT_TRUE(!row.contains("message") ||
                    (failure && failure->message == row["message"].toString()))
            << qPrintable(failure ? failure->message : QString());
        if (row["offline"].toBool())
            continue;
        const QJsonObject body{{"command", row["command"]}, {"params", params}};
        const size_t before = reached();
        const ServedHost::Reply reply =
            serve.post(QJsonDocument(body).toJson(QJsonDocument::Compact));
        // The host must refuse with 400 and the same field, or answer with 200 when the check
        // passes.
        EXPECT_EQ(reply.status, field.isEmpty() ? 200 : 400) << reply.body.constData();
        EXPECT_EQ(reply.json()["field"].toString(), field);
        // Only passing rows may reach a simulator.
        EXPECT_EQ(reached() > before, field.isEmpty());
    }
}

// Events to a full set of streams beside requests; the plugins hear of a subscriber when its
// first stream opens and of its leave when its last one closes.
TEST_F(HostEndToEndTest, DeliversEventsToAFullSetOfStreams) {
    ASSERT_TRUE(put("live/cam1.xml", liveRules("cam1", "{}")));
    // A set of 12 streams, so the test fills it with few streams.
    settings.front.maxEventStreams = 12;
    settings.host.subscriberGrace = std::chrono::milliseconds(0);
    settings.plugin.changeDelay = std::chrono::milliseconds(0);
    // recorder hears the host's calls, which are checked below as "subscribe A" and the like.
    settings.testPlugin = &recorder;
    ASSERT_TRUE(serve.serve(settings));
    // As size_t, for comparisons with streams.size().
    const size_t full = static_cast<size_t>(settings.front.maxEventStreams);

    // C leaves before the changes, and so does one of B's two streams.
    std::vector<std::unique_ptr<EventStream>> streams;
    for (const char* id : {"A", "A", "B", "B", "C"})
        streams.push_back(std::make_unique<EventStream>(serve, id));
    // Every filler stream uses the one subscriber id S.
    while (streams.size() < full)
        streams.push_back(std::make_unique<EventStream>(serve, "S"));
    const auto reading = [&streams](const char* text, int times) {
        return static_cast<size_t>(std::count_if(streams.begin(), streams.end(), [&](auto& stream) {
            return stream->read().count(text) >= times;
        }));
    };
    // Every stream must get its ": subscribed" line before the set counts as full.
    ASSERT_TRUE(runEventLoopUntil([&] { return reading(": subscribed", 1) == full; }));
    // One more stream is refused with 503.
    EXPECT_EQ(serve.get("/api/events?subscriber=S").status, 503);
    EXPECT_EQ(serve.post(ServedHost::request("retrieveVcaRawRuleInfo", "cam1")).status, 200)
        << "a request is answered beside a full set of streams";

    // Destroys streams 3 and 4: B's second stream and C's only one. B keeps stream 2, so only C
    // leaves.
    streams.erase(streams.begin() + 3, streams.begin() + 5);
    // Waits until the recorder has heard C's leave.
    ASSERT_TRUE(runEventLoopUntil([&] { return !recorder.calls("unsubscribe C").isEmpty(); }));
    // The places of streams that went are free again once the front notices.
    EXPECT_TRUE(runEventLoopUntil([&] {
        // Adds one S stream at a time. A stream refused with 503 is removed and tried again on the
        // next turn, until full - 1 streams are open and the last one is subscribed.
        if (streams.size() < full - 1)
            streams.push_back(std::make_unique<EventStream>(serve, "S"));
        if (streams.back()->read().contains(" 503 "))
            streams.pop_back();
        return streams.size() == full - 1 && streams.back()->read().contains(": subscribed");
    }));
    // A file replaced the way editors save (a new file renamed over it), and a new one: each
    // reaches every stream still open, once.
    QByteArrayList payloads;
    for (const QByteArray camera : {"cam1", "cam2"}) {
        // The first pass uses sensitivity 0, the second 1.
        const QByteArray rule = "{\"sensitivity\":" + QByteArray::number(payloads.size()) + "}";
        const QByteArray file = "live/" + camera + ".xml";
        // The first pass writes cam1.xml.new, the second cam2.xml in place.
        ASSERT_TRUE(put(payloads.isEmpty() ? file + ".new" : file, liveRules(camera, rule)));
        const QByteArray path = QFile::encodeName(vca.path()) + '/' + file;
        // Only the first pass renames, because payloads is still empty there.
        ASSERT_TRUE(payloads.size() || std::rename(path + ".new", path) == 0);
        payloads << livePayload(camera, true, R"({"Intrusion":{"Front door":)" + rule + "}}");
        // Waits until every open stream holds one event per change so far, before the next change.
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return reading("\nevent: ", payloads.size()) == streams.size(); }));
    }
    // Streams 0 and 1 are A and stream 2 is B; each must hold both events in order. The expected
    // keys are written in sorted order, as the compact output of eventsOf has them.
    for (int i = 0; i < 3; ++i) {
        QStringList expected;
        for (const QByteArray& payload : payloads)
            expected
                << "liveVCARuleChanged {\"eventData\":" + payload +
                       R"(,"eventName":"liveVCARuleChanged","sourcePluginId":")" QUENVAR_PLUGIN_ID_TEXT
                       R"(","subscriberId":")" +
                       (i < 2 ? "A" : "B") + "\"}";
        EXPECT_EQ(eventsOf(*streams[i]).join('\n').toStdString(),
                  expected.join('\n').toStdString());
    }
    // Calls that end in A, B or C, sorted, since their order is not fixed; the S subscriber does
    // not match.
    QStringList calls = recorder.calls(" [ABC]$");
    calls.sort();
    EXPECT_EQ(calls.join(", ").toStdString(),
              "subscribe A, subscribe B, subscribe C, unsubscribe C");
}

// line: the tool, "host" or "camsim", and its arguments, separated by blanks. BUSY stands for a
// port in use, MISSING for a path that does not exist, FILE for a file of content file and mode
// mode, and CAMERA, CLOSED and SILENT for the address fields of the simulated camera, of a closed
// port and of one that never answers. message: with status 2, what the last line of standard error
// holds after "TOOL: "; otherwise standard output, a JSON answer whole or other text word by word.
struct ToolCase {
    // Also the test's name, so letters and digits only.
    const char* name;
    const char* line;
    const char* message;
    // The expected exit status.
    int status = 2;
    bool hint = true; // status 2: the line ends with a hint to --help, and is the only one
    const char* token = nullptr; // QUENVAR_HOST_TOKEN
    // Other statuses: what standard error holds, on its one line; "" for nothing; null: unchecked.
    const char* errors = nullptr;
    bool toFile = false; // KALBLOG_FILE set
    // FILE's content; null: no FILE is written.
    const char* file = nullptr;
    // FILE's permissions.
    mode_t mode = 0600;
};

class ToolTest : public ::testing::TestWithParam<ToolCase> {};

// Runs one tool case: fills the placeholders, starts the tool and checks its exit status, standard
// output and standard error.
TEST_P(ToolTest, ExitsWithItsStatusAndSaysWhy) {
    const ToolCase& c = GetParam();
    // A port in use by a socket that lets others share it (SO_REUSEPORT): a tool that asks for the
    // same would listen on it too.
    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost));
    const int on = 1;
    ASSERT_EQ(::setsockopt(busy.socketDescriptor(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    const QTemporaryDir scratch;
    // The camera simulator is started only for lines that use CAMERA.
    const auto camera =
        QByteArray(c.line).contains("CAMERA") ? std::make_unique<CamsimProcess>() : nullptr;
    // Accepts connections but never reads or answers them.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 closed = ListeningProcess::freePort();
    const auto address = [](quint16 port) {
        return QStringLiteral(R"("host":"127.0.0.1","port":%1)").arg(port);
    };
    // Swaps the placeholders for real ports, paths and address fields. Messages are filled only
    // for status 2, so words such as KALBLOG_FILE in the help row stay as they are.
    const auto fill = [&](const char* text) {
        return QString(text)
            .replace("BUSY", QString::number(busy.serverPort()))
            .replace("MISSING", scratch.filePath("a"))
            .replace("FILE", scratch.filePath("token"))
            .replace("CAMERA", address(camera ? camera->port() : 0))
            .replace("CLOSED", address(closed))
            .replace("SILENT", address(silent.serverPort()));
    };
    // Writes FILE only when the case gives its content, with the case's mode.
    ASSERT_TRUE(!c.file || writeFile(scratch.filePath("token"), c.file, c.mode));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An empty token is set too, so the EmptyToken row reaches the host.
    if (c.token)
        environment.insert("QUENVAR_HOST_TOKEN", c.token);
    if (c.toFile)
        environment.insert("KALBLOG_FILE", scratch.filePath("log"));
    // Split on single blanks: "host request x \t" gives the argument "\t", and "host serve
    // --token-file " ends with an empty argument.
    QStringList arguments = fill(c.line).split(' ');
    // The first word picks the binary, quenvar-host or quenvar-camsim.
    const QString program = "quenvar-" + arguments.takeFirst();
    const ToolRun result = ToolRun::of(BuildPaths::bin(program), arguments, environment);
    EXPECT_EQ(result.exitCode, c.status) << qPrintable(result.errors);
    // A token that is not empty must never appear on standard error; an empty one would be
    // contained in any text.
    EXPECT_FALSE(c.token && *c.token && result.errors.contains(c.token));
    if (c.status == 2) {
        EXPECT_TRUE(result.output.isEmpty()) << qPrintable(result.output);
        // The last line: the text ends in a line break, so -2 is the last line before it.
        const QString last = result.errors.section('\n', -2, -2);
        EXPECT_TRUE(last.startsWith(program + ": " + fill(c.message))) << qPrintable(result.errors);
        EXPECT_EQ(last.endsWith(" (see " + program + " --help)"), c.hint);
        // With the hint, that line is the whole of standard error.
        EXPECT_TRUE(!c.hint || result.errors.count('\n') == 1) << qPrintable(result.errors);
        return;
    }
    // A JSON answer must be the whole output with one line break; any other text only needs each
    // of its words somewhere in the output.
    if (*c.message == '{') {
        EXPECT_EQ(result.output.toStdString(), c.message + std::string("\n"));
    } else {
        for (const QString& word : QString(c.message).split(' '))
            EXPECT_TRUE(result.output.contains(word)) << qPrintable(word);
    }
    if (c.errors) {
        EXPECT_TRUE(result.errors.contains(c.errors)) << qPrintable(result.errors);
        // An expected text means exactly one line; "" means nothing at all.
        EXPECT_EQ(result.errors.count('\n'), *c.errors ? 1 : 0) << qPrintable(result.errors);
    }
    // With KALBLOG_FILE set, the log file also gets exactly one line.
    EXPECT_TRUE(!c.toFile || readFile(scratch.filePath("log")).count('\n') == 1);
}

// Status 2 rows check the last line of standard error; rows with hint false expect no --help hint,
// and the token rows check only the QUENVAR_HOST_TOKEN prefix. The answered rows check the exit
// status set by the answer's code: 0 for "0", 4 for "-1", and 3 when a 200 ms timeout runs out
// against the silent port.
const ToolCase TOOL_CASES[] = {
    {"NoMode", "host", "missing the mode"},
    {"UnknownMode", "host run", "unknown mode 'run'"},
    {"UnknownOption", "host request --bogus x", "unknown option 'bogus'"},
    {"NoCommand", "host request", "missing the COMMAND"},
    {"TooManyArguments", "host request x {} y", "too many arguments"},
    // One JSON value of any kind, read as the one element of an array.
    {"ParamsCut", "host request x {\"a\":", "PARAMS_JSON is not JSON"},
    {"ParamsBare", "host request x cam1", "PARAMS_JSON is not JSON"},
    {"ParamsBreakOut", "host request x 1],[2", "PARAMS_JSON is not JSON"},
    {"ParamsBlank", "host request x \t", "PARAMS_JSON is no JSON value"},
    {"ParamsTwo", "host request x 1,2", "PARAMS_JSON is more than one JSON value"},
    {"ZeroTimeout", "host request --timeout-ms 0 x", "--timeout-ms needs a positive"},
    {"ServeOption", "host request --token-file t x", "--token-file belongs to serve"},
    {"CommandsOption", "host request --json x", "--json belongs to commands"},
    {"RequestOnlyOption", "host commands --no-check", "--no-check belongs to request"},
    {"RequestOption", "host serve --timeout-ms 5", "--timeout-ms belongs to request"},
    {"ServeArgument", "host serve x", "serve takes no arguments"},
    {"HostWithPort", "host serve --allow-host a.test:80", "--allow-host needs a host"},
    {"HostWithPath", "host serve --allow-host a/b", "--allow-host needs a host"},
    {"NoTokenFile", "host serve --token-file ", "--token-file needs a file"},
    {"ListenNoPort", "host serve --listen nowhere", "--listen needs HOST:PORT"},
    {"PortOutOfRange", "host serve --listen 127.0.0.1:65536",
     "--listen: port 65536 is out of range (0 to 65535)"},
    {"PortInUse", "host serve --listen 127.0.0.1:BUSY",
     "cannot listen on 127.0.0.1:BUSY: Address already in use", 2, false},
    {"NoPluginFolder", "host request --plugins MISSING x",
     "the plugin folder MISSING does not exist", 2, false},
    {"NoPluginQuenvar", "host request --plugins " QUENVAR_TEST_PLUGIN_DIR " x", "no PluginQuenvar",
     2, false},
    {"NoVcaFolder", "host request --vca-dir MISSING x",
     "the VCA data folder MISSING does not exist", 2, false},
    {"TokenFileFolder", "host serve --token-file MISSING/token",
     "cannot create a file beside MISSING/token: No such file", 2, false},
    {"EmptyToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, ""},
    {"ShortToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "0123456789abcde"},
    {"OnlyPadding", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "================"},
    {"ShortBeforePadding", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "a==============="},
    {"PaddingInside", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "01234567=abcdefg"},
    {"BlankInToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "01234567 abcdefg"},
    {"LineInToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "0123456789abcdef\r\nX: y"},
    {"QuoteInToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "0123456789abcdef\""},
    {"NonAsciiToken", "host serve", "QUENVAR_HOST_TOKEN: ", 2, false, "0123456789abcd\xc3\xa9"},
    {"UnknownCommand", "host request noSuchCommand",
     "unknown command \"noSuchCommand\"; the commands are retrieveVcaRawRuleInfo, ", 2, false},
    {"UnknownCommandFields", "host commands stopPTZ",
     "unknown command \"stopPTZ\"; the commands are retrieveVcaRawRuleInfo, ", 2, false},
    {"Commands", "host commands", "stopPTZMovement zoomRatio [useSSL] PARAMS_JSON", 0},
    {"CommandFields", "host commands setPTZIdleAction",
     "interval required an integer from 0 to 65535 \"interval\":45 payload\":null", 0},
    {"CommandJson", "host commands --json areaZoom",
     "\"name\":\"areaZoom\" {\"description\": \"exclusiveMinimum\":0", 0},
    {"HostHelp", "host --help",
     "--plugins --vca-dir --verbose --timeout-ms --no-check --json --listen --allow-host "
     "--token-file QUENVAR_HOST_TOKEN KALBLOG_LEVEL KALBLOG_FILE WENDREL_CA_FILE "
     "WENDREL_PINNED_CERTS WENDREL_TLS_INSECURE VCASIM_DIR Exit",
     0},
    // The answer's code decides; the log's failure lines reach standard error once, also while
    // the log goes to a file.
    {"Succeeded", "host request stopPTZMovement {CAMERA}",
     R"({"code":"0","handled":true,"message":"","payload":null})", 0, false, nullptr, ""},
    {"Failed", "host request stopPTZMovement {CLOSED}",
     R"({"code":"-1","handled":true,"message":"","payload":null})", 4, false, nullptr,
     "[Wendrel] L2 platform/http/WendrelWorker.cpp:"},
    {"FailedLoggingToAFile", "host request stopPTZMovement {CLOSED}",
     R"({"code":"-1","handled":true,"message":"","payload":null})", 4, false, nullptr,
     "[Wendrel] L2 platform/http/WendrelWorker.cpp:", true},
    {"FailsTheCheck", R"(host request stopPTZMovement {"host":"127.0.0.1"})",
     "params.port: expected an integer from 1 to 65535, got nothing", 2, false},
    // What the check refuses, sent as it is: the plugin reads the text as false.
    {"Unchecked", R"(host request --no-check stopPTZMovement {CAMERA,"useSSL":"false"})",
     R"({"code":"0","handled":true,"message":"","payload":null})", 0, false, nullptr, ""},
    {"NotAnswered", "host request --timeout-ms 200 stopPTZMovement {SILENT}",
     R"({"answered":false})", 3},
    {"FileReadableByGroup", "host serve --token-file FILE",
     "FILE may be read or written by others (mode 0640)", 2, false, nullptr, nullptr, false,
     "0123456789abcdef\n", 0640},
    // 16 characters with its padding, 1 without.
    {"FileTokenShortBeforePadding", "host serve --token-file FILE",
     "FILE: the token must be at least 16 characters long", 2, false, nullptr, nullptr, false,
     "a===============\n"},
    {"FileAndEnvironment", "host serve --token-file MISSING",
     "QUENVAR_HOST_TOKEN and --token-file each give the token", 2, true, "0123456789abcdef"},
    {"CamsimUnknownOption", "camsim --bogus", "unknown option 'bogus'"},
    {"CamsimArgument", "camsim x", "unexpected argument 'x'"},
    {"CamsimPortOutOfRange", "camsim --listen 127.0.0.1:65536",
     "--listen: port 65536 is out of range (0 to 65535)"},
    {"CamsimAuth", "camsim --auth ntlm", "--auth needs none, basic or digest"},
    {"CamsimPortInUse", "camsim --listen 127.0.0.1:BUSY",
     "cannot listen on 127.0.0.1:BUSY: Address already in use", 2, false},
    {"CamsimHelp", "camsim --help",
     "--listen --auth --user --pass --tls-cert --tls-key --log --fault --fault-status "
     "--fault-delay-ms --fault-bytes environment Exit",
     0},
};

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Tools, ToolTest, ::testing::ValuesIn(TOOL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Signals over and over while it ends its work, an open event stream.
TEST(HostServeTest, StopsOnSignals) {
    ServedHost serve;
    ASSERT_TRUE(serve.serve()) << qPrintable(serve.errorOutput());
    // An open, subscribed stream is work the host must end before it exits.
    EventStream stream(serve, "S");
    ASSERT_TRUE(stream.waitFor(": subscribed"));
    const auto pid = static_cast<pid_t>(serve.processId());
    int sent = 0;
    // Sends a signal on every turn, SIGINT for odd counts and SIGTERM for even ones, until the
    // process has ended and processId reads 0; the comma expression makes each turn that sends a
    // signal return false.
    EXPECT_TRUE(runEventLoopUntil([&] {
        return serve.processId() == 0 || (::kill(pid, ++sent % 2 ? SIGINT : SIGTERM), false);
    }));
    // Repeated signals must still end in exit status 0.
    EXPECT_EQ(serve.stop(), 0) << qPrintable(serve.errorOutput());
}

// Each skipped plugin is named with the reason at the default logging level; the request,
// routed without a catalogue, is answered without the VCA plugin.
TEST(HostPluginFolderTest, SkipsPluginsItCannotUseAndAnswersWithoutTheVcaPlugin) {
    QTemporaryDir tree;
    const QDir plugins(tree.filePath("plugins"));
    for (const char* name : {"libBroken.so", "README.txt"})
        ASSERT_TRUE(writeFile(plugins.filePath(name), "not a library"));
    // The lib link lets the copied plugins find the build's shared libraries.
    ASSERT_TRUE(QFile::link(BuildPaths::lib(), tree.filePath("lib")));
    // Two copies of one plugin: the second is skipped because its PluginID is already loaded.
    for (const char* copy : {"libPluginQuenvar.so", "libPluginQuenvarCopy.so"})
        ASSERT_TRUE(
            QFile::copy(BuildPaths::plugins() + "/libPluginQuenvar.so", plugins.filePath(copy)));
    for (const char* foreign : {"libForeignPlugin.so", "libNoIdPlugin.so"})
        ASSERT_TRUE(
            copyInto(QStringLiteral(QUENVAR_TEST_PLUGIN_DIR "/") + foreign, plugins.path()));

    const ToolRun result = ToolRun::of(BuildPaths::bin("quenvar-host"),
                                       {"request", "--plugins", plugins.path(), "--verbose",
                                        "retrieveVcaRawRuleInfo", "\"cam1\""});
    // Exit status 4, from the answer's code -1.
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.output.toStdString(),
              R"({"code":"-1","handled":false,"message":"","payload":{"camID":"","isJSON":false,)"
              R"("relayPath":"","rules":"<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>"}})"
              "\n");
    // The host's failures without time, file and line, and without the loader's own words.
    QStringList warnings = result.errors.split('\n').filter(" [QuenvarHost] L2 ");
    // Removes everything up to and including the source after "L2 ", and any part from " (" to the
    // end, leaving only the message.
    warnings.replaceInStrings(QRegularExpression("^.*? L2 \\S+ | \\(.*$"), "");
    EXPECT_EQ(
        warnings.join('\n').toStdString(),
        "skipping libBroken.so: not a Qt plugin\n"
        "skipping libForeignPlugin.so: its interface is \"org.example.OtherHost.Interface\", "
        "not \"com.MERIDOX.PluginServer.PluginInterface\"\n"
        "skipping libNoIdPlugin.so: its metadata has no PluginID\n"
        "skipping libPluginQuenvarCopy.so: PluginID " QUENVAR_PLUGIN_ID_TEXT
        " is already loaded from libPluginQuenvar.so\n"
        "cannot connect vcaMetadataChanged(const QString &) of plugin " QUENVAR_VCA_PLUGIN_ID_TEXT
        ": no plugin with that id");
    // The request to the missing VCA plugin is logged as having no plugin to serve it.
    EXPECT_TRUE(
        result.errors.contains("GetVCARules from " QUENVAR_PLUGIN_ID_TEXT ": no plugin serves it"))
        << qPrintable(result.errors);
}

TEST(ServeTokenTest, ServesWithItsTokenAndPrintsOnlyOneMadeWithoutAFile) {
    // Rows: a token the host makes and prints; a given one; one it makes into a new file; one read
    // from an existing file.
    const struct {
        const char* name;
        const char* environment; // QUENVAR_HOST_TOKEN
        bool tokenFile;          // serve --token-file FILE
        QByteArray content;      // FILE's; null: there is no FILE
        QStringList arguments;
    } rows[] = {
        {"made", nullptr, false, {}, {}},
        // As short as allowed, with every character a token may hold besides letters and digits.
        {"given", "g-._~+/012345678=", false, {}, {}},
        {"made into its file", nullptr, true, {}, {"--listen", "0.0.0.0:0"}},
        {"read from its file", nullptr, true, " 0123456789abcdef\n", {"--verbose"}},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir folder;
        const QString path = folder.filePath("token");
        // FILE is written only for the row that reads its token from it.
        ASSERT_TRUE(c.content.isNull() || writeFile(path, c.content));
        ServedHost serve;
        ASSERT_TRUE(serve.serve((c.tokenFile ? QStringList{"--token-file", path} : QStringList()) +
                                    c.arguments,
                                c.environment))
            << qPrintable(serve.errorOutput());
        QByteArray token = c.environment;
        if (c.tokenFile) {
            // Both token-file rows print the file's path as their first line of standard output.
            EXPECT_EQ(serve.readLine(10000), "token-file: " + path);
            const QByteArray written = readFile(path);
            // The token is the file's content trimmed, so the leading blank and the line break of
            // the read row are not part of it.
            token = written.trimmed();
            // A made token is written with one line break; an existing file is left unchanged.
            EXPECT_EQ(written, c.content.isNull() ? token + '\n' : c.content);
            // Only the owner may read or write the file.
            EXPECT_EQ(QFile::permissions(path),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        } else if (!c.environment) {
            // The only printed line; its second blank-separated word is the token.
            token = serve.readLine(10000).section(' ', 1).toLatin1();
        }
        // One made is 256 random bits, URL-safe.
        EXPECT_TRUE(!c.content.isNull() || c.environment ||
                    QRegularExpression("^[A-Za-z0-9_-]{43}$").match(token).hasMatch())
            << token.constData();
        // The right token gets 200; the ServedHost's own TOKEN gets 401.
        EXPECT_EQ(serve.get("/api/plugins", token).status, 200);
        EXPECT_EQ(serve.get("/api/plugins", ServedHost::TOKEN).status, 401);
        EXPECT_EQ(serve.stop(), 0);
        // After the stop no further line follows, so the token line is the only output.
        EXPECT_TRUE(serve.readLine(0).isNull());
        const QString errors = serve.errorOutput();
        EXPECT_FALSE(errors.contains(token));
        // The access line appears only with --verbose.
        EXPECT_EQ(errors.contains(QRegularExpression("GET /api/plugins: 200 in \\d+ ms from "
                                                     "127\\.0\\.0\\.1:\\d+\n")),
                  c.arguments.contains("--verbose"))
            << qPrintable(errors);
        // Listening on every interface is warned about; the other rows listen elsewhere.
        EXPECT_EQ(errors.contains("quenvar-host: warning: listening on 0.0.0.0:"),
                  c.arguments.contains("0.0.0.0:0"));
    }
}

} // namespace
