// The last modification and the apply-to-all choice.
#include "app/LastModification.h"

#include "spu/SpuRecord.h"

namespace qm {

// A second change of the same kind to the same unit overwrites the first, so the record holds the
// final value of each kind, not a history.
void LastModification::Record(const SpuRecord &spu, ModificationKind kind, int value, int choice)
{
    // Dropping the old record first keeps changes of two units from mixing. A cleared record holds
    // -1 here.
    if (spuNumber != int64_t(spu.spuNumber))
        Clear();
    switch (kind) {
    case ModificationKind::Vertical:
        vertical = value;
        break;
    case ModificationKind::Horizontal:
        horizontal = value;
        break;
    case ModificationKind::Border:
        border = value;
        break;
    case ModificationKind::Contrast:
        // An out-of-range choice stores no value and sets no bit. Choice 2 with value 9 sets
        // contrasts[2] to 9 and ors in 1 << 2 = 4; adding choice 0 makes the mask 5.
        if (choice >= 0 && choice <= kAllPixelsChoice) {
            contrasts[size_t(choice)] = uint8_t(value);
            contrastMask |= uint8_t(1 << choice);
        }
        allSequences = spu.allSequences;
        break;
    case ModificationKind::Colour:
        if (choice >= 0 && choice < 4) {
            colours[size_t(choice)] = uint8_t(value);
            colourMask |= uint8_t(1 << choice);
        }
        // Contrast and colour share this one flag, so the later of the two changes decides it.
        allSequences = spu.allSequences;
        break;
    case ModificationKind::StartCommand:
        startCommand = value;
        break;
    case ModificationKind::Duration:
        duration = value;
        break;
    case ModificationKind::Crop:
        crop = value;
        break;
    case ModificationKind::Infinite:
        infinite = 1;
        break;
    case ModificationKind::Fade:
        fade = value;
        break;
    case ModificationKind::Hide:
        hide = 1;
        break;
    }
    // Refreshed after every kind of change; the test at the top compares the next change with this
    // spuNumber.
    clut = spu.clut;
    spuNumber = int64_t(spu.spuNumber);
    sequence = int(spu.currentSequence);
}

bool LastModification::IsEmpty() const
{
    // Border and the two masks use 0 for "not recorded". The other fields need the sentinel
    // because small values are real there, such as -1 for a removed fade.
    return !IsSet(vertical) && !IsSet(horizontal) && border == 0 && contrastMask == 0
           && !IsSet(startCommand) && !IsSet(duration) && colourMask == 0 && !IsSet(crop)
           && !IsSet(infinite) && !IsSet(fade) && !IsSet(hide);
}

void ApplyAllChoice::PresetFrom(const LastModification &m)
{
    // Each box is assigned, not or-ed, so a tick left from an earlier record goes away when this
    // one lacks that change.
    vertical = LastModification::IsSet(m.vertical);
    horizontal = LastModification::IsSet(m.horizontal);
    startCommand = LastModification::IsSet(m.startCommand);
    transparency = m.contrastMask != 0;
    borders = m.border != 0;
    durations = LastModification::IsSet(m.duration);
    colour = m.colourMask != 0;
    crop = LastModification::IsSet(m.crop);
    fade = LastModification::IsSet(m.fade);
    hide = LastModification::IsSet(m.hide);
}

} // namespace qm
