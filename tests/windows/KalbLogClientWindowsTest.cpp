// Runs the logging client's Windows code for real: each case lays out a module with or without the
// logging library beside it and in the working folder, loads it, has it log and unloads it. Prints
// one line per case; exits with 1 when a check failed. Usage: KalbLogClientWindowsTest.exe (the
// DLLs in ..\dll).
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

const wchar_t LIBRARY[] = L"KalbLogUtl.dll";
const wchar_t DEPENDENCY[] = L"LogDependency.dll";
const wchar_t MODULE[] = L"LogModule.dll";
const std::string EARLIER_LINE = "earlier line\r\n";

enum Place { Nowhere = 0, Module = 1, Working = 2, Both = Module | Working };

const wchar_t PLAIN[] = L"module";
const wchar_t WIDE[] = L"m\u00f3dulo-\u65e5\u5fd7"; // outside the ANSI code page

struct Case {
    const char* name;
    Place library;     // in the module's folder, the working folder, both or neither
    Place dependency;  // a DLL the library needs; Nowhere: a library build that needs none
    bool loaded;       // the library beside the module is loaded
    const char* level; // KALBLOG_LEVEL; nullptr: unset
    bool toFile;       // KALBLOG_FILE set; otherwise the lines go to standard error
    const wchar_t* moduleFolder;
    std::vector<int> printed; // levels of the lines expected, in order
};

const Case CASES[] = {
    {"BesideModulePreferredOverWorkingFolder", Both, Nowhere, true, nullptr, true, PLAIN, {2}},
    // Without the library, the lines go to standard error after one line that says so.
    {"OnlyInWorkingFolderIsNotLoaded", Working, Nowhere, false, "5", true, PLAIN, {2, 5}},
    {"LevelOnePrintsNothing", Module, Nowhere, true, "1", true, PLAIN, {}},
    {"StandardErrorWithoutFile", Module, Nowhere, true, "2", false, PLAIN, {2}},
    {"ModuleFolderOutsideAnsiCodePage", Both, Nowhere, true, "5", true, WIDE, {2, 5}},
    // The library's own dependencies: from its folder, never from the working folder.
    {"DependencyBesideLibraryIsLoaded", Module, Both, true, "2", true, PLAIN, {2}},
    {"DependencyOnlyInWorkingFolderIsNotLoaded", Module, Working, false, "5", true, PLAIN, {2, 5}},
};

fs::path modulePath(HMODULE module) {
    wchar_t path[MAX_PATH];
    return module ? fs::path(std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH)))
                  : fs::path();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string visible(const std::string& text) {
    return std::regex_replace(std::regex_replace(text, std::regex("\r"), "\\r"), std::regex("\n"),
                              "\\n");
}

// As on Linux after a local time stamp, but the C run-time writes in text mode: lines end in CR LF.
std::string linesExpected(const std::vector<int>& levels, int failureLine, int traceLine) {
    std::string pattern;
    for (const int level : levels)
        pattern += R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[WinModule\] L)" +
                   std::to_string(level) + " tests/windows/LogModule\\.cpp:" +
                   (level == 2 ? std::to_string(failureLine) +
                                     " failed, ip: 10\\.0\\.0\\.7, -7, 1099511627776\r\n"
                               : std::to_string(traceLine) + " logMessages, Enter\r\n");
    return pattern;
}

