#pragma once

#include <prometheus/collectable.h>

// The process's own figures under the names every Prometheus client uses: CPU time, resident
// and virtual memory, open and allowed descriptors, start time. Read from /proc at each scrape;
// nothing on systems without it.
class ProcessCollector : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};
