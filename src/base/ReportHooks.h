// The engine's only way to talk to the user: a log line, an error box, a Yes/No
// question. The desktop window and the CLI install their own hooks; the engine never
// shows anything itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// The last message formatted by the engine, as the progress window shows it.
constexpr size_t kStatusTextSize = 260;

class ReportHooks
{
public:
    virtual ~ReportHooks() = default;
    // Both may be called from a job thread; an implementation that must show a
    // window on another thread blocks until the user has answered.
    virtual void ShowAlert(const std::string &text) = 0;
    virtual bool ShowYesNo(const std::string &text) = 0;
};

// While one lives, the alerts and log lines of engine calls on its thread are collected
// in it instead of being shown or logged: for a check that reports what it finds in its
// own words. Captures nest; the innermost one collects.
class ReportCapture
{
public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture &) = delete;
    ReportCapture &operator=(const ReportCapture &) = delete;

    std::vector<std::string> alerts;
    std::vector<std::string> logs;

private:
    ReportCapture *outer_;
};

// nullptr restores the default: alerts on stderr, every question answered No.
// The hooks object must outlive every engine call that may report.
void InstallReportHooks(ReportHooks *hooks);

// Writes one log line unless quiet; the text is left in StatusText either way.
void LogMessage(const std::string &text, int quiet = 0);
// Shows an error box unless suppress is non-zero; returns suppress.
int AlertMessage(const std::string &text, int suppress = 0);
// True for Yes.
bool AskYesNo(const std::string &text);

// printf-style forms that format the message first.
void LogF(int quiet, const char *format, ...) __attribute__((format(printf, 2, 3)));
int AlertF(int suppress, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool AskF(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// StatusText: a copy of the shared text (at most kStatusTextSize - 1 characters).
std::string StatusText();
// Puts a text into StatusText without logging it.
void SetStatusText(const std::string &text);

// The log file: created anew (truncated) when a scan or fast open starts. Each line is
// "%H:%M:%S -- message\n", flushed at once. Returns false when it cannot be created.
bool OpenLogFile(const std::filesystem::path &path);
void CloseLogFile();
bool LogFileOpen();

// The diagnostic channel, off unless QUILLMARCH_DEBUG=1: one line on stderr.
void DebugF(const char *format, ...) __attribute__((format(printf, 1, 2)));

// When set, every log line is also written to stderr (the CLI's --verbose).
void SetLogEcho(bool echo);

} // namespace qm
