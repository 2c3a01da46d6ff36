#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// How the logging library writes its lines, shared with the logging client, which writes the same
// way to standard error when it cannot load the library: the level read from KALBLOG_LEVEL and
// the form "2026-12-06 11:12:13.456 [Module] L2 src/File:42 message". No Qt: the library has none.
class KalbLogOutput {
public:
    // Failures; also the level of the reports about the logging itself.
    static const int FAILURE_LEVEL = 2;
    static const int DEFAULT_LEVEL = FAILURE_LEVEL;

    // Messages of a level up to KALBLOG_LEVEL are printed. DEFAULT_LEVEL when it is unset or empty,
    // and when it is not a number, which *problem then says.
    static int levelFromEnvironment(std::string* problem);
    static std::string message(const char* format, va_list args);
    static std::string line(const std::string& module, unsigned level, const char* sourceFile,
                            int sourceLine, const std::string& message);
    // One write per line, so that lines of several threads do not mix.
    static void write(FILE* out, const std::string& line);
};
