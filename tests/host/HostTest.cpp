// The host in this process: its command catalogue and pending answers alone, then over
// HTTP with PluginQuenvar, the simulated VCA plugin and the simulated camera: every command, the
// plugin list, the check of requests on the table that Python's jsonschema gives the same verdicts
// on (command_check.py), and events to a full set of streams.
#include "CamsimProcess.h"
#include "CommandCatalogue.h"
#include "EventLoopWait.h"
#include "PendingAnswer.h"
#include "QuenvarPluginIds.h"
#include "RecordingPlugin.h"
#include "SchemaChecker.h"
#include "ServedHost.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

TEST(CommandCatalogueTest, FoundBesideTheModuleByItsBareName) {
#if defined(_WIN32)
    EXPECT_EQ(CommandCatalogue::fileOf(QStringLiteral("C:/q/plugins/PluginQuenvar.dll")),
              QStringLiteral("C:/q/plugins/PluginQuenvar.commands.json"));
#else
    EXPECT_EQ(CommandCatalogue::fileOf(QStringLiteral("/q/plugins/libPluginQuenvar.so")),
              QStringLiteral("/q/plugins/PluginQuenvar.commands.json"));
#endif
}

TEST(CommandCatalogueTest, RefusesWhatIsNoCatalogue) {
    const struct {
        QByteArray text;
        const char* error;
    } rows[] = {
        {"{\"commands\":[", "not JSON: unterminated array at offset 13"},
        {"{\"command\":[]}", "no \"commands\" list"},
        {R"({"commands":[{"name":"a","params":{}},{"params":{}}]})", "a command without a name"},
        {R"({"commands":[{"name":"a"}]})", "a has no \"params\" schema"},
    };
    for (const auto& row : rows) {
        CommandCatalogue catalogue;
        QString error;
        EXPECT_FALSE(catalogue.add(QStringLiteral("p"), row.text, &error));
        EXPECT_EQ(error, QLatin1String(row.error));
        EXPECT_FALSE(catalogue.describes(QStringLiteral("p")));
        EXPECT_TRUE(catalogue.names().isEmpty());
    }
}

TEST(PendingAnswerTest, FirstAnswerStandsAlsoOnceEveryCopyIsDropped) {
    int notified = 0;
    const auto pending = PendingAnswer::create();
    pending->setListener([&]() { ++notified; });
    {
        const ResponseCallback callback = pending->callback();
        callback(true, QStringLiteral("0"), QStringLiteral("m"), QStringLiteral("first"));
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
        if (event.name.isEmpty())
            continue;
        EXPECT_GT(event.data.take("timestamp").toDouble(), 0);
        events << event.name + ' ' + QJsonDocument(event.data).toJson(QJsonDocument::Compact);
    }
    return events;
}

class HostEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { settings.vcaDir = vca.path(); }

    bool writeFile(const QString& name, const QByteArray& content) {
        const QString path = QDir(vca.path()).filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }

    QTemporaryDir vca;
    ServedHost::InProcess settings;
    RecordingPlugin recorder; // outlives the host, which may call it until it is gone
    ServedHost serve;
};

