// The benchmarks that Google Benchmark runs, each beside the baseline run_bench.py compares it
// with: XML parsing and conversion, event delivery, request dispatch and the front's counting.
#include "FakeCameraProxy.h"
#include "FakeFrameworkTools.h"
#include "HostMetrics.h"
#include "PluginCommands.h"
#include "PluginQuenvar.h"
#include "PluginQuenvarDefs.h"
#include "QUILImplementation/VcaRuleConversion.h"
#include "SubscriberList.h"
#include "Trindle.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Generated rules take their type from this list by i % 8, so rule 0 is "Intrusion", rule 8 is
// "Intrusion" again and rule 9 is "LineCrossing".
const char* const RULE_TYPES[] = {"Intrusion",  "LineCrossing",  "Loitering",      "Counting",
                                  "ObjectLeft", "ObjectRemoved", "CrowdDetection", "Tampering"};

// A rule's zone: 24 points, each POINT with its x and y, joined by separator.
QString zone(int index, const char* point, const char* separator) {
    // Both coordinates come from the rule index and the point number, kept below 1920 and 1080.
    // For index 2 and point 1: x = (74 + 53) % 1920 = 127 and y = (22 + 29) % 1080 = 51.
    QStringList points;
    for (int i = 0; i < 24; ++i)
        points << QString::fromLatin1(point)
                      .arg((index * 37 + i * 53) % 1920)
                      .arg((index * 11 + i * 29) % 1080);
    // The XML form passes an empty separator, so its Point elements follow one another with
    // nothing between them.
    return points.join(QLatin1String(separator));
}

// About 1 KB of JSON, members deliberately out of order so that sorting has work to do.
QString ruleJson(int index) {
    // Each chained arg() fills the lowest marker left, so %1 to %3 are filled in turn and the last
    // call fills both %4 markers with the index. For index 7 that gives sensitivity 57,
    // dwellSeconds 7, id 7 and the label "Zone 7 near the loading bay".
    return QStringLiteral(
               "{\"zone\":[%1],\"enabled\":true,\"sensitivity\":%2,"
               "\"objectFilter\":{\"minSize\":[24,48],\"maxSize\":[640,720],"
               "\"classes\":[\"person\",\"vehicle\",\"bicycle\"]},"
               "\"direction\":\"both\",\"dwellSeconds\":%3,\"id\":%4,"
               "\"schedule\":{\"mon\":[[0,1440]],\"tue\":[[0,1440]],\"wed\":[[480,1080]],"
               "\"thu\":[[480,1080]],\"fri\":[[480,1080]],\"sat\":[],\"sun\":[]},"
               "\"label\":\"Zone %4 near the loading bay\",\"colour\":\"#ff8800\","
               "\"actions\":{\"record\":true,\"notify\":[\"operator\",\"archive\"]}}")
        .arg(zone(index, "[%1,%2]", ","))
        .arg(50 + index % 50)
        .arg(index % 120)
        .arg(index);
}

// The CRLF and indentation around the elements become whitespace text inside the enclosing Rule
// element, so the reader also passes over text between the child elements.
QString ruleXml(int index) {
    return QStringLiteral("\r\n        <Enabled>true</Enabled>\r\n        <Sensitivity>%1"
                          "</Sensitivity>\r\n        <Zone>%2</Zone>\r\n        <Direction>both"
                          "</Direction>\r\n        <Label>Zone %3 near the loading bay</Label>"
                          "\r\n      ")
        .arg(50 + index % 50)
        .arg(zone(index, "<Point x=\"%1\" y=\"%2\"/>", ""))
        .arg(index);
}

// Percent-encoding leaves only letters, digits and a few marks, so a space becomes %20 and quotes,
// braces and angle brackets never reach the XML as raw characters.
QString encoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The Format attribute is "json" or "xml", and the rule bodies are inserted unescaped as element
// text. This stays well-formed only because the generated JSON and XML bodies hold no ampersand
// and no stray angle bracket; bareReader stops a run if that ever changes.
QString liveReply(int rules, bool json) {
    QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<GetVCARulesRes>\r\n"
                       "  <Camera>\r\n    <CamName>Loading bay 1</CamName>\r\n"
                       "    <Rules Format=\"%1\">\r\n")
            .arg(json ? QStringLiteral("json") : QStringLiteral("xml"));
    // A single multi-argument arg() fills %1, %2 and %3 in one pass, so the %20 inside an encoded
    // name is never read as a marker.
    for (int i = 0; i < rules; ++i)
        text += QStringLiteral("      <Rule Type=\"%1\" Name=\"%2\">%3</Rule>\r\n")
                    .arg(QLatin1String(RULE_TYPES[i % std::size(RULE_TYPES)]),
                         encoded(QStringLiteral("Zone ") + QString::number(i)),
                         json ? ruleJson(i) : ruleXml(i));
    text += QStringLiteral("    </Rules>\r\n  </Camera>\r\n</GetVCARulesRes>\r\n");
    return text;
}

