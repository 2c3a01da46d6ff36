#include "HostMetrics.h"

#include "QuenvarVersion.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace {

// Seconds, up to the front's wait for an answer.
const prometheus::Histogram::BucketBoundaries DURATION_BOUNDS{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                              0.5,   1,    2.5,   5,    10,  30};

const char* const CODE_LABELS[] = {"0", "-1", "other", "none"};

// QUENVAR_VERSION is VERSION+gCOMMIT when built from git.
std::pair<std::string, std::string> versionAndCommit() {
    const std::string text = QUENVAR_VERSION;
    const size_t plus = text.find("+g");
    return plus == std::string::npos ? std::make_pair(text, std::string())
                                     : std::make_pair(text.substr(0, plus), text.substr(plus + 2));
}

} // namespace

const char HostMetrics::CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

HostMetrics::HostMetrics(const QStringList& commands)
    : registry(std::make_shared<prometheus::Registry>()) {
    auto& requestFamily = prometheus::BuildCounter()
                              .Name("quenvar_client_requests_total")
                              .Help("Client requests to the plugin by command and result code.")
                              .Register(*registry);
    auto& durationFamily = prometheus::BuildHistogram()
                               .Name("quenvar_client_request_duration_seconds")
                               .Help("How long client requests took to be answered.")
                               .Register(*registry);
    const QStringList labels = commands + QStringList{QStringLiteral("other")};
    for (const QString& command : labels) {
        commandIndex.insert(command, requests.size());
        requests.emplace_back();
        for (size_t code = 0; code < CODES; ++code)
            requests.back()[code] = &requestFamily.Add(
                {{"command", command.toStdString()}, {"code", CODE_LABELS[code]}});
        durations.push_back(
            &durationFamily.Add({{"command", command.toStdString()}}, DURATION_BOUNDS));
    }
    inFlight = &prometheus::BuildGauge()
                    .Name("quenvar_client_requests_in_flight")
                    .Help("Client requests waiting for the plugin's answer.")
                    .Register(*registry)
                    .Add({});
    streamsOpen = &prometheus::BuildGauge()
                       .Name("quenvar_event_streams_open")
                       .Help("Event streams open.")
                       .Register(*registry)
                       .Add({});
    delivered = &prometheus::BuildCounter()
                     .Name("quenvar_events_delivered_total")
                     .Help("Events written to event streams.")
                     .Register(*registry)
                     .Add({});
    auto& endedFamily = prometheus::BuildCounter()
                            .Name("quenvar_event_streams_ended_total")
                            .Help("Event streams ended, by why: the client went away (or stopped "
                                  "reading), or the server stopped.")
                            .Register(*registry);
    streamsEnded = {&endedFamily.Add({{"reason", "client"}}),
                    &endedFamily.Add({{"reason", "stopping"}})};
    answers = &prometheus::BuildCounter()
                   .Name("quenvar_http_responses_total")
                   .Help("Answers of the HTTP front by route and status.")
                   .Register(*registry);
    const auto [version, commit] = versionAndCommit();
    prometheus::BuildGauge()
        .Name("quenvar_build_info")
        .Help("The build's version and commit; always 1.")
        .Register(*registry)
        .Add({{"version", version}, {"commit", commit}})
        .Set(1);
}

HostMetrics::~HostMetrics() = default;

HostMetrics::ClientRequest::ClientRequest(HostMetrics& metrics, const QString& command)
    : metrics(metrics)
    , command(metrics.commandIndex.value(command, metrics.requests.size() - 1))
    , started(std::chrono::steady_clock::now()) {
    metrics.inFlight->Increment();
}

HostMetrics::ClientRequest::~ClientRequest() {
    if (!ended)
        end(CODES - 1);
}

void HostMetrics::ClientRequest::answered(const QString& code) {
    end(code == QLatin1String(CODE_LABELS[0]) ? 0 : code == QLatin1String(CODE_LABELS[1]) ? 1 : 2);
}

void HostMetrics::ClientRequest::end(size_t code) {
    ended = true;
    metrics.inFlight->Decrement();
    metrics.requests[command][code]->Increment();
    metrics.durations[command]->Observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

void HostMetrics::answered(const QByteArray& route, unsigned status) {
    std::lock_guard<std::mutex> lock(answersMutex);
    prometheus::Counter*& counter = answerCounters[qMakePair(route, status)];
    if (!counter)
        counter =
            &answers->Add({{"route", route.toStdString()}, {"status", std::to_string(status)}});
    counter->Increment();
}

void HostMetrics::streamOpened() {
    streamsOpen->Increment();
}

void HostMetrics::eventDelivered() {
    delivered->Increment();
}

void HostMetrics::streamEnded(StreamEnd end) {
    streamsOpen->Decrement();
    streamsEnded[end == StreamEnd::Client ? 0 : 1]->Increment();
}

QByteArray HostMetrics::text() const {
    std::vector<prometheus::MetricFamily> families = registry->Collect();
    for (const std::vector<prometheus::MetricFamily>& more : {camera.Collect(), process.Collect()})
        families.insert(families.end(), more.begin(), more.end());
    return QByteArray::fromStdString(prometheus::TextSerializer().Serialize(families));
}
