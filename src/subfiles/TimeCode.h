// The "start --> end" time line of the .srt export and the info panel.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// pts in 90 kHz ticks; durationMs negative for an open end ("--> ?"). The times are
// real time (PTS / 90000 seconds) for every video format.
std::string FormatTimeCode(uint32_t pts, int32_t durationMs);

} // namespace qm