// Camera commands with Digest authentication.
TEST_F(HostEndToEndTest, AnswersEveryCommand) {
    ASSERT_TRUE(writeFile("live/cam1.xml", liveRules("cam1", "{\"sensitivity\":80}")));
    ASSERT_TRUE(writeFile("live/cam2.xml", liveRules("cam2", "{}")));
    ASSERT_TRUE(writeFile("live/cam2.status", "80000001"));
    ASSERT_TRUE(writeFile("recording/1700000000.xml",
                          "<GetRecordingVCARulesRes><Location><LocName>loc-1</LocName>"
                          "<JsonRules>{\"Intrusion\":{\"Front%20door\":{}}}</JsonRules>"
                          "<Projection>%7B%22fov%22%3A90%7D</Projection></Location>"
                          "<Location><LocName>loc-2</LocName><JsonRules/></Location>"
                          "</GetRecordingVCARulesRes>"));
    const CamsimProcess camera({"--auth", "digest", "--user", "operator", "--pass", "s3cret pass"});
    ASSERT_NE(camera.port(), 0) << qPrintable(camera.error());
    ASSERT_TRUE(serve.serve(settings));
    const QByteArray connection = QStringLiteral(R"("host":"127.0.0.1","port":%1,)"
                                                 R"("user":"operator","pass":"s3cret pass")")
                                      .arg(camera.port())
                                      .toUtf8();

    const QByteArray noRules =
        livePayload("", false, "<?xml version='1.0' encoding='UTF-8'?><Rules></Rules>");
    const struct {
        QByteArray command;
        QByteArray params;
        QByteArray code;
        QByteArray payload;
    } rows[] = {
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
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.constData());
        const QByteArray params = QByteArray(row.params).replace("CAMERA", connection);
        const ServedHost::Reply reply =
            serve.post({"{\"command\":\"" + row.command + "\",\"params\":" + params + "}"})[0];
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(canonical(reply.body),
                  canonical("{\"handled\":true,\"code\":\"" + row.code +
                            "\",\"message\":\"\",\"payload\":" + row.payload + "}"));
    }
    EXPECT_EQ(
        camera.state(),
        R"({"center":{"resolution":"1920x1080","videosize":"640x480","x":320,"y":240},)"
        R"("idleEnable":"1","idleInterval":"45","idleType":"objtrack","lastPreset":"Entrance",)"
        R"("maxratio":20,"stopCount":1,"trackingType":"smarttracking","zoom":1.6})");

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
    QFile file(QStringLiteral(QUENVAR_CHECK_ROWS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject cameraFields = table["camera"].toObject();
    cameraFields.insert("port", camera.port());
    std::map<QString, QJsonObject> schemas;
    for (const QJsonValue& entry : serve.get("/api/commands").json()["commands"].toArray())
        schemas[entry["name"].toString()] = entry["params"].toObject();
    const auto reached = [&] {
        QFile log(vca.filePath("requests.log"));
        return camera.logLines().size() +
               static_cast<size_t>(log.open(QIODevice::ReadOnly) ? log.readAll().count('\n') : 0);
    };
    for (const QJsonValue& value : table["rows"].toArray()) {
        const QJsonObject row = value.toObject();
        SCOPED_TRACE(row["name"].toString().toStdString());
        const QJsonObject& schema = schemas[row["command"].toString()];
        // As command_check.py builds them: a camera command's params over the camera fields.
        QJsonValue params = row["params"];
        if (schema["properties"]["host"].isObject() &&
            (params.isObject() || params.isUndefined())) {
            QJsonObject merged = cameraFields;
            const QJsonObject fields = params.toObject();
            for (auto field = fields.begin(); field != fields.end(); ++field)
                merged.insert(field.key(), field.value());
            for (const QJsonValue& dropped : row["drop"].toArray())
                merged.remove(dropped.toString());
            params = merged;
        }
        const QString field = row["field"].toString();
        const auto failure = SchemaChecker::check(schema, params, QStringLiteral("params"));
        EXPECT_EQ(failure ? failure->field : QString(), field);
        EXPECT_TRUE(!row.contains("message") ||
                    (failure && failure->message == row["message"].toString()))
            << qPrintable(failure ? failure->message : QString());
        if (row["offline"].toBool())
            continue;
        QJsonObject body{{"command", row["command"]}};
        if (!params.isUndefined())
            body.insert("params", params);
        const size_t before = reached();
        const ServedHost::Reply reply =
            serve.post({QJsonDocument(body).toJson(QJsonDocument::Compact)})[0];
        EXPECT_EQ(reply.status, field.isEmpty() ? 200 : 400) << reply.body.constData();
        EXPECT_EQ(reply.json()["field"].toString(), field);
        EXPECT_EQ(reached() > before, field.isEmpty());
    }
}

// Events to a full set of streams beside requests; the plugins hear of a subscriber when its
// first stream opens and of its leave when its last one closes.
TEST_F(HostEndToEndTest, DeliversEventsToAFullSetOfStreams) {
    ASSERT_TRUE(writeFile("live/cam1.xml", liveRules("cam1", "{}")));
    settings.front.maxEventStreams = 12;
    settings.host.subscriberGrace = std::chrono::milliseconds(0);
    settings.plugin.changeDelay = std::chrono::milliseconds(0);
    settings.testPlugin = &recorder;
    ASSERT_TRUE(serve.serve(settings));
    const size_t full = static_cast<size_t>(settings.front.maxEventStreams);

    // C leaves before the changes, and so does one of B's two streams.
    std::vector<std::unique_ptr<EventStream>> streams;
    for (const char* id : {"A", "A", "B", "B", "C"})
        streams.push_back(std::make_unique<EventStream>(serve, id));
    while (streams.size() < full)
        streams.push_back(std::make_unique<EventStream>(serve, "S"));
    const auto reading = [&streams](const char* text, int times) {
        return static_cast<size_t>(std::count_if(streams.begin(), streams.end(), [&](auto& stream) {
            return stream->read().count(text) >= times;
        }));
    };
    ASSERT_TRUE(runEventLoopUntil([&] { return reading(": subscribed", 1) == full; }));
    EXPECT_EQ(serve.get("/api/events?subscriber=S").status, 503);
    const ServedHost::Reply answer =
        serve.post({ServedHost::request("retrieveVcaRawRuleInfo", "cam1")})[0];
    EXPECT_EQ(answer.status, 200) << "a request is answered beside a full set of streams";

    streams.erase(streams.begin() + 3, streams.begin() + 5);
    ASSERT_TRUE(runEventLoopUntil([&] { return !recorder.calls("unsubscribe C").isEmpty(); }));
    // The places of streams that went are free again once the front notices.
    EXPECT_TRUE(runEventLoopUntil([&] {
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
        const QByteArray rule = "{\"sensitivity\":" + QByteArray::number(payloads.size()) + "}";
        const QByteArray file = "live/" + camera + ".xml";
        ASSERT_TRUE(writeFile(payloads.isEmpty() ? file + ".new" : file, liveRules(camera, rule)));
        const QByteArray path = QFile::encodeName(vca.path()) + '/' + file;
        ASSERT_TRUE(payloads.size() || std::rename(path + ".new", path) == 0);
        payloads << livePayload(camera, true, R"({"Intrusion":{"Front door":)" + rule + "}}");
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return reading("\nevent: ", payloads.size()) == streams.size(); }));
    }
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
    QStringList calls = recorder.calls(" [ABC]$");
    calls.sort();
    EXPECT_EQ(calls.join(", ").toStdString(),
              "subscribe A, subscribe B, subscribe C, unsubscribe C");
}

} // namespace
