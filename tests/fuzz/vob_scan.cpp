// A small VOB set through the scan: byte 0 says into how many files (1-3) the rest is
// cut, at sector boundaries. Every unit found is decoded and painted; then the set's
// fast-open cache is written and the set fast-opened from it, which must find the same
// units with the same times and bytes.
#include "FuzzSupport.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "vob/FastOpenCache.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <vector>

// Cuts the input into numbered files, scans them as one set and compares that scan with what a
// fast open finds. The two stores are filled by different routes, Scan for the first and the cache
// file for the second, and are then compared unit by unit in snapshot order. The set's files have
// to stay in the scratch folder until the end, since they belong to the set that the cache
// describes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    // One byte for the number of files and at least one whole sector, at most 256 sectors.
    if (size < 1 + 2048 || size > 1 + 2048 * 256)
        return 0;
    // File names repeat from input to input. Without this, a third file from an earlier input
    // could lie beside a set of two.
    fuzz::ClearScratch();
    static PixelMap map;
    static std::vector<uint8_t> frame(size_t(720) * 576 * 3);
    const size_t sectors = (size - 1) / 2048;
    // A first byte of 5 asks for 1 + 5 % 3 = 3 files; with only two sectors it becomes 2, so that
    // no file is empty.
    const size_t parts = std::min<size_t>(sectors, 1 + data[0] % 3);
    SpuStore store;
    size_t done = 0;
    for (size_t p = 0; p < parts; ++p) {
        // The last file takes what the division leaves: 8 sectors in 3 files become 2, 2 and 4.
        // Bytes after the last whole sector are dropped.
        const size_t n = p + 1 == parts ? sectors - done : sectors / parts;
        const std::string path = fuzz::WriteScratch("VTS_01_" + std::to_string(p + 1) + ".VOB",
                                                    data + 1 + done * 2048,
                                                    n * 2048);
        done += n;
        if (store.files.AddFile(path) != 0)
            return 0;
    }
    store.Scan({});
    const std::vector<SpuRecord *> units = store.MasterSnapshot();
    PaintTables tables;
    for (SpuRecord *r : units) {
        // An undecodable unit is skipped for painting only; the comparison with the fast open
        // still covers it.
        if (Analyse(*r, map) != 0)
            continue;
        OverlayOnFrame(*r,
                       map,
                       frame.data(),
                       720,
                       PictureHeight(*r),
                       r->clut,
                       nullptr,
                       false,
                       0,
                       DisplayState{},
                       tables);
    }
    // A set without units ends here, so the cache is required to work only for a scan that found
    // something.
    if (units.empty())
        return 0;
    const std::string cache = (fuzz::ScratchDir() / "cache.txt").string();
    QM_FUZZ_REQUIRE(WriteCache(store, cache) == 0, "the cache of a scanned set is written");
    SpuStore fast;
    QM_FUZZ_REQUIRE(FastOpen(fast, cache) == 0, "the set fast-opens from its cache");
    const std::vector<SpuRecord *> again = fast.MasterSnapshot();
    QM_FUZZ_REQUIRE(again.size() == units.size(), "a fast open finds every unit");
    for (size_t i = 0; i < units.size(); ++i) {
        const SpuRecord &a = *units[i], &b = *again[i];
        QM_FUZZ_REQUIRE(a.rawPts == b.rawPts && a.contPts == b.contPts,
                        "a fast-opened unit has the scan's times");
        // Only the first size bytes count, and they are compared only once both sizes are known to
        // be equal.
        QM_FUZZ_REQUIRE(a.size == b.size
                            && std::equal(a.bytes.begin(),
                                          a.bytes.begin() + a.size,
                                          b.bytes.begin()),
                        "a fast-opened unit has the scan's bytes");
    }
    return 0;
}
