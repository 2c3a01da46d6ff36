#include "CameraCollector.h"

#include "WendrelStatistics.h"

#include <limits>
#include <prometheus/metric_family.h>

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

ClientMetric valued(MetricType type, double value, std::vector<ClientMetric::Label> labels = {}) {
    ClientMetric metric;
    metric.label = std::move(labels);
    if (type == MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    return metric;
}

} // namespace

std::vector<MetricFamily> CameraCollector::Collect() const {
    const WendrelStatistics statistics = WendrelStatistics::snapshot();

    MetricFamily requests{"quenvar_camera_requests_total",
                          "Camera HTTP requests by how they ended.",
                          MetricType::Counter,
                          {}};
    for (int outcome = 0; outcome < WendrelStatistics::OutcomeCount; ++outcome)
        requests.metric.push_back(valued(
            MetricType::Counter, static_cast<double>(statistics.requests[outcome]),
            {{"outcome",
              WendrelStatistics::outcomeName(static_cast<WendrelStatistics::Outcome>(outcome))}}));

    MetricFamily durations{"quenvar_camera_request_duration_seconds",
                           "How long camera HTTP requests took.",
                           MetricType::Histogram,
                           {}};
    ClientMetric histogram;
    quint64 cumulative = 0;
    for (size_t bucket = 0; bucket < statistics.durations.size(); ++bucket) {
        cumulative += statistics.durations[bucket];
        histogram.histogram.bucket.push_back(
            {cumulative, bucket < WendrelStatistics::DURATION_BOUNDS.size()
                             ? WendrelStatistics::DURATION_BOUNDS[bucket]
                             : std::numeric_limits<double>::infinity()});
    }
    histogram.histogram.sample_count = cumulative;
    histogram.histogram.sample_sum = statistics.durationSeconds;
    durations.metric.push_back(histogram);

    MetricFamily open{"quenvar_camera_connections",
                      "Camera connections open, idle or busy.",
                      MetricType::Gauge,
                      {}};
    open.metric.push_back(valued(MetricType::Gauge, static_cast<double>(statistics.connectionsIdle),
                                 {{"state", "idle"}}));
    open.metric.push_back(valued(MetricType::Gauge, static_cast<double>(statistics.connectionsBusy),
                                 {{"state", "busy"}}));

    MetricFamily opened{
        "quenvar_camera_connections_opened_total",
        "Camera connections opened since the process started.",
        MetricType::Counter,
        {valued(MetricType::Counter, static_cast<double>(statistics.connectionsOpened))}};
    return {requests, durations, open, opened};
}
