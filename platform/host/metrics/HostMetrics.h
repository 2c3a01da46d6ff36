#pragma once

#include "CameraCollector.h"
#include "ProcessCollector.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
} // namespace prometheus

// What quenvar-host serve reports on GET /metrics, in Prometheus' text format: its clients'
// requests, the event streams, the front's answers and the build, beside the camera requests
// (CameraCollector) and the process (ProcessCollector). No label takes a value from outside a
// set known here: a command label the given commands or "other", a code label the plugin's "0"
// and "-1", "other" or "none" (nothing answered), a route label whatever the front's route table
// passes, a status the front's own. Counting is safe on any thread and costs no allocation once a
// route and status have been counted the first time.
class HostMetrics {
public:
    enum class StreamEnd { Client, Stopping };

    static const char CONTENT_TYPE[];

    // commands: the values of the command label besides "other", the catalogues' commands.
    explicit HostMetrics(const QStringList& commands);
    ~HostMetrics();
    HostMetrics(const HostMetrics&) = delete;
    HostMetrics& operator=(const HostMetrics&) = delete;

    // One client request, counted in flight from its sending to the plugin to its answer; one
    // that ends without an answer counts as unanswered (code "none") when it is destroyed.
    class ClientRequest {
    public:
        ClientRequest(HostMetrics& metrics, const QString& command);
        ~ClientRequest();
        ClientRequest(const ClientRequest&) = delete;
        ClientRequest& operator=(const ClientRequest&) = delete;

        void answered(const QString& code);

    private:
        void end(size_t code);

        HostMetrics& metrics;
        const size_t command;
        const std::chrono::steady_clock::time_point started;
        bool ended = false;
    };

    void answered(const QByteArray& route, unsigned status);
    void streamOpened();
    void eventDelivered();
    void streamEnded(StreamEnd end);

    // Every figure as of now.
    QByteArray text() const;

private:
    static constexpr size_t CODES = 4; // "0", "-1", "other", "none"

    std::shared_ptr<prometheus::Registry> registry;
    CameraCollector camera;
    ProcessCollector process;
    QHash<QString, size_t> commandIndex; // "other" is commands.size()
    std::vector<std::array<prometheus::Counter*, CODES>> requests;
    std::vector<prometheus::Histogram*> durations;
    prometheus::Gauge* inFlight;
    prometheus::Gauge* streamsOpen;
    prometheus::Counter* delivered;
    std::array<prometheus::Counter*, 2> streamsEnded;
    prometheus::Family<prometheus::Counter>* answers;
    mutable std::mutex answersMutex;
    QHash<QPair<QByteArray, unsigned>, prometheus::Counter*> answerCounters;
};
