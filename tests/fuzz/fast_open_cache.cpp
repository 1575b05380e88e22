// A fast-open cache file over a small VOB set. Input: the length of the VOB bytes
// (32 bits, little-endian), the bytes of VTS_01_1.VOB, then the cache text, in which
// "@DIR@" stands for the folder the VOB file is written to. The text goes through the
// check, the recent-files list and the fast open; every unit found is decoded.
#include "FuzzSupport.h"
#include "base/Bytes.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "vob/FastOpenCache.h"
#include "vob/SpuStore.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size < 4 || size > 1024 * 1024)
        return 0;
    const size_t vobBytes = GetLE32(data, 0);
    if (vobBytes > size - 4)
        return 0;
    fuzz::ClearScratch();
    static PixelMap map;
    const std::string dir = fuzz::ScratchDir().string();
    fuzz::WriteScratch("VTS_01_1.VOB", data + 4, vobBytes);
    std::string text(reinterpret_cast<const char *>(data + 4 + vobBytes), size - 4 - vobBytes);
    for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at))
        text.replace(at, 5, dir);
    const std::string cache = fuzz::WriteScratch("QuillmarchLastFile0.txt",
                                                 reinterpret_cast<const uint8_t *>(text.data()),
                                                 text.size());
    std::string first;
    int count = 0;
    CheckCache(cache, &first, &count, true);
    const int usable = CheckCache(cache, &first, &count, false);
    FastOpenCache mru(fuzz::ScratchDir());
    QM_FUZZ_REQUIRE((usable == 0) == (mru.Count() == 1), "the list holds the usable cache");
    for (const auto &entry : mru.Entries())
        FastOpenCache::MenuText(entry);
    SpuStore store;
    if (FastOpen(store, cache) != 0)
        return 0;
    for (SpuRecord *r : store.MasterSnapshot())
        Analyse(*r, map);
    return 0;
}