// Each location carries its rules as {type: {"Zone i": rule}} and two small JSON objects, all
// three percent-encoded, so the XML text holds only escaped JSON. There is one location per index,
// and the type cycles as in liveReply.
QString recordingReply(int locations) {
    QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GetRecordingVCARulesRes>\n");
    for (int i = 0; i < locations; ++i) {
        // One pass here as well, because ruleJson's text is inserted together with the other two
        // values.
        const QString rules = QStringLiteral("{\"%1\":{\"Zone %2\":%3}}")
                                  .arg(QLatin1String(RULE_TYPES[i % std::size(RULE_TYPES)]),
                                       QString::number(i), ruleJson(i));
        // The encoded values are full of percent signs, which is why they go into a single arg()
        // call rather than chained ones.
        text += QStringLiteral("  <Location>\n    <LocName>location-%1</LocName>\n"
                               "    <JsonRules>%2</JsonRules>\n"
                               "    <Projection>%3</Projection>\n"
                               "    <AnalysisEngine>%4</AnalysisEngine>\n  </Location>\n")
                    .arg(QString::number(i), encoded(rules),
                         encoded(QStringLiteral("{\"fov\":90,\"tilt\":%1}").arg(i % 45)),
                         encoded(QStringLiteral("{\"engine\":\"v2\",\"fps\":15}")));
    }
    text += QStringLiteral("</GetRecordingVCARulesRes>\n");
    return text;
}

// Called after the loop, when iterations() holds the final count, so the reported rate is UTF-8
// bytes of the reply per second. replyBytes records the size of a single reply.
void setBytes(benchmark::State& state, const QString& text) {
    const qsizetype bytes = text.toUtf8().size();
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["replyBytes"] = static_cast<double>(bytes);
}

// The baseline only pulls tokens and builds nothing. A reply that is not well-formed stops the run
// with an error rather than timing a reader that quit early.
void bareReader(benchmark::State& state, const QString& text) {
    for (auto _ : state) {
        QXmlStreamReader reader(text);
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd())
            reader.readNext();
        if (reader.hasError())
            state.SkipWithError("the generated reply is not well-formed");
        // Keeps the token loop from being optimised away.
        benchmark::DoNotOptimize(reader.tokenType());
    }
    setBytes(state, text);
}

// A new Trindle for each iteration, so no parser state carries from one pass to the next. An
// invalid QVariant is taken as a refused reply.
void trindleParse(benchmark::State& state, const QString& text) {
    for (auto _ : state) {
        Trindle trindle;
        const QVariant tree = trindle.parse(text);
        if (!tree.isValid())
            state.SkipWithError("Trindle refused the generated reply");
        benchmark::DoNotOptimize(tree.constData());
    }
    setBytes(state, text);
}

// The isJSON flag must match the format the reply was generated with, so each run times the
// conversion path it is named for.
void liveConversion(benchmark::State& state, const QString& text, bool json) {
    for (auto _ : state) {
        const QVariantMap result =
            VcaRuleConversion::convertLiveReply(text, QStringLiteral("relay/1"));
        if (result.value(QStringLiteral("isJSON")).toBool() != json)
            state.SkipWithError("the reply took the wrong conversion");
        benchmark::DoNotOptimize(result.constBegin());
    }
    setBytes(state, text);
}

// Each rule's text parsed and all written once, rated per byte of the whole reply.
void qtJsonAlone(benchmark::State& state, const QString& text, int rules) {
    // The rule texts are generated and encoded before the timed loop, so only parsing, inserting
    // and writing are measured.
    QList<QByteArray> ruleTexts;
    for (int i = 0; i < rules; ++i)
        ruleTexts.append(ruleJson(i).toUtf8());
    for (auto _ : state) {
        QJsonObject all;
        for (int i = 0; i < rules; ++i)
            all.insert(QString::number(i), QJsonDocument::fromJson(ruleTexts.at(i)).object());
        benchmark::DoNotOptimize(QJsonDocument(all).toJson(QJsonDocument::Compact));
    }
    // Rated against the whole reply, not the rule texts alone, so the rate lines up with
    // xml/convert for the same label.
    setBytes(state, text);
}

