// The "start --> end" time line of the .srt export and the info panel.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// pts in 90 kHz ticks; durationMs negative for an open end ("--> ?"). The seconds are
// PTS / 90000 for PAL and PTS / 90090 otherwise.
std::string FormatTimeCode(uint32_t pts, int32_t durationMs);

} // namespace qm
