// What the preview engine keeps about one picture of the video stream: its type, where its
// header was read, its time, and the navigation values in force when it was decoded.
#pragma once

#include <array>
#include <cstdint>

namespace qm {

constexpr int kMaxNavButtons = 36;

// A menu button rectangle in picture pixels, as the PCI gives it (10 bits each).
struct ButtonRect
{
    int xStart = 0;
    int xEnd = 0;
    int yStart = 0;
    int yEnd = 0;

    bool operator==(const ButtonRect &) const = default;
};

struct NavButtons
{
    int count = 0; // btn_ns, 0-36
    std::array<ButtonRect, kMaxNavButtons> rects{};
};

enum PictureType : int { kPictureI = 1, kPictureP = 2, kPictureB = 3 };

struct PictureRecord
{
    int type = 0; // picture_coding_type: 1 I, 2 P, 3 B
    // File index and sector within that file: the sector before the one in which the
    // picture header was read (so a VOBU's first I-picture records its navigation pack).
    int file = 0;
    int32_t sector = 0;
    uint32_t pts = 0; // I-pictures: the last video PTS seen when the header was read
    // Copies made when the picture's decoding starts.
    uint16_t navVobId = 0;
    uint8_t navCellId = 0;
    NavButtons navButtons;
};

} // namespace qm
