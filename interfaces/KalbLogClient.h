// Loads the logging library at run time for the module it is linked into and prints through its
// trace object. The library is looked up beside the module first, then on the module's and the
// system's search path, never in the working directory, so a file planted there cannot be loaded
// into the process. Without it (or its entry, or a trace-object word), the client says so once per
// process on standard error and prints there itself, in the library's form, up to KALBLOG_LEVEL.
// Each module that logs holds one client, under its own module name.
#pragma once

#include <cstdarg>
#include <string>

#if defined(QT_CORE_LIB)
#include <QString>
#endif

struct KalbTraceObject;

class KalbLogClient {
public:
    enum Level { Failure = 2, Trace = 5 };

    // Registers moduleName with the library; it stays loaded until this object is destroyed.
    explicit KalbLogClient(const char* moduleName);
    ~KalbLogClient();

    KalbLogClient(const KalbLogClient&) = delete;
    KalbLogClient& operator=(const KalbLogClient&) = delete;

    // printf-style format; sourceFile (from the repository's top) and line go to the filter.
    void print(int level, const char* sourceFile, int line, const char* format, ...) const
#if defined(__GNUC__)
        __attribute__((format(printf, 5, 6)))
#endif
        ;
    void vprint(int level, const char* sourceFile, int line, const char* format,
                va_list args) const;
#if defined(QT_CORE_LIB)
    // A whole message. What came from a peer goes into it through LogText.
    void print(int level, const char* sourceFile, int line, const QString& message) const {
        print(level, sourceFile, line, "%s", message.toLocal8Bit().constData());
    }
#endif

private:
    std::string moduleName;
    int fallbackLevel = -1; // without the library: the highest level printed to standard error
    void* handle = nullptr;
    KalbTraceObject* traceObject = nullptr;
    unsigned moduleId = 0;
};
