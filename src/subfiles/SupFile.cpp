// Reading a .sup file into the store and writing .sup files, whole and at once.
#include "subfiles/SupFile.h"

#include "base/Bytes.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <memory>

namespace qm {

std::vector<uint8_t> BuildSupImage(const std::vector<SpuRecord *> &units,
                                   std::vector<int64_t> *timeOffsets)
{
    std::vector<uint8_t> image;
    if (timeOffsets)
        timeOffsets->clear();
    std::unique_ptr<PixelMap> map;
    for (SpuRecord *r : units) {
        // The gap is known once the bitmap was analysed.
        if (!r->analysed) {
            if (!map)
                map = std::make_unique<PixelMap>();
            Analyse(*r, *map);
        }
        if (r->slack > 1)
            ShiftTable(*r, -r->slack);
        const size_t at = image.size();
        image.resize(at + kSupRecordHeader + r->size, 0);
        image[at] = 'S';
        image[at + 1] = 'P';
        PutLE32(image.data(), at + kSupTimeOffset, r->contPts);
        PutLE32(image.data(), at + kSupSecondTimeOffset, 0);
        std::copy(r->bytes.begin(),
                  r->bytes.begin() + r->size,
                  image.begin() + long(at) + kSupRecordHeader);
        if (timeOffsets)
            timeOffsets->push_back(int64_t(at) + kSupTimeOffset);
    }
    return image;
}

bool ReplaceFileContents(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (ReplaceWholeFile(path, bytes.data(), bytes.size(), 0666))
        return true;
    AlertF(0, "Failed to write %s\nThe file was left as it was.", path.c_str());
    return false;
}

int LoadSup(SpuStore &store, const std::string &path)
{
    if (!store.BeginSupSource(path))
        return -1;
    int64_t offset = 0;
    int count = 0;
    int maxBottom = 0;
    uint8_t head[kSupRecordHeader + 2];
    while (true) {
        // A record needs its marker, both time fields and the unit's size.
        if (store.supFile.ReadAt(offset, head, sizeof head) != int64_t(sizeof head))
            break;
        if (head[0] != 'S' || head[1] != 'P')
            break;
        const uint16_t unitSize = GetBE16(head, kSupRecordHeader);
        auto r = std::make_unique<SpuRecord>();
        if (r->LoadFromSup(&store.supFile, offset + kSupTimeOffset, count) == 0) {
            maxBottom = std::max<int>(maxBottom, r->area[3]);
            store.AddSupUnit(std::move(r));
            ++count;
        }
        offset += kSupRecordHeader + unitSize;
    }
    // A .sup file does not say its video format: a unit shown below NTSC's last line
    // makes it PAL.
    store.FinishSupSource(maxBottom < 481 ? kFormatNtsc : kFormatPal);
    return 0;
}

int SaveSup(SpuStore &store, const std::string &path)
{
    const bool inPlace = path.empty();
    if (inPlace && !store.supSource)
        return -1;
    const std::vector<SpuRecord *> units = inPlace ? store.MasterSnapshot() : store.selected;
    std::vector<int64_t> offsets;
    const std::vector<uint8_t> image = BuildSupImage(units, &offsets);
    if (!ReplaceFileContents(inPlace ? store.supPath : path, image))
        return -1;
    if (!inPlace)
        return 0;
    for (size_t i = 0; i < units.size(); ++i) {
        units[i]->supOffset = int32_t(offsets[i]);
        units[i]->modified = false;
    }
    // The open handle still reads the file as it was before the rename.
    if (!store.supFile.OpenReadWrite(store.supPath)) {
        AlertF(0,
               "%s was saved but could not be opened again; reopen it before going on",
               store.supPath.c_str());
        return -1;
    }
    return 0;
}

} // namespace qm
