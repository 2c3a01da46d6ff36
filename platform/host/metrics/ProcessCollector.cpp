#include "ProcessCollector.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>

#include <prometheus/metric_family.h>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily family(const char* name, const char* help, MetricType type, double value) {
    MetricFamily result{name, help, type, {prometheus::ClientMetric{}}};
    if (type == MetricType::Counter)
        result.metric.front().counter.value = value;
    else
        result.metric.front().gauge.value = value;
    return result;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // /proc files tell no size: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::vector<MetricFamily> ProcessCollector::Collect() const {
#ifdef __linux__
    // The fields after the command name, which may hold blanks and parentheses itself: state is
    // the first, utime the 12th, stime the 13th, starttime the 20th, vsize the 21st, rss the 22nd.
    const QByteArray stat = readFile(QStringLiteral("/proc/self/stat"));
    const QByteArrayList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // The boot time: "btime SECONDS" in /proc/stat.
    const QByteArray system = readFile(QStringLiteral("/proc/stat"));
    const qsizetype btime = system.indexOf("\nbtime ");
    if (fields.size() < 22 || btime < 0)
        return {};
    const qsizetype boot = btime + 7;
    const double bootTime = system.mid(boot, system.indexOf('\n', boot) - boot).toDouble();
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    const auto openFiles = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System).size();

    return {
        family("process_cpu_seconds_total", "User and system CPU time spent in seconds.",
               MetricType::Counter, (fields[11].toDouble() + fields[12].toDouble()) / ticks),
        family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
               fields[21].toDouble() * pageSize),
        family("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
               fields[20].toDouble()),
        family("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
               static_cast<double>(openFiles)),
        family("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
               static_cast<double>(files.rlim_cur)),
        family("process_start_time_seconds",
               "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
               bootTime + fields[19].toDouble() / ticks),
    };
#else
    return {};
#endif
}
