#include "subfiles/TimeCode.h"

#include <cstdio>

namespace qm {

namespace {

// Whole milliseconds in integers: the same result as truncating the exact seconds, without
// the floating-point error that turns 61.660 s into 61.659.
void AppendFields(std::string &out, uint64_t ms)
{
    uint64_t whole = ms / 1000;
    char buffer[64];
    std::snprintf(buffer,
                  sizeof buffer,
                  "%02llu:%02llu:%02llu,%03llu",
                  (unsigned long long) (whole / 3600),
                  (unsigned long long) ((whole % 3600) / 60),
                  (unsigned long long) (whole % 60),
                  (unsigned long long) (ms % 1000));
    out += buffer;
}

} // namespace

std::string FormatTimeCode(uint32_t pts, int32_t durationMs)
{
    // The presentation clock runs at 90 kHz whatever the video format. Counting NTSC
    // seconds as 90090 ticks would make a .srt run 0.1% slow (3.6 s an hour) against the
    // video it belongs to.
    const uint64_t ticksPerSecond = 90000;
    const uint64_t startMs = uint64_t(pts) * 1000 / ticksPerSecond;
    std::string out;
    AppendFields(out, startMs);
    out += " --> ";
    if (durationMs < 0) {
        out += "?";
        return out;
    }
    AppendFields(out, startMs + uint64_t(durationMs));
    return out;
}

} // namespace qm
