// Reading a .sup file into the store and writing .sup files, whole and at once.
#include "subfiles/SupFile.h"

#include "app/ReportHooks.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "spu/SpuRecord.h"
#include "vob/Bytes.h"
#include "vob/OsFile.h"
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

int SpuStore::LoadSup(const std::string &path)
{
    Reset();
    if (!supFile.OpenReadWrite(path))
        return -1;
    supPath = path;

    int64_t offset = 0;
    int count = 0;
    SpuRecord *previous = nullptr;
    uint8_t head[kSupRecordHeader + 2];
    while (true) {
        // A record needs its marker, both time fields and the unit's size.
        if (supFile.ReadAt(offset, head, sizeof head) != int64_t(sizeof head))
            break;
        if (head[0] != 'S' || head[1] != 'P')
            break;
        const uint16_t unitSize = GetBE16(head, kSupRecordHeader);
        SpuRecord *r = nullptr;
        {
            std::lock_guard guard(lock);
            r = NewRecord();
        }
        if (r->LoadFromSup(&supFile, offset + kSupTimeOffset, count) != 0) {
            std::lock_guard guard(lock);
            DestroyRecord(r);
        } else {
            std::lock_guard guard(lock);
            streams[0].push_back(r);
            streamCount[0] += 1;
            master.push_back(r);
            total += 1;
            if (previous)
                previous->nextInStream = r;
            previous = r;
            ++count;
        }
        offset += kSupRecordHeader + unitSize;
    }

    int maxBottom = 0;
    for (const SpuRecord *r : master)
        maxBottom = std::max<int>(maxBottom, r->area[3]);
    const bool ntsc = maxBottom < 481;
    gVideoFormat = ntsc ? kFormatNtsc : kFormatPal;
    frameTicks = ntsc ? 3003 : 3600;
    aspectCode = 3;
    pictureWidth = 720;
    pictureHeight = ntsc ? 480 : 576;
    highestStream = 0;
    // The units were parsed before the format was known: their heights follow it now.
    for (SpuRecord *r : master) {
        ParseSequences(*r, 0, 0);
        r->SelectSequence(r->currentSequence);
    }

    retimeAllowed = false;
    writable = true;
    reloadAllowed = true;
    supSource = true;
    noVideo = true;

    OnVideoFormat();
    OnStreamFound(0);
    if (count > 0)
        OnSpuFound(0, count - 1);
    vobus.push_back(VobuRec{});
    return 0;
}

int SpuStore::SaveSup(const std::string &path)
{
    const bool inPlace = path.empty();
    if (inPlace && !supSource)
        return -1;
    const std::vector<SpuRecord *> units = inPlace ? MasterSnapshot() : selected;
    std::vector<int64_t> offsets;
    const std::vector<uint8_t> image = BuildSupImage(units, &offsets);
    if (!ReplaceFileContents(inPlace ? supPath : path, image))
        return -1;
    if (!inPlace)
        return 0;
    for (size_t i = 0; i < units.size(); ++i) {
        units[i]->supOffset = int32_t(offsets[i]);
        units[i]->modified = false;
    }
    // The open handle still reads the file as it was before the rename.
    if (!supFile.OpenReadWrite(supPath)) {
        AlertF(0,
               "%s was saved but could not be opened again; reopen it before going on",
               supPath.c_str());
        return -1;
    }
    return 0;
}

} // namespace qm
