// Pack-header clock reference: reading, writing and adding pack times.
#include "vob/Scr.h"

#include "base/Bytes.h"

namespace qm {

Scr ReadPackScr(const uint8_t *pack)
{
    const uint32_t a = GetBE16(pack, 4);
    const uint32_t b = GetBE32(pack, 6);
    Scr scr;
    // Bits 0 and 10 of b are markers, so the extension starts at bit 1 and the base's low 15 bits
    // at bit 11.
    scr.ext = uint16_t((b >> 1) & 0x1FF);
    scr.base = (b >> 11) & 0x7FFF;
    scr.base |= uint64_t((b >> 27) & 0x1F) << 15;
    scr.base |= uint64_t(a & 0x3FF) << 20;
    scr.base |= uint64_t((a >> 11) & 3) << 30;
    scr.base |= uint64_t((a >> 13) & 1) << 32;
    return scr;
}

void WritePackScr(uint8_t *pack, const Scr &scr)
{
    const uint64_t s = scr.base & 0x1FFFFFFFFull;
    const uint32_t e = scr.ext & 0x1FF;
    // Base bits 30-32 land in bits 3-5 and bits 28-29 in bits 0-1, around the marker that 0x44
    // sets along with the 01 prefix.
    pack[4] = uint8_t(0x44 | ((s >> 27) & 0x38) | ((s >> 28) & 0x03));
    pack[5] = uint8_t(s >> 20);
    pack[6] = uint8_t(((s >> 12) & 0xF8) | 0x04 | ((s >> 13) & 0x03));
    pack[7] = uint8_t(s >> 5);
    pack[8] = uint8_t(((s << 3) & 0xF8) | 0x04 | ((e >> 7) & 0x03));
    pack[9] = uint8_t(((e << 1) & 0xFE) | 0x01);
}

Scr AddPackTime(Scr scr, int packs)
{
    for (int i = 0; i < packs; ++i) {
        scr.ext = uint16_t(scr.ext + kPackTimeExt);
        // 300 extension steps make one base tick: ext 250 becomes 336, then 36, and the base gains
        // 147 in all.
        if (scr.ext >= 300) {
            scr.ext = uint16_t(scr.ext - 300);
            scr.base += 1;
        }
        scr.base += kPackTimeBase;
    }
    // The header field holds 33 bits, so the sum wraps there.
    scr.base &= 0x1FFFFFFFFull;
    return scr;
}

bool ScrAtOrAfter(const Scr &a, const Scr &b)
{
    const uint32_t x = uint32_t(a.base), y = uint32_t(b.base);
    return x > y || (x == y && a.ext >= b.ext);
}

} // namespace qm
