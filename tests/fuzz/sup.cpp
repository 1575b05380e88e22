// A .sup file through the reader, the decoder and the painter; then the units written
// as a .sup image and read again: the same units, with the same times and bytes.
#include "FuzzSupport.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "subfiles/SupFile.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <vector>

// Loads the input as a store of units, analyses and paints them, then writes them out and loads
// them a second time. Input that the first load refuses ends the run without complaint; from the
// written image on, a refusal or a difference is a failure. The units are reached through pointers
// taken from the two stores, so both stores stay alive until the last comparison.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size > 256 * 1024)
        return 0;
    // The map and the picture buffer (720 x 576 x 3 = 1,244,160 bytes) are static, so they are set
    // up once per process and not for each input.
    static PixelMap map;
    static std::vector<uint8_t> target(size_t(720) * 576 * 3);
    const std::string path = fuzz::WriteScratch("in.sup", data, size);
    SpuStore store;
    if (LoadSup(store, path) != 0)
        return 0;
    std::vector<SpuRecord *> units = store.MasterSnapshot();
    PaintTables tables;
    for (SpuRecord *r : units) {
        // A unit that cannot be analysed is only left unpainted. It stays in units and still has
        // to survive the writing and reading.
        if (Analyse(*r, map) != 0)
            continue;
        int columns = 0, rows = 0;
        RenderAlone(*r,
                    map,
                    target.data(),
                    target.size(),
                    columns,
                    rows,
                    1.0,
                    1.0,
                    nullptr,
                    nullptr,
                    true,
                    0,
                    DisplayState{},
                    tables);
    }
    const std::vector<uint8_t> image = BuildSupImage(units);
    const std::string again = fuzz::WriteScratch("again.sup", image.data(), image.size());
    SpuStore reread;
    QM_FUZZ_REQUIRE(LoadSup(reread, again) == 0, "a written .sup opens");
    const std::vector<SpuRecord *> back = reread.MasterSnapshot();
    // The loop below indexes back with positions of units, so the counts have to agree first.
    QM_FUZZ_REQUIRE(back.size() == units.size(), "a written .sup holds every unit");
    QM_FUZZ_REQUIRE(reread.writable, "a written .sup is read to its end");
    for (size_t i = 0; i < units.size(); ++i) {
        const SpuRecord &a = *units[i], &b = *back[i];
        // The second store's raw time is compared with the first one's continuous time, as that is
        // the time a written unit carries.
        QM_FUZZ_REQUIRE(a.contPts == b.rawPts, "a written unit keeps its time");
        // The sizes come first because std::equal is given no end for its second range.
        QM_FUZZ_REQUIRE(a.size == b.size
                            && std::equal(a.bytes.begin(),
                                          a.bytes.begin() + a.size,
                                          b.bytes.begin()),
                        "a written unit keeps its bytes");
    }
    return 0;
}
