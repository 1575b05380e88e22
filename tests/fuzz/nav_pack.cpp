// One navigation pack: the PCI and DSI readers of the preview, the address rewrites of a
// save (a pack moved and moved back is the pack it was), the search pointers, and the
// scan of a set in which it leads a unit, which takes its highlight data.
#include "FuzzSupport.h"
#include "PackBuilder.h"
#include "base/Bytes.h"
#include "dvdnav/NavPack.h"
#include "preview/StreamReader.h"
#include "vob/SpuStore.h"

#include <array>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size != 2048)
        return 0;
    std::array<uint8_t, 2048> pack;
    std::memcpy(pack.data(), data, 2048);

    uint32_t endPtm = 0;
    NavButtons buttons;
    ParsePci(pack.data() + 45, 979, &endPtm, &buttons);
    QM_FUZZ_REQUIRE(buttons.count >= 0 && buttons.count <= kMaxNavButtons,
                    "the PCI reader keeps to the buttons a pack can hold");
    uint16_t vobId = 0;
    uint8_t cellId = 0;
    ParseDsi(pack.data() + 1031, 1017, &vobId, &cellId);

    const int d = int(int8_t(data[100]));
    ShiftNavPack(pack.data(), d);
    ShiftNavPack(pack.data(), -d);
    QM_FUZZ_REQUIRE(std::memcmp(pack.data(), data, 2048) == 0,
                    "a pack moved and moved back is as it was");
    const int32_t lba = int32_t(GetBE32(data, kDsiNvPckLbn) & 0xFFFFF);
    AdjustVobuEnd(pack.data(), lba, lba + data[101], data[102] & 1 ? 1 : -1);
    SearchPointerTargets(pack.data() + kDsiVobuSri, lba);

    std::vector<VobuRec> vobus(3);
    for (size_t i = 0; i < vobus.size(); ++i) {
        vobus[i].sriLba = vobus[i].startLba = int32_t(i) * 40 + lba;
        std::memcpy(vobus[i].searchInfo.data(), data + kSearchInfoOffset, kSearchInfoSize);
    }
    vobus[2].startLba += 3;
    for (size_t i = 0; i < vobus.size(); ++i)
        RemapSearchPointers(vobus, i);
    RemapSyncInfo(vobus[1], [](int32_t at) { return at + 1; });

    // A set of a video pack, this pack and a unit.
    std::vector<test::Pack> packs{test::VideoPack(720, 576, 2, true), pack};
    for (const auto &p : test::SubpicturePacks(test::MakeSpu({}), 0, 20000))
        packs.push_back(p);
    packs.push_back(pack);
    for (const auto &p : test::SubpicturePacks(test::MakeSpu({}), 1, 40000))
        packs.push_back(p);
    std::vector<uint8_t> set;
    for (const auto &p : packs)
        set.insert(set.end(), p.begin(), p.end());
    const std::string path = fuzz::WriteScratch("VTS_01_1.VOB", set.data(), set.size());
    SpuStore store;
    if (store.files.AddFile(path) != 0)
        return 0;
    store.Scan({});
    return 0;
}
