// The write-back half of the bitmap import: gathering the unit's room, encoding the
// picture into it, and putting the old bitmap back when it does not fit.
#include "base/ReportHooks.h"
#include "spu/BitmapFile.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qm {

int LoadBmp(SpuRecord &spu,
            PixelMap &map,
            const std::string &path,
            const Clut *clut,
            const TypeColours *given,
            const DisplayState &state,
            const EditSettings &settings)
{
    if (!spu.loaded)
        return -1;
    if (!spu.analysed) {
        int analysed = Analyse(spu, map);
        if (analysed != 0)
            return analysed;
    }
    if (std::FILE *f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        return -1;

    // All the room the packs give: the table at the end (keeping the 6 bytes a padding
    // stream header needs), the pixel data at the front.
    if (spu.freeSpace > 5)
        ShiftTable(spu, spu.freeSpace - 5);
    if (PixelDataStart(spu) != 4)
        MovePixelDataToFront(spu);

    BmpImport box;
    const TypeColours reference = ReferenceColours(spu, clut, given, state);
    if (LoadBmpPixels(path, PictureHeight(spu), reference, map, box) != 0) {
        // The map held the unit's bitmap; decode it again for whoever shows it next.
        Analyse(spu, map);
        return -1;
    }

    const int frameWidth = kFrameWidth, frameHeight = PictureHeight(spu);
    uint16_t oldHome[4];
    std::memcpy(oldHome, spu.homeArea, sizeof oldHome);
    const int oldVertical = spu.verticalMove, oldHorizontal = spu.horizontalMove;
    const bool wasModified = spu.modified;

    spu.contentLeft = int16_t(box.left);
    spu.contentRight = int16_t(box.right);
    spu.contentTop = int16_t(box.top);
    spu.contentBottom = int16_t(box.bottom);
    spu.backgroundType = box.backgroundType;
    const uint16_t frame[4] = {0, 0, uint16_t(frameWidth - 1), uint16_t(frameHeight - 1)};
    std::memcpy(spu.homeArea, frame, sizeof frame);
    std::memcpy(spu.area, frame, sizeof frame);
    spu.width = frameWidth;
    spu.height = frameHeight;
    spu.verticalMove = spu.horizontalMove = 0;

    if (EncodeUnit(spu, map, false, settings.Encode()) == 0)
        return 0;

    AlertMessage("Ooops! The modified encoded subpic does not fit in the available space on the "
                 "DVD!");
    spu.contentTop = spu.contentBottom = spu.lastContentLine = -1;
    spu.contentLeft = 720;
    spu.contentRight = 0;
    spu.backgroundType = 0xFF;
    spu.analysed = false;
    std::memcpy(spu.homeArea, oldHome, sizeof oldHome);
    std::memcpy(spu.area, oldHome, sizeof oldHome);
    spu.topFieldOffset = spu.lineOffsets[0];
    spu.bottomFieldOffset = spu.lineOffsets[1];
    spu.height = std::min<int>(spu.area[3], frameHeight - 1) - int(spu.area[1]) + 1;
    spu.width = int(spu.area[2]) - int(spu.area[0]) + 1;
    Analyse(spu, map);
    spu.verticalMove = oldVertical;
    spu.horizontalMove = oldHorizontal;
    SetVerticalMove(spu, map, oldVertical, settings);
    SetHorizontalMove(spu, oldHorizontal);
    // Putting the moves back is no change.
    spu.modified = wasModified;
    return -1;
}

} // namespace qm
