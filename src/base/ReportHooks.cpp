// Report hooks, StatusText and the log file. The mutex guards the shared text and the
// log stream only: it is never held while a hook shows something, because the hook
// may wait for the user interface thread, which may itself be reporting.
#include "base/ReportHooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qm {

namespace {

// Routes the engine's messages to the status text, the log, stderr or the installed hooks. The
// printf-style forms build their text with VFormat and hand it to LogMessage, AlertMessage or
// AskYesNo. Log lines and alerts first look for a capture on the calling thread, which takes them
// before any shared state is touched. The remaining globals are read and changed under one mutex,
// and the hooks pointer is copied out before it is called.
std::mutex gMutex;
ReportHooks *gHooks = nullptr;
std::string gStatusText;
FILE *gLog = nullptr;
bool gEcho = false;
// Being per thread, it needs no lock, and a capture does not collect messages from other threads.
thread_local ReportCapture *tCapture = nullptr;

void SetStatusLocked(const std::string &text)
{
    // Longer text is cut to 259 characters, leaving room for a terminator within kStatusTextSize.
    gStatusText = text.substr(0, kStatusTextSize - 1);
}

std::string VFormat(const char *format, va_list args)
{
    // Most messages are short: one pass formats them, a longer one takes a second.
    char shortText[256];
    // Formatting uses up an argument list, so the first pass works on a copy and leaves args
    // intact for the second.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(shortText, sizeof shortText, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // vsnprintf returns the full length without the terminator: 255 characters still fit in the
    // 256 bytes, while 256 take the second pass.
    if (size_t(n) < sizeof shortText)
        return std::string(shortText, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(size_t(n));
    return out;
}

} // namespace

ReportCapture::ReportCapture()
    : outer_(tCapture)
{
    tCapture = this;
}

ReportCapture::~ReportCapture()
{
    // Restoring the outer capture works only if nested captures end in the reverse order of their
    // creation, as local variables do.
    tCapture = outer_;
}

void InstallReportHooks(ReportHooks *hooks)
{
    std::lock_guard lock(gMutex);
    gHooks = hooks;
}

void LogMessage(const std::string &text, int quiet)
{
    // Captured text does not reach StatusText either, and quiet messages are dropped.
    if (tCapture) {
        if (!quiet)
            tCapture->logs.push_back(text);
        return;
    }
    std::lock_guard lock(gMutex);
    SetStatusLocked(text);
    if (quiet)
        return;
    std::string line = text;
    // One trailing newline is removed because the output calls add their own.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (gEcho)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!gLog)
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::fprintf(gLog, "%s -- %s\n", stamp, line.c_str());
    std::fflush(gLog);
}

int AlertMessage(const std::string &text, int suppress)
{
    if (tCapture) {
        if (!suppress)
            tCapture->alerts.push_back(text);
        return suppress;
    }
    ReportHooks *hooks;
    {
        std::lock_guard lock(gMutex);
        SetStatusLocked(text);
        hooks = gHooks;
    }
    // The status text is already updated at this point, so a suppressed alert still appears there.
    if (suppress)
        return suppress;
    if (hooks)
        hooks->ShowAlert(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    return 0;
}

bool AskYesNo(const std::string &text)
{
    ReportHooks *hooks;
    {
        std::lock_guard lock(gMutex);
        SetStatusLocked(text);
        hooks = gHooks;
    }
    return hooks ? hooks->ShowYesNo(text) : false;
}

std::string Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

void LogF(int quiet, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    LogMessage(text, quiet);
}

int AlertF(int suppress, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return AlertMessage(text, suppress);
}

bool AskF(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return AskYesNo(text);
}

std::string StatusText()
{
    std::lock_guard lock(gMutex);
    return gStatusText;
}

void SetStatusText(const std::string &text)
{
    std::lock_guard lock(gMutex);
    SetStatusLocked(text);
}

bool OpenLogFile(const std::filesystem::path &path)
{
    std::lock_guard lock(gMutex);
    // The previous log is closed even when the new path is empty or cannot be opened; logging to a
    // file then stops.
    if (gLog) {
        std::fclose(gLog);
        gLog = nullptr;
    }
    if (path.empty())
        return false;
    gLog = std::fopen(path.c_str(), "w");
    return gLog != nullptr;
}

void CloseLogFile()
{
    std::lock_guard lock(gMutex);
    if (gLog) {
        std::fclose(gLog);
        gLog = nullptr;
    }
}

bool LogFileOpen()
{
    std::lock_guard lock(gMutex);
    return gLog != nullptr;
}

void DebugF(const char *format, ...)
{
    // The variable is read once, on the first call; later changes to the environment have no
    // effect.
    static const bool enabled = [] {
        const char *v = std::getenv("QUILLMARCH_DEBUG");
        return v && std::strcmp(v, "1") == 0;
    }();
    if (!enabled)
        return;
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text.c_str());
}

void SetLogEcho(bool echo)
{
    std::lock_guard lock(gMutex);
    gEcho = echo;
}

} // namespace qm
