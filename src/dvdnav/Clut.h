// A 16-entry colour look-up table, held as red, green, blue (converted from the IFO's
// Y, Cr, Cb when read).
#pragma once

#include <array>
#include <cstdint>

namespace qm {

struct Clut
{
    std::array<std::array<uint8_t, 3>, 16> rgb{};

    bool operator==(const Clut &) const = default;
};

} // namespace qm