std::vector<std::string> run(const Case& row, const fs::path& dlls, const fs::path& scratch) {
    std::vector<std::string> failures;
    const auto expect = [&failures](bool ok, const std::string& what) {
        if (!ok)
            failures.push_back(what);
    };
    const fs::path root = scratch / row.name;
    const fs::path moduleFolder = root / row.moduleFolder;
    const fs::path working = root / L"working";
    const fs::path logFile = root / L"log.txt";
    const fs::path stderrFile = root / L"stderr.txt";
    fs::create_directories(moduleFolder);
    fs::create_directories(working);
    fs::copy_file(dlls / MODULE, moduleFolder / MODULE);
    const fs::path libraryBuild = row.dependency == Nowhere ? dlls : dlls / L"dependent";
    for (const auto& [place, file, from] : {std::tuple(row.library, LIBRARY, libraryBuild),
                                            std::tuple(row.dependency, DEPENDENCY, dlls)}) {
        if (place & Module)
            fs::copy_file(from / file, moduleFolder / file);
        if (place & Working)
            fs::copy_file(from / file, working / file);
    }
    if (row.toFile && row.loaded)
        std::ofstream(logFile, std::ios::binary) << EARLIER_LINE;
    // An empty value removes the variable.
    _putenv_s("KALBLOG_LEVEL", row.level ? row.level : "");
    // Each case is a process of its own as far as the report is concerned.
    _putenv_s("KALBLOG_FALLBACK_REPORTED", "");
    _putenv_s("KALBLOG_FILE", row.toFile ? logFile.string().c_str() : "");
    SetCurrentDirectoryW(working.c_str());

    // Standard error goes to a file meanwhile, in text mode as a console's is; the library writes
    // through the same C run-time, so its lines land there.
    std::fflush(stderr);
    const int savedStderr = _dup(2);
    const int captured =
        _wopen(stderrFile.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT, _S_IREAD | _S_IWRITE);
    _dup2(captured, 2);
    _close(captured);
    int failureLine = 0;
    int traceLine = 0;
    const HMODULE module = LoadLibraryW((moduleFolder / MODULE).c_str());
    expect(module, "LoadLibraryW(LogModule.dll) failed, error " + std::to_string(GetLastError()));
    if (module) {
        using LogMessages = void (*)(int*, int*);
        const auto logMessages = reinterpret_cast<LogMessages>(
            reinterpret_cast<void*>(GetProcAddress(module, "logMessages")));
        expect(logMessages, "LogModule.dll exports no logMessages");
        if (logMessages)
            logMessages(&failureLine, &traceLine);
        std::error_code error;
        const fs::path library = modulePath(GetModuleHandleW(LIBRARY));
        expect(row.loaded ? fs::equivalent(library, moduleFolder / LIBRARY, error)
                          : library.empty(),
               "library loaded from \"" + library.u8string() + '"');
        const fs::path dependency = modulePath(GetModuleHandleW(DEPENDENCY));
        expect(dependency.empty() || fs::equivalent(dependency, moduleFolder / DEPENDENCY, error),
               "dependency loaded from \"" + dependency.u8string() + '"');
        FreeLibrary(module);
    }
    std::fflush(stderr);
    _dup2(savedStderr, 2);
    _close(savedStderr);
    SetCurrentDirectoryW(scratch.c_str());
    for (const wchar_t* name : {MODULE, LIBRARY, DEPENDENCY})
        expect(!GetModuleHandleW(name), fs::path(name).u8string() + " still loaded at the end");

    const std::string errors = readFile(stderrFile);
    std::string output = errors;
    if (row.toFile) {
        expect(fs::exists(logFile) == row.loaded, "a log file was made without the library");
        if (row.loaded) {
            expect(errors.empty(), "standard error holds \"" + visible(errors) + '"');
            output = readFile(logFile);
            expect(output.compare(0, EARLIER_LINE.size(), EARLIER_LINE) == 0,
                   "the log file was not appended to");
            output.erase(0, EARLIER_LINE.size());
        } else {
            static const std::regex report(
                R"(\S+ \S+ \[WinModule\] L2 platform/log/KalbLogClient\.cpp:\d+ the logging library )"
                R"(is not loaded, logging to standard error at level 5: .*error \d+\r\n)");
            const std::string first = output.substr(0, output.find('\n') + 1);
            expect(std::regex_match(first, report), "no report: \"" + visible(first) + '"');
            output.erase(0, first.size());
        }
    }
    expect(std::regex_match(output, std::regex(linesExpected(row.printed, failureLine, traceLine))),
           "printed \"" + visible(output) + '"');

    // A file still open or a DLL still mapped cannot be deleted on Windows. Wine keeps a library
    // whose imports failed open, so that case's folder goes with the next run's.
    std::error_code error;
    fs::remove_all(root, error);
    expect(!error || (!row.loaded && row.dependency != Nowhere),
           "cannot remove the case's folder: " + error.message());
    return failures;
}

} // namespace

int main() {
    const fs::path dlls =
        modulePath(GetModuleHandleW(nullptr)).parent_path().parent_path() / L"dll";
    const fs::path scratch = dlls.parent_path() / L"scratch";
    std::error_code error;
    fs::remove_all(scratch, error);
    fs::create_directories(scratch);

    int failed = 0;
    for (const Case& row : CASES) {
        std::vector<std::string> failures;
        try {
            failures = run(row, dlls, scratch);
        } catch (const std::exception& exception) {
            failures.push_back(exception.what());
        }
        std::printf("%s %s\n", failures.empty() ? "ok  " : "FAIL", row.name);
        for (const std::string& failure : failures)
            std::printf("    %s\n", failure.c_str());
        failed += failures.empty() ? 0 : 1;
    }
    const int total = static_cast<int>(std::size(CASES));
    std::printf("%d of %d cases passed\n", total - failed, total);
    return failed == 0 ? 0 : 1;
}
