// The .idx of a VobSub: the parser, the palette rewrite (which must read back with the
// new palette and every stream and time as before), and the opening of the pair with a
// small .sub of two units (at 0 and 0x800) beside it, scanned as the editor scans it.
#include "FuzzSupport.h"
#include "PackBuilder.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "subfiles/VobSubFile.h"
#include "subfiles/VobSubIndex.h"
#include "vob/SpuStore.h"

#include <string>
#include <vector>

namespace {

// Puts one input to two uses: as text for the index parser and as the .idx file of a pair whose
// .sub is built here. The comparison of two parsed indexes checks picture size, languages, stream
// numbers, times and file positions but leaves the palette out, because the rewrite is meant to
// change it. Text that the parser refuses skips the palette part and still goes on to the opening
// of the pair.
bool SameStreams(const qm::VobSubIndex &a, const qm::VobSubIndex &b)
{
    if (a.streams.size() != b.streams.size() || a.width != b.width || a.height != b.height)
        return false;
    for (size_t i = 0; i < a.streams.size(); ++i) {
        const auto &s = a.streams[i], &t = b.streams[i];
        // The entry counts are compared here so that the loop below can use one index for both
        // lists.
        if (s.language != t.language || s.index != t.index || s.entries.size() != t.entries.size())
            return false;
        for (size_t k = 0; k < s.entries.size(); ++k)
            if (s.entries[k].timeMs != t.entries[k].timeMs
                || s.entries[k].filepos != t.entries[k].filepos)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    VobSubIndex index;
    std::string error;
    if (ParseVobSubIndex(text, index, error)) {
        std::array<uint32_t, 16> palette{};
        // The colours depend on the input's size as well as the entry's number: for 16 bytes,
        // entry 1 is 0x0F0E0D ^ 0x10 = 0x0F0E1D.
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = uint32_t(i) * 0x0F0E0D ^ uint32_t(size);
        palette[0] &= 0xFFFFFF;
        for (auto &c : palette)
            c &= 0xFFFFFF;
        VobSubIndex again;
        // The rewritten text comes from an index that has already parsed, so a refusal here is a
        // failure and not bad input.
        QM_FUZZ_REQUIRE(ParseVobSubIndex(IndexTextWithPalette(index, palette), again, error),
                        "an index with a new palette parses");
        QM_FUZZ_REQUIRE(again.hasPalette && again.palette == palette,
                        "an index with a new palette has that palette");
        QM_FUZZ_REQUIRE(SameStreams(index, again), "a new palette keeps the streams and times");
        // The answer is not used; the call only has to get through whatever index was accepted.
        VobSubFrameRefusal(index, "x.idx");
    }

    fuzz::ClearScratch();
    std::vector<test::Pack> packs = test::SubpicturePacks(test::MakeSpu({}), 0, 90000);
    for (const auto &p : test::SubpicturePacks(test::MakeSpu({}), 1, 300000))
        packs.push_back(p);
    std::vector<uint8_t> sub;
    for (const auto &p : packs)
        sub.insert(sub.end(), p.begin(), p.end());
    // PrepareVobSub is given the .idx path alone, so the .sub is written first, under the same
    // base name.
    fuzz::WriteScratch("pair.sub", sub.data(), sub.size());
    const std::string idx = fuzz::WriteScratch("pair.idx", data, size);
    SpuStore store;
    if (PrepareVobSub(store, idx) != 0)
        return 0;
    store.Scan({});
    static PixelMap map;
    // The result is ignored: a unit may be refused, but the analysis must cope with it.
    for (SpuRecord *r : store.MasterSnapshot())
        Analyse(*r, map);
    return 0;
}
