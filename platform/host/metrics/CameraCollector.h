#pragma once

#include <prometheus/collectable.h>

// The camera requests and connections of every Wendrel of the process, as the HTTP client
// counts them (WendrelStatistics), read at each scrape.
class CameraCollector : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};