// Names are "xml/<what>/<reply>": the summary pairs each with "xml/bare/<reply>".
void registerReply(const std::string& label, const QString& text, bool live, bool json) {
    // Every reply gets a bare and a parse run. Only live replies also get a convert run, since
    // convertLiveReply is the conversion being timed.
    benchmark::RegisterBenchmark(("xml/bare/" + label).c_str(), bareReader, text);
    benchmark::RegisterBenchmark(("xml/parse/" + label).c_str(), trindleParse, text);
    if (live)
        benchmark::RegisterBenchmark(("xml/convert/" + label).c_str(), liveConversion, text, json);
}

// The map is rebuilt on every call. BM_BuildParams times that alone, and the same cost is inside
// every BM_Request iteration.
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

// range(0) indexes cameraCommands(), and DenseRange below registers one run per command from 0 to
// size - 1.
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
    // No event loop runs between Request and the check below, so every answer must arrive inside
    // Request for the count to match the iterations.
    for (auto _ : state)
        plugin.Request(command, requestParams(), sender, callback);
    if (answers != state.iterations())
        state.SkipWithError("an answer went missing");
    // The label names the command, since the run name shows only its index.
    state.SetLabel(command.toStdString());
}
BENCHMARK(BM_Request)->DenseRange(0, int(cameraCommands().size()) - 1);

// Shared by the record-building and emitting benchmarks, so both carry the same payload.
const QVariant EVENT_PAYLOAD = QVariantMap{{VCA_KEY_CAM_ID, "cam-1"},
                                           {VCA_KEY_RELAY_PATH, VCA_PLUGIN_ID},
                                           {VCA_KEY_IS_JSON, true},
                                           {VCA_KEY_RULES, R"({"Line":{"l1":{"x":1}}})"}};

QStringList subscriberIds(int count) {
    QStringList ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids.append(QStringLiteral("client-%1").arg(i));
    return ids;
}

// Fills one event record per subscriber id by hand, with no list and no delivery. Items processed
// are iterations × subscribers, as in BM_EmitToAll, so both report a rate per record.
void BM_BuildRecords(benchmark::State& state) {
    const QStringList ids = subscriberIds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const QString& id : ids) {
            PluginObjBase_EventSignalInfo record;
            record.timestamp = QDateTime::currentMSecsSinceEpoch();
            record.eventName = EVENT_LIVE_VCA_RULE_CHANGED;
            record.eventData = EVENT_PAYLOAD;
            record.sourcePluginId = PLUGIN_ID;
            record.subscriberId = id;
            benchmark::DoNotOptimize(&record);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildRecords)->Arg(1)->Arg(100)->Arg(10000);

// The emitter only counts. The total must equal iterations × subscribers, or a delivery was lost.
void BM_EmitToAll(benchmark::State& state) {
    SubscriberList subscribers;
    for (const QString& id : subscriberIds(static_cast<int>(state.range(0))))
        subscribers.subscribe(id);
    qint64 delivered = 0;
    subscribers.setEmitter([&delivered](PluginObjBase_EventInfoBase* record) {
        benchmark::DoNotOptimize(record);
        ++delivered;
    });
    for (auto _ : state)
        subscribers.emitToAll(EVENT_PAYLOAD, EVENT_LIVE_VCA_RULE_CHANGED, PLUGIN_ID);
    if (delivered != state.iterations() * state.range(0))
        state.SkipWithError("a delivery went missing");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmitToAll)->Arg(1)->Arg(100)->Arg(10000);

// Each iteration counts one client request from start to end: it is created for a known command,
// answered with code "0", and its route is counted with status 200.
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

// The XML benchmarks are registered here because they take generated replies. Those are built
// before Initialize, so generating them is never timed. Each size gets a JSON and an XML live
// reply, and only the JSON reply gets the qtjson run.
int main(int argc, char** argv) {
    for (const int rules : {10, 100, 1000}) {
        const std::string label = "live-json-" + std::to_string(rules);
        const QString reply = liveReply(rules, true);
        registerReply(label, reply, true, true);
        benchmark::RegisterBenchmark(("xml/qtjson/" + label).c_str(), qtJsonAlone, reply, rules);
        registerReply("live-xml-" + std::to_string(rules), liveReply(rules, false), true, false);
    }
    // The recording reply gets only bare and parse runs, because it is registered with live set to
    // false.
    registerReply("recording-100", recordingReply(100), false, false);

    benchmark::Initialize(&argc, argv);
    // Exits with 1 if an argument is left that Google Benchmark did not recognise.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
