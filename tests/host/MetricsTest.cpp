// GET /metrics of the front in this process: each figure moves when what it counts happens, the
// text passes promtool, and a real Prometheus scrapes it with the token from a file.
#include "EventLoopWait.h"
#include "PluginHost.h"
#include "QuenvarVersion.h"
#include "ServedHost.h"
#include "ToolRun.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace {

// The value of series in the exposition text; NaN when it has none.
double sample(const QByteArray& text, const QByteArray& series) {
    // Only a line that starts with the series and then a space matches, so labels must be written
    // in the order the exposition text uses; a longer series sharing the prefix does not match.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    // NaN, not 0, lets a caller tell a series that is absent from one that reads zero.
    return std::nan("");
}

QByteArray stopCamera(quint16 port) {
    return ServedHost::request("stopPTZMovement",
                               QVariantMap{{"host", "127.0.0.1"}, {"port", port}});
}

class MetricsTest : public ::testing::Test {
protected:
    // The VCA folder is a fresh temporary directory for each test, and a front that fails to serve
    // stops the test at once.
    void SetUp() override {
        settings.vcaDir = vca.path();
        ASSERT_TRUE(serve.serve(settings));
    }

    QByteArray metrics() const { return serve.get("/metrics").body; }

    // Members are destroyed in reverse order, so the server goes before the folder it was given.
    QTemporaryDir vca;
    ServedHost::InProcess settings;
    ServedHost serve;
};

// The rows run one after another on one front.
TEST_F(MetricsTest, EachFigureMovesWhenWhatItCountsHappens) {
    // Nothing listens on this port, so connecting to it is refused.
    const quint16 refusing = ListeningProcess::freePort();
    QTcpServer silent; // accepts, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // These live outside the rows so that a later row can release what an earlier row opened.
    std::unique_ptr<Connection> waiting;
    std::unique_ptr<EventStream> stream;
    const auto post = [this](const QByteArray& body) { serve.post({body}); };
    const auto health = [this](const QByteArray& host) {
        serve.exchange(ServedHost::message("GET /healthz HTTP/1.1", {host}));
    };

    // Each row names a step, the action that performs it, and how much each series must change;
    // negative numbers are for gauges that fall.
    const struct {
        const char* name;
        std::function<void()> action;
        std::map<QByteArray, int> moves;
    } rows[] = {
        {"a command answered",
         [&] { post(ServedHost::request("retrieveVcaRawRuleInfo", "cam9")); },
         {{R"(quenvar_client_requests_total{code="-1",command="retrieveVcaRawRuleInfo"})", 1},
          {R"(quenvar_client_request_duration_seconds_count{command="retrieveVcaRawRuleInfo"})", 1},
          {R"(quenvar_http_responses_total{route="/api/request",status="200"})", 1}}},
        {"a command no catalogue lists, which reaches no plugin",
         [&] { post(ServedHost::request("noSuchCommand", {})); },
         {{R"(quenvar_http_responses_total{route="/api/request",status="404"})", 1}}},
        {"a camera that refuses",
         [&] { post(stopCamera(refusing)); },
         {{R"(quenvar_client_requests_total{code="-1",command="stopPTZMovement"})", 1},
          {R"(quenvar_camera_requests_total{outcome="connection_refused"})", 1},
          {"quenvar_camera_request_duration_seconds_count", 1}}},
        {"a camera that does not answer",
         [&] {
             // Holding the connection keeps the request in flight, because the silent server never
             // answers.
             waiting = std::make_unique<Connection>(serve,
                                                    serve.posting(stopCamera(silent.serverPort())));
         },
         {{"quenvar_client_requests_in_flight", 1},
          {R"(quenvar_camera_connections{state="busy"})", 1},
          {"quenvar_camera_connections_opened_total", 1}}},
        {"its client leaves before the answer",
         [&] { waiting.reset(); },
         {{"quenvar_client_requests_in_flight", -1},
          {R"(quenvar_client_requests_total{code="none",command="stopPTZMovement"})", 1}}},
        {"a stream opens",
         [&] { stream = std::make_unique<EventStream>(serve, "S"); },
         {{"quenvar_event_streams_open", 1},
          {R"(quenvar_http_responses_total{route="/api/events",status="200"})", 1}}},
        {"an event",
         [&] {
             // Delivering before the stream has subscribed could leave the event uncounted, so the
             // row waits for the subscription line first.
             ASSERT_TRUE(stream->waitFor(": subscribed"));
             PluginObjBase_EventSignalInfo record;
             // The record is addressed to the stream opened in the previous row under the same id.
             record.subscriberId = "S";
             serve.host().events().deliver(&record);
         },
         {{"quenvar_events_delivered_total", 1}}},
        {"the stream's client goes",
         [&] { stream.reset(); },
         {{"quenvar_event_streams_open", -1},
          {R"(quenvar_event_streams_ended_total{reason="client"})", 1}}},
        {"no such path",
         [&] { serve.get("/nothing"); },
         {{R"(quenvar_http_responses_total{route="other",status="404"})", 1}}},
        {"health, without the token",
         [&] { health(serve.hostField()); },
         {{R"(quenvar_http_responses_total{route="/healthz",status="200"})", 1}}},
        {"health, another name",
         [&] { health("Host: attacker.example:" + QByteArray::number(serve.port())); },
         {{R"(quenvar_http_responses_total{route="/healthz",status="403"})", 1}}},
    };
    // Rows share one front, so each reads its own before snapshot and judges only the change its
    // action made.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray before = metrics();
        row.action();
        QStringList moved;
        QStringList expected;
        for (const auto& [series, by] : row.moves)
            expected << series + " " + QString::number(by);
        // Figures can move after the action returns, so metrics are read again until every change
        // matches; the result is ignored here because the check below reports it.
        runEventLoopUntil([&] {
            const QByteArray after = metrics();
            moved.clear();
            for (const auto& [series, by] : row.moves) {
                // A series counted for the first time appears from nothing.
                const double was = std::isnan(sample(before, series)) ? 0 : sample(before, series);
                moved << series + " " + QString::number(sample(after, series) - was);
            }
            return moved == expected;
        });
        // Comparing joined text shows every series with its change when a row fails, not just the
        // first mismatch.
        EXPECT_EQ(moved.join('\n').toStdString(), expected.join('\n').toStdString());
    }

    const QByteArray text = metrics();
    // The version is split at "+g": for "1.2.0+gabc1", the part before gives version 1.2.0 and the
    // part after the two characters gives commit abc1.
    const QByteArray version = QUENVAR_VERSION;
    EXPECT_TRUE(text.contains(R"(quenvar_build_info{commit=")" +
                              version.mid(version.indexOf("+g") + 2) + R"(",version=")" +
                              version.left(version.indexOf("+g")) + "\"} 1"))
        << text.constData();
    // The process figures only need plausible values: some open descriptors, over 1 MiB resident,
    // and a start time within an hour of now.
    EXPECT_GT(sample(text, "process_open_fds"), 0);
    EXPECT_GT(sample(text, "process_resident_memory_bytes"), 1 << 20);
    EXPECT_NEAR(sample(text, "process_start_time_seconds"),
                static_cast<double>(QDateTime::currentSecsSinceEpoch()), 3600);
    // promtool is handed the exposition text; a zero exit with no output means it found nothing to
    // warn about.
    const ToolRun lint = ToolRun::of("promtool", {"check", "metrics"},
                                     QProcessEnvironment::systemEnvironment(), text);
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ((lint.output + lint.errors).toStdString(), "");
}

