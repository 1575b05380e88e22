#include "subfiles/TimeCode.h"

#include "spu/Picture.h"

#include <cstdio>

namespace qm {

namespace {

// Extended precision keeps sums such as 60.5 s + 1.16 s at 61.660 instead of 61.659.
void AppendFields(std::string &out, long double t)
{
    auto whole = (long long) t;
    long long hours = whole / 3600;
    long long minutes = (whole % 3600) / 60;
    long long seconds = whole % 60;
    auto ms = (long long) ((t - (long double) whole) * 1000.0L);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", hours, minutes, seconds,
                  ms);
    out += buffer;
}

} // namespace

std::string FormatTimeCode(uint32_t pts, int32_t durationMs)
{
    long double start = (long double) pts / (IsPal() ? 90000.0L : 90090.0L);
    std::string out;
    AppendFields(out, start);
    out += " --> ";
    if (durationMs < 0) {
        out += "?";
        return out;
    }
    long double end = start + (long double) durationMs * (long double) 0.001;
    AppendFields(out, end);
    return out;
}

} // namespace qm
