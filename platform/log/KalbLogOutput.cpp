/*
 * Formats and writes the log lines: the level comes from KALBLOG_LEVEL, printf-style arguments are
 * expanded into a string, and each line gets the local time to the millisecond, module, level and
 * source position, then goes out in one write followed by a flush.
 */
#include "KalbLogOutput.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The milliseconds are the remainder of the epoch count; 1234567 ms gives 567.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char withMillis[40];
    // strftime returns 0 when its text does not fit, so "%.*s" with that length prints only what
    // it wrote.
    std::snprintf(withMillis, sizeof withMillis, "%.*s.%03d", static_cast<int>(length), text,
                  static_cast<int>(millis));
    return withMillis;
}

} // namespace

int KalbLogOutput::levelFromEnvironment(std::string* problem) {
    const char* text = std::getenv("KALBLOG_LEVEL");
    if (!text || !*text)
        return DEFAULT_LEVEL;
    char* end = nullptr;
    // Cleared first so that a range error from strtol can be told apart; "12x" fails the end check
    // and gives DEFAULT_LEVEL.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX)
        return static_cast<int>(value);
    *problem = "KALBLOG_LEVEL \"" + std::string(text) + "\" is not a number; the level is " +
               std::to_string(DEFAULT_LEVEL);
    return DEFAULT_LEVEL;
}

std::string KalbLogOutput::message(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy, since measuring uses up args; a formatting error gives a negative size
    // and an empty message.
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string KalbLogOutput::line(const std::string& module, unsigned level, const char* sourceFile,
                                int sourceLine, const std::string& message) {
    return timestamp() + " [" + module + "] L" + std::to_string(level) + " " +
           (sourceFile ? sourceFile : "?") + ":" + std::to_string(sourceLine) + " " + message +
           "\n";
}

void KalbLogOutput::write(FILE* out, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}
