// The logging library: one trace object for the process, filtered by KALBLOG_LEVEL (messages of
// level <= N are printed; default 2) and written to KALBLOG_FILE (appended) or standard error, in
// the form KalbLogOutput gives; with a file, KALBLOG_STDERR_LEVEL=N copies messages of level <= N
// to standard error as well. A setting it cannot use is reported once on standard error.
#include "KalbLog.h"
#include "KalbLogOutput.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#define KALBLOG_API extern "C" __declspec(dllexport)
#else
#define KALBLOG_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

const char OWN_MODULE[] = "KalbLogUtl";

void reportSetting(int sourceLine, const std::string& problem) {
    KalbLogOutput::write(stderr, KalbLogOutput::line(OWN_MODULE, KalbLogOutput::FAILURE_LEVEL,
                                                     __FILE__, sourceLine, problem));
}

// For a program that owns its process and must show its failures whatever KALBLOG_FILE says:
// the highest level also copied to standard error, -1 for none.
int stderrCopyLevel() {
    const char* text = std::getenv("KALBLOG_STDERR_LEVEL");
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && value >= -1 && value <= INT_MAX)
        return static_cast<int>(value);
    reportSetting(__LINE__, "KALBLOG_STDERR_LEVEL \"" + std::string(text) +
                                "\" is not a level; nothing is copied to standard error");
    return -1;
}

struct Logger {
    std::mutex mutex;
    std::vector<std::string> modules{"-"}; // id 0 is the unregistered module
    int maxLevel = KalbLogOutput::DEFAULT_LEVEL;
    FILE* out = stderr;
    bool ownsOut = false;
    int copyLevel = -1; // messages of a level up to this also go to standard error

    Logger() {
        std::string problem;
        maxLevel = KalbLogOutput::levelFromEnvironment(&problem);
        if (!problem.empty())
            reportSetting(__LINE__, problem);
        const char* path = std::getenv("KALBLOG_FILE");
        if (path && *path) {
            if (FILE* file = std::fopen(path, "a")) {
                out = file;
                ownsOut = true;
                copyLevel = stderrCopyLevel();
            } else {
                reportSetting(__LINE__, "KALBLOG_FILE \"" + std::string(path) +
                                            "\" cannot be opened: " + std::strerror(errno) +
                                            "; logging to standard error");
            }
        }
    }

    ~Logger() {
        if (ownsOut)
            std::fclose(out);
    }
};

Logger& logger() {
    static Logger instance;
    return instance;
}

// Filter and Print come in pairs on one thread: Filter records where the message comes from.
struct PendingMessage {
    unsigned code = 0;
    const char* sourceFile = nullptr;
    int line = 0;
};
thread_local PendingMessage pending;

int registerModule(void* context, int, const char* name, unsigned* moduleId) {
    auto* log = static_cast<Logger*>(context);
    if (!log || !name || !moduleId)
        return -1;
    std::lock_guard<std::mutex> lock(log->mutex);
    for (size_t i = 1; i < log->modules.size(); ++i) {
        if (log->modules[i] == name) {
            *moduleId = static_cast<unsigned>(i);
            return 0;
        }
    }
    log->modules.emplace_back(name);
    *moduleId = static_cast<unsigned>(log->modules.size() - 1);
    return 0;
}

int filter(void* context, unsigned code, int, const char* sourceFile, int line) {
    auto* log = static_cast<Logger*>(context);
    if (!log || static_cast<int>(code & 0xffu) > log->maxLevel)
        return 1;
    pending = PendingMessage{code, sourceFile, line};
    return 0;
}

void print(void* context, const char* format, va_list args) {
    auto* log = static_cast<Logger*>(context);
    if (!log || !format)
        return;
    const std::string message = KalbLogOutput::message(format, args);

    const PendingMessage from = pending;
    pending = PendingMessage{};
    const unsigned moduleId = from.code >> 8;
    std::lock_guard<std::mutex> lock(log->mutex);
    const std::string& module =
        moduleId < log->modules.size() ? log->modules[moduleId] : log->modules[0];
    const unsigned level = from.code & 0xffu;
    const std::string line =
        KalbLogOutput::line(module, level, from.sourceFile, from.line, message);
    KalbLogOutput::write(log->out, line);
    if (static_cast<int>(level) <= log->copyLevel)
        KalbLogOutput::write(stderr, line);
}

KalbTraceObject makeTraceObject() {
    KalbTraceObject object{};
    object.context = &logger();
    object.RegisterModule = &registerModule;
    object.Filter = &filter;
    object.Print = &print;
    return object;
}

} // namespace

KALBLOG_API int LogTrace_GetGlobalObject(int, KalbTraceObject** traceObject) {
    static KalbTraceObject object = makeTraceObject();
    if (!traceObject)
        return -1;
    *traceObject = &object;
    return 0;
}
