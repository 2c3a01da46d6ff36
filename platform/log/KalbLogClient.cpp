#include "KalbLogClient.h"

#include "KalbLog.h"
#include "KalbLogOutput.h"

#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

// The id of the process whose first module without the library has said so, so that its other
// modules do not repeat it: the environment is the one place that every module of the process
// sees, whatever its symbol visibility, and a child that inherits it has an id of its own.
const char REPORTED_VARIABLE[] = "KALBLOG_FALLBACK_REPORTED";

#if defined(_WIN32)
const wchar_t LIBRARY_NAME[] = L"KalbLogUtl.dll";
const char LIBRARY_FILE[] = "KalbLogUtl.dll";

// Wide calls: a folder name outside the ANSI code page does not survive the ANSI ones.
std::wstring moduleFolder() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&moduleFolder), &self))
        return {};
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return {};
    std::wstring folder(path, length);
    const auto slash = folder.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

std::string lastError() {
    return "error " + std::to_string(GetLastError());
}

void* openLibrary(std::string* error) {
    const std::wstring folder = moduleFolder();
    if (!folder.empty()) {
        // Its own dependencies from its folder too, and like it never from the working folder.
        if (HMODULE module =
                LoadLibraryExW((folder + LIBRARY_NAME).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            return module;
        *error = "beside the module: " + lastError() + "; ";
    }
    if (HMODULE module = LoadLibraryExW(LIBRARY_NAME, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return module;
    *error += "on the search path: " + lastError();
    return nullptr;
}

void* librarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}

// The process environment itself, which the C run-time's copy need not be.
bool firstReportInProcess() {
    const std::string process = std::to_string(GetCurrentProcessId());
    char seen[16] = {};
    if (GetEnvironmentVariableA(REPORTED_VARIABLE, seen, sizeof seen) < sizeof seen &&
        process == seen)
        return false;
    SetEnvironmentVariableA(REPORTED_VARIABLE, process.c_str());
    return true;
}
#else
const char LIBRARY_FILE[] = "libKalbLogUtl.so";

std::string moduleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname)
        return {};
    const std::string path(info.dli_fname);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// dlerror() names the file it tried.
void* openLibrary(std::string* error) {
    const std::string folder = moduleFolder();
    if (!folder.empty()) {
        if (void* module = dlopen((folder + LIBRARY_FILE).c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        *error = std::string(dlerror()) + "; ";
    }
    // A bare name: the search path of this module and of the system, not the working folder.
    if (void* module = dlopen(LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL))
        return module;
    *error += dlerror();
    return nullptr;
}

void* librarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}

void closeLibrary(void* handle) {
    dlclose(handle);
}

// Only the first module without the library sets the variable, as a rule while it is loaded; setenv
// is not safe against another thread reading the environment at that moment, a risk taken only
// when the library is missing.
bool firstReportInProcess() {
    const std::string process = std::to_string(getpid());
    const char* seen = std::getenv(REPORTED_VARIABLE);
    if (seen && process == seen)
        return false;
    setenv(REPORTED_VARIABLE, process.c_str(), 1);
    return true;
}
#endif

} // namespace

KalbLogClient::KalbLogClient(const char* moduleName)
    : moduleName(moduleName) {
    std::string error;
    handle = openLibrary(&error);
    if (handle) {
        auto entry =
            reinterpret_cast<LogTrace_GetGlobalObjectFn>(librarySymbol(handle, KALBLOG_ENTRY_NAME));
        if (entry)
            entry(0, &traceObject);
        if (traceObject && traceObject->context && traceObject->RegisterModule &&
            traceObject->Filter && traceObject->Print) {
            traceObject->RegisterModule(traceObject->context, KALBLOG_REGISTER_VERSION, moduleName,
                                        &moduleId);
            return;
        }
        error = std::string(LIBRARY_FILE) + " has no usable " + KALBLOG_ENTRY_NAME;
        traceObject = nullptr;
        closeLibrary(handle);
        handle = nullptr;
    }
    std::string levelProblem;
    fallbackLevel = KalbLogOutput::levelFromEnvironment(&levelProblem);
    if (!firstReportInProcess())
        return;
    std::string report = "the logging library is not loaded, logging to standard error at level " +
                         std::to_string(fallbackLevel) + ": " + error;
    if (!levelProblem.empty())
        report += "; " + levelProblem;
    KalbLogOutput::write(stderr, KalbLogOutput::line(this->moduleName, KalbLogOutput::FAILURE_LEVEL,
                                                     __FILE__, __LINE__, report));
}

KalbLogClient::~KalbLogClient() {
    traceObject = nullptr;
    if (handle)
        closeLibrary(handle);
}

void KalbLogClient::print(int level, const char* sourceFile, int line, const char* format,
                          ...) const {
    va_list args;
    va_start(args, format);
    vprint(level, sourceFile, line, format, args);
    va_end(args);
}

void KalbLogClient::vprint(int level, const char* sourceFile, int line, const char* format,
                           va_list args) const {
    if (const KalbTraceObject* object = traceObject) {
        const unsigned code = (moduleId << 8) | static_cast<unsigned>(level);
        if (object->Filter(object->context, code, 0, sourceFile, line) == 0)
            object->Print(object->context, format, args);
    } else if (level <= fallbackLevel && format) {
        KalbLogOutput::write(stderr, KalbLogOutput::line(moduleName, static_cast<unsigned>(level),
                                                         sourceFile, line,
                                                         KalbLogOutput::message(format, args)));
    }
}
