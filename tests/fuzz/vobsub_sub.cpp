// The .sub of a VobSub opened without an .idx and scanned; the units found are exported
// as a new pair, which must open with the same units, in order, with the same bytes.
#include "FuzzSupport.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "subfiles/VobSubFile.h"
#include "vob/SpuStore.h"

#include <algorithm>
#include <vector>

// Scans the input as a bare .sub, exports what was found and scans the export in a second store.
// Whatever the input holds, a failed opening or an empty scan ends the run quietly; once there are
// units, the export and its reopening have to succeed. Stream number, size and bytes are compared
// for each unit, the times are not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size < 2048 || size > 2048 * 256)
        return 0;
    fuzz::ClearScratch();
    static PixelMap map;
    // Rounded down to whole sectors: 5000 bytes give a file of 4096.
    const std::string sub = fuzz::WriteScratch("in.sub", data, size / 2048 * 2048);
    SpuStore store;
    if (PrepareVobSub(store, sub) != 0)
        return 0;
    store.Scan({});
    const std::vector<SpuRecord *> units = store.MasterSnapshot();
    // The result does not matter here: units that cannot be analysed are exported and compared
    // like the others.
    for (SpuRecord *r : units)
        Analyse(*r, map);
    if (units.empty())
        return 0;
    // A base name without extension goes to the export; the pair is opened again through its .idx.
    const std::string out = (fuzz::ScratchDir() / "out").string();
    QM_FUZZ_REQUIRE(ExportVobSub(store, units, out) == 0, "the units export as a VobSub");
    SpuStore again;
    QM_FUZZ_REQUIRE(PrepareVobSub(again, out + ".idx") == 0, "an exported VobSub opens");
    again.Scan({});
    const std::vector<SpuRecord *> back = again.MasterSnapshot();
    // Equal counts are needed before back is indexed with the positions of units.
    QM_FUZZ_REQUIRE(back.size() == units.size(), "an exported VobSub holds every unit");
    for (size_t i = 0; i < units.size(); ++i) {
        const SpuRecord &a = *units[i], &b = *back[i];
        QM_FUZZ_REQUIRE(a.streamNumber == b.streamNumber, "an exported unit keeps its stream");
        QM_FUZZ_REQUIRE(a.size == b.size
                            && std::equal(a.bytes.begin(),
                                          a.bytes.begin() + a.size,
                                          b.bytes.begin()),
                        "an exported unit keeps its bytes");
    }
    return 0;
}
