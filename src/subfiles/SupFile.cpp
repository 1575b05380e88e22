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

namespace {

// Reading stops at the first bytes that do not begin a whole record. What follows them is
// not lost silently: the user is told, and the source is opened read-only, as saving in
// place writes the units read and would cut the rest off the file. Zero bytes that pad the
// file out lose nothing.
void ReportUnreadRest(SpuStore &store, const std::string &path, int64_t offset, int64_t size)
{
    if (size < 0 || offset >= size)
        return;
    uint8_t first[2] = {};
    const int64_t firstGot = store.supFile.ReadAt(offset, first, sizeof first);
    bool zeros = true;
    std::vector<uint8_t> chunk(65536);
    for (int64_t at = offset; zeros && at < size; at += int64_t(chunk.size())) {
        const int64_t got = store.supFile.ReadAt(at, chunk.data(), chunk.size());
        zeros = got > 0 && std::all_of(chunk.begin(), chunk.begin() + got, [](uint8_t b) {
                    return b == 0;
                });
    }
    if (zeros)
        return;
    store.writable = false;
    if (offset == 0 && firstGot == 2 && first[0] == 'P' && first[1] == 'G') {
        AlertF(0,
               "%s is a Blu-ray (PGS) subtitle file, not a DVD .sup file: it holds no "
               "subpictures that can be opened",
               path.c_str());
        return;
    }
    const bool marker = firstGot == 2 && first[0] == 'S' && first[1] == 'P';
    AlertF(0,
           "%s: %s at byte %lld, so the %lld bytes from there to the end were not read "
           "(%d subpic%s read before). The file is opened read-only, as saving it would cut "
           "them off",
           path.c_str(),
           marker ? "the last record is cut short" : "no record (\"SP\") begins",
           static_cast<long long>(offset),
           static_cast<long long>(size - offset),
           store.Total(),
           store.Total() == 1 ? " was" : "s were");
}

} // namespace

int LoadSup(SpuStore &store, const std::string &path)
{
    if (!store.BeginSupSource(path))
        return -1;
    int64_t offset = 0;
    int count = 0;
    int maxBottom = 0;
    uint8_t head[kSupRecordHeader + 2];
    const int64_t fileSize = store.supFile.Size();
    while (true) {
        // A record needs its marker, both time fields and the unit's size.
        if (store.supFile.ReadAt(offset, head, sizeof head) != int64_t(sizeof head))
            break;
        if (head[0] != 'S' || head[1] != 'P')
            break;
        const uint16_t unitSize = GetBE16(head, kSupRecordHeader);
        if (offset + kSupRecordHeader + unitSize > fileSize)
            break; // cut short (reported below)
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
    ReportUnreadRest(store, path, offset, fileSize);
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