// Reading the token from a file, as a deployment would.
TEST_F(MetricsTest, PrometheusScrapesItWithTheTokenFile) {
    // The token goes into a file that Prometheus reads through credentials_file.
    QTemporaryDir folder;
    QFile token(folder.filePath("token"));
    QFile config(folder.filePath("prometheus.yml"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly) && token.write(ServedHost::TOKEN) > 0);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The 100 ms interval and timeout let the polls below see new scrapes quickly.
    config.write(QStringLiteral("scrape_configs:\n"
                                "  - job_name: quenvar\n"
                                "    scrape_interval: 100ms\n"
                                "    scrape_timeout: 100ms\n"
                                "    authorization: {credentials_file: '%1'}\n"
                                "    static_configs: [{targets: ['127.0.0.1:%2']}]\n")
                     .arg(token.fileName())
                     .arg(serve.port())
                     .toUtf8());
    // Closing flushes both files before Prometheus reads them.
    token.close();
    config.close();
    // Prometheus needs its own free port for its query API.
    const QString address = "127.0.0.1:" + QString::number(ListeningProcess::freePort());
    QProcess prometheus;
    // Its log goes to the temporary folder and is removed with it.
    prometheus.setStandardErrorFile(folder.filePath("prometheus.log"));
    prometheus.start("prometheus", {"--config.file=" + config.fileName(),
                                    "--storage.tsdb.path=" + folder.filePath("data"),
                                    "--web.listen-address=" + address, "--log.level=warn"});
    ASSERT_TRUE(prometheus.waitForStarted()) << "install prometheus (./run.sh test does)";
    // Runs an instant query through curl and returns the first result's value as text, which is
    // empty when the query has no result.
    const auto query = [&address](const char* promql) {
        const QJsonDocument answer = QJsonDocument::fromJson(
            ToolRun::of("curl", {"-sG", "http://" + address + "/api/v1/query", "--data-urlencode",
                                 QString("query=") + promql})
                .output.toUtf8());
        return answer["data"]["result"][0]["value"][1].toString();
    };
    const char* const counter =
        R"(quenvar_client_requests_total{command="retrieveVcaRawRuleInfo",code="-1"})";
    // up reaches 1 only once a scrape with the token from the file succeeds.
    EXPECT_TRUE(runEventLoopUntil([&] { return query(R"(up{job="quenvar"})") == "1"; }))
        << qPrintable(query(R"(up{job="quenvar"})"));
    // Seeing the counter at 0 first proves that the 1 below comes from this test's command and not
    // from an earlier scrape.
    ASSERT_TRUE(runEventLoopUntil([&] { return query(counter) == "0"; }));
    serve.post({ServedHost::request("retrieveVcaRawRuleInfo", "cam9")});
    EXPECT_TRUE(runEventLoopUntil([&] { return query(counter) == "1"; }))
        << qPrintable(query(counter));
    // Terminating and waiting keeps Prometheus from outliving the test and its folder.
    prometheus.terminate();
    prometheus.waitForFinished();
}

} // namespace
