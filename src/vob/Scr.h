// The system clock reference of a pack header, and the clock arithmetic of moving packs.
#pragma once

#include <cstdint>

namespace qm {

struct Scr
{
    uint64_t base = 0; // 33 bits, 90 kHz
    uint16_t ext = 0;  // 0-299, 27 MHz steps
};

// One 2048-byte pack at the DVD multiplex rate of 10.08 Mbit/s: 146 ticks of the base and
// 86 steps of the extension.
constexpr int kPackTimeBase = 146;
constexpr int kPackTimeExt = 86;

Scr ReadPackScr(const uint8_t *pack);
// Writes the SCR into bytes 4-9 in the MPEG-2 pack-header layout with its marker bits.
void WritePackScr(uint8_t *pack, const Scr &scr);
Scr AddPackTime(Scr scr, int packs = 1);
// a is at or after b; bit 32 of the base is ignored.
bool ScrAtOrAfter(const Scr &a, const Scr &b);

} // namespace qm
