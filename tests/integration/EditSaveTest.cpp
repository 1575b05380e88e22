// Edits saved into the generated discs (private copies), read back by our own scan and
// by FFmpeg's demuxer and decoder: each edited unit holds exactly its edit, every other
// sector of the files is as it was, and the files keep their sizes. Also the growth
// cases, the bitmap import, the .sup export and reopening it.
#include "FfmpegSubtitles.h"
#include "RecordingHooks.h"
#include "TestSupport.h"
#include "spu/BitmapFile.h"
#include "spu/ControlSequence.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "subfiles/SupFile.h"
#include "vob/SpuStore.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>

namespace qm {
namespace {

namespace fs = std::filesystem;

// The tests open disc files as an SpuStore, edit its SpuRecords in memory, write them with SaveAll
// and open the same files again to compare. What is needed for the comparison has to be copied
// before the step that changes it: file contents before the save, unit bytes before the edit or
// before the store is released. The helpers work out which sectors a save may touch and compare
// files and decoded pictures. Edit functions return 0 on success, and the recorded alerts show
// what a user would have been told.
std::vector<uint8_t> Bytes(const SpuRecord &r)
{
    // Only the first size bytes belong to the unit; whatever the buffer holds after them is left
    // out of comparisons.
    return {r.bytes.begin(), r.bytes.begin() + r.size};
}

// Sectors, per file of the set, that are packs of the given units.
std::vector<std::set<uint32_t>> PackSectors(const SpuStore &store,
                                            const std::vector<const SpuRecord *> &units)
{
    // One set per file, in the order of store.files. Callers pair the sets by index with their own
    // list of paths, so both must have the same order.
    std::vector<std::set<uint32_t>> out(size_t(store.files.count()));
    for (const SpuRecord *r : units)
        for (uint32_t p = 0; p < r->packCount; ++p) {
            const int f = store.files.IndexOf(r->packs[p].file);
            EXPECT_GE(f, 0);
            // EXPECT_GE does not stop the function, so a pack with an unknown file must be kept
            // from indexing out.
            if (f >= 0)
                out[size_t(f)].insert(r->packs[p].sectorInFile);
        }
    return out;
}

// Every sector that is not listed is byte-identical; the sizes are the same.
void ExpectOnlySectorsChanged(const std::vector<std::vector<uint8_t>> &before,
                              const std::vector<std::string> &files,
                              const std::vector<std::set<uint32_t>> &allowed,
                              int *changedCount = nullptr)
{
    int changed = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const auto after = test::ReadFileBytes(files[f]);
        // The comparison below relies on equal sizes to stay inside both buffers. A failure here
        // leaves only this helper, and changedCount is then not written.
        ASSERT_EQ(after.size(), before[f].size()) << files[f];
        for (size_t s = 0; s * 2048 < after.size(); ++s) {
            // The last piece may be shorter than a sector: 5000 bytes are compared as 2048, 2048
            // and 904.
            const size_t n = std::min<size_t>(2048, after.size() - s * 2048);
            if (std::memcmp(after.data() + s * 2048, before[f].data() + s * 2048, n) == 0)
                continue;
            ++changed;
            // A listed sector may change but need not. Callers that want proof of a write use the
            // count.
            EXPECT_TRUE(allowed[f].count(uint32_t(s))) << files[f] << " sector " << s;
        }
    }
    if (changedCount)
        *changedCount = changed;
}

// The same visible picture: FFmpeg crops a subtitle to its visible pixels but not a
// forced (menu) one, so a rectangle may hold more background around the same pixels.
void ExpectSamePicture(const test::FfmpegSubpicture &was,
                       const test::FfmpegSubpicture &now,
                       uint8_t background)
{
    ASSERT_TRUE(was.visible && now.visible);
    // The area compared covers both rectangles: x 100 with width 50 and x 90 with width 70 give
    // columns 90 to 159.
    const int x0 = std::min(was.x, now.x), y0 = std::min(was.y, now.y);
    const int x1 = std::max(was.x + was.w, now.x + now.w),
              y1 = std::max(was.y + was.h, now.y + now.h);
    int mismatches = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // A negative value from At counts as background, so a pixel that only one rectangle
            // holds matches only if it is background there.
            int a = was.At(x, y), b = now.At(x, y);
            a = a < 0 ? background : a;
            b = b < 0 ? background : b;
            // The first three differences are reported one by one, but all of them are counted for
            // the check at the end.
            if (a != b && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << a << " then " << b;
        }
    EXPECT_EQ(mismatches, 0);
}

// GoogleTest builds a new fixture for each test, so alerts do not carry over between tests. The
// tests call Analyse on a unit before they read its pixels through the shared map.
class EditSave : public ::testing::Test
{
protected:
    PixelMap map;
    test::RecordingHooks hooks;
};

TEST_F(EditSave, SavedEditsReadBackWithOurScanAndFfmpeg)
{
    QM_REQUIRE_DISC("pal");
    const test::DiscCopy copy("pal", "editsave");
    const auto files = copy.TitleFiles();
    ASSERT_EQ(files.size(), 3u);
    std::vector<std::vector<uint8_t>> original;
    for (const auto &f : files)
        original.push_back(test::ReadFileBytes(f));
    const auto truth = test::Truth("pal");

    auto store = test::OpenAndScan(files);
    // These pointers lead to records held by the store, so they are usable only while it lives.
    // The edits below change the same records in place.
    auto units = store->MasterSnapshot();
    ASSERT_EQ(units.size(), 40u);
    // Copied before any edit, as these are the bytes that untouched units must still have and that
    // the decoder's earlier result is made from.
    std::vector<std::vector<uint8_t>> originalBytes;
    for (const SpuRecord *r : units)
        originalBytes.push_back(Bytes(*r));

    // One edit per unit, on units of both streams; G spans two files.
    auto pick = [&](int stream, int index) -> SpuRecord & {
        // Streams count from 0 here. A unit that is not found throws, which ends the test instead
        // of returning a reference to nothing.
        for (SpuRecord *r : units)
            if (r->streamNumber == stream && int(r->indexInStream) == index)
                return *r;
        throw std::runtime_error("no such unit");
    };
    SpuRecord &forcedUnit = pick(0, 1);
    SpuRecord &moved = pick(0, 2);
    SpuRecord &shortened = pick(0, 3);
    SpuRecord &cropped = pick(1, 0);
    SpuRecord &hidden = pick(0, 5);
    SpuRecord &faded = pick(0, 4);
    const auto &spanning = truth["spanningUnits"][0];
    // The truth data gives full stream ids, so 0x21 becomes stream number 1.
    SpuRecord &spanner = pick(spanning["stream"].get<int>() - 0x20, spanning["index"]);
    ASSERT_EQ(spanner.packCount, 2u);
    // Without packs in two different files, the save would not be tried across a file boundary.
    ASSERT_NE(spanner.packs[0].file, spanner.packs[1].file);
    // A unit that was already forced would make the first edit pass without changing anything.
    ASSERT_FALSE(forcedUnit.HasForcedStart());

    ASSERT_EQ(SetStartCommand(forcedUnit, true), 0);
    ASSERT_EQ(SetVerticalMove(moved, map, 40), 0);
    ASSERT_EQ(SetHorizontalMove(moved, -30), 0);
    ASSERT_EQ(moved.verticalMove, 40);
    ASSERT_EQ(SetDuration(shortened, 1000), 0);
    ASSERT_EQ(EncodeUnit(cropped, map, true), 0);
    ASSERT_EQ(HideBitmap(hidden, map), 0);
    ASSERT_EQ(AddFadeIn(faded, map), 0);
    // Two sequences belong to the unit without its fade, and the rest are fade steps: six
    // sequences mean four steps.
    const int fadeSteps = faded.SequenceCount() - 2;
    ASSERT_GE(fadeSteps, 4);
    ASSERT_EQ(SetContrast(spanner, map, 7, 4), 0);
    const std::vector<const SpuRecord *> edited
        = {&forcedUnit, &moved, &shortened, &cropped, &hidden, &faded, &spanner};

    ASSERT_EQ(store->SaveAll(), 0);
    EXPECT_TRUE(hooks.alerts.empty());
    EXPECT_FALSE(store->HasModifications());
    int changed = 0;
    ExpectOnlySectorsChanged(original, files, PackSectors(*store, edited), &changed);
    // Seven units were edited, so at least seven sectors must differ. A save that wrote nothing
    // would pass the sector check alone.
    EXPECT_GE(changed, int(edited.size()));

    // Our own scan of the saved files: the edited units as saved, the others as before.
    std::vector<std::vector<uint8_t>> saved;
    // Taken after SaveAll, so these are the bytes as the save left them in the records.
    for (const SpuRecord *r : units)
        saved.push_back(Bytes(*r));
    auto rescan = test::OpenAndScan(files);
    auto back = rescan->MasterSnapshot();
    ASSERT_EQ(back.size(), units.size());
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        // Both scans list the units in the same order, so index i means the same unit in each, and
        // the pointer tells whether it was edited.
        const bool wasEdited = std::find(edited.begin(), edited.end(), units[i]) != edited.end();
        EXPECT_EQ(Bytes(*back[i]), wasEdited ? saved[i] : originalBytes[i]);
        EXPECT_EQ(back[i]->rawPts, units[i]->rawPts);
        EXPECT_EQ(back[i]->packCount, units[i]->packCount);
        EXPECT_FALSE(back[i]->modified);
    }
    // A unit's spuNumber is also its index in the snapshot.
    const SpuRecord &forcedBack = *back[forcedUnit.spuNumber];
    EXPECT_TRUE(forcedBack.HasForcedStart());
    const SpuRecord &movedBack = *back[moved.spuNumber];
    // A positive vertical move goes up and a negative horizontal one goes left: a home position of
    // 100,400 reads back as 70,360.
    EXPECT_EQ(movedBack.area[1], moved.homeArea[1] - 40);
    EXPECT_EQ(movedBack.area[0], moved.homeArea[0] - 30);
    // Delays are stored in steps of 1024/90 ms, about 11.4 ms, so 1000 ms cannot be met exactly:
    // 87 steps give 989.9 ms and 88 give 1001.2.
    EXPECT_NEAR(DelayMs(*back[shortened.spuNumber], -1), 1000, 40);
    SpuRecord &hiddenBack = *back[hidden.spuNumber];
    // Analyse has to come first, since it works out whether any pixel is visible.
    ASSERT_EQ(Analyse(hiddenBack, map), 0);
    EXPECT_TRUE(hiddenBack.empty);
    EXPECT_EQ(back[faded.spuNumber]->SequenceCount(), 2 + fadeSteps);
    // The fade adds sequences at the start and must leave the time the unit disappears as it was.
    EXPECT_EQ(DelayMs(*back[faded.spuNumber], -1), DelayMs(*units[faded.spuNumber], -1));

    // FFmpeg's demuxer puts together the same bytes from the saved packs.
    const auto demuxed = test::FfmpegUnits(files);
    ASSERT_EQ(demuxed.size(), back.size());
    // The key includes the stream because units of different streams may share a PTS. The pointers
    // refer into demuxed, which must not change while the map is in use.
    std::map<std::pair<int, uint32_t>, const test::FfmpegUnit *> byPts;
    for (const auto &u : demuxed)
        byPts[{u.streamId, u.pts}] = &u;
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        auto it = byPts.find({0x20 + back[i]->streamNumber, back[i]->rawPts});
        ASSERT_NE(it, byPts.end()) << "FFmpeg has no unit at this unit's PTS";
        EXPECT_EQ(it->second->bytes, Bytes(*back[i]));
        // What follows the unit in its packs must be zero padding; an empty tail passes too.
        EXPECT_TRUE(std::all_of(it->second->tail.begin(), it->second->tail.end(), [](uint8_t b) {
            return b == 0;
        }));
    }
    // And its decoder sees each edit; the other units decode as they did.
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        const auto was = test::FfmpegDecode(originalBytes[i]);
        const auto now = test::FfmpegDecode(Bytes(*back[i]));
        ASSERT_TRUE(was && now);
        const SpuRecord *r = units[i];
        if (r == &forcedUnit) {
            EXPECT_FALSE(was->forced);
            EXPECT_TRUE(now->forced);
            // The picture comparison needs the background type, which comes from analysing this
            // unit.
            ASSERT_EQ(Analyse(*back[i], map), 0);
            ExpectSamePicture(*was, *now, back[i]->backgroundType);
        } else if (r == &moved) {
            EXPECT_EQ(now->x, was->x - 30);
            EXPECT_EQ(now->y, was->y - 40);
            EXPECT_EQ(now->types, was->types);
        } else if (r == &shortened) {
            // The same integer arithmetic as the decoder's: a delay of 88 gives 90112 / 90 = 1001
            // ms.
            EXPECT_EQ(now->endMs, uint32_t(back[i]->sequences.back().delay) * 1024 / 90);
            EXPECT_NEAR(now->endMs, 1000, 40);
            EXPECT_EQ(now->types, was->types);
        } else if (r == &hidden) {
            EXPECT_TRUE(was->visible);
            EXPECT_FALSE(now->visible);
        } else if (r == &faded) {
            // FFmpeg shows a unit as its first sequence leaves it: the fade starts fully
            // transparent, so there is nothing to show.
            EXPECT_TRUE(was->visible);
            EXPECT_FALSE(now->visible);
        } else if (r == &spanner) {
            // Contrast changes how opaque each pixel type is, not which type a pixel has, so the
            // types and the end time stay.
            EXPECT_EQ(now->types, was->types);
            EXPECT_EQ(now->endMs, was->endMs);
        } else {
            // Cropped units show the same pixels at the same place; the others are as
            // they were in every respect.
            EXPECT_EQ(now->visible, was->visible);
            EXPECT_EQ(now->x, was->x);
            EXPECT_EQ(now->y, was->y);
            EXPECT_EQ(now->types, was->types);
            EXPECT_EQ(now->forced, was->forced);
            EXPECT_EQ(now->endMs, was->endMs);
        }
    }
}

TEST_F(EditSave, MenuUnitKeepsItsButtonsWhenSaved)
{
    QM_REQUIRE_DISC("menu");
    const test::DiscCopy copy("menu", "editsave");
    const std::vector<std::string> files = {(copy.videoTs / "VTS_01_0.VOB").string()};
    const std::vector<std::vector<uint8_t>> before = {test::ReadFileBytes(files[0])};
    auto store = test::OpenAndScan(files);
    auto units = store->MasterSnapshot();
    ASSERT_EQ(units.size(), 1u);
    SpuRecord &menu = *units[0];
    // A menu without buttons would let the comparison of the counts after the save pass with 0 on
    // both sides.
    ASSERT_GT(menu.buttonCount, 0u);
    const int buttons = int(menu.buttonCount);
    // Puts colour 14 at index 1, which is where values[1] is read back below.
    ASSERT_EQ(SetColour(menu, 14, 1), 0);
    ASSERT_TRUE(menu.modified);
    ASSERT_EQ(store->SaveAll(), 0);
    ExpectOnlySectorsChanged(before, files, PackSectors(*store, {&menu}));
    // The bytes are copied because resetting the store ends the life of the record that menu
    // refers to.
    const std::vector<uint8_t> saved = Bytes(menu);
    store.reset();

    auto back = test::OpenAndScan(files);
    ASSERT_EQ(back->Total(), 1);
    // The snapshot vector is a temporary, but the record belongs to the store, so r stays valid as
    // long as back does.
    const SpuRecord &r = *back->MasterSnapshot()[0];
    EXPECT_EQ(Bytes(r), saved);
    EXPECT_EQ(int(r.buttonCount), buttons);
    SpuCommand colours;
    // A negative result means that sequence 0 has no such command; otherwise colours is filled in.
    ASSERT_GE(r.FindCommand(kSetColor, 0, &colours), 0);
    EXPECT_EQ(colours.values[1], 14);
    const auto demuxed = test::FfmpegUnits(files);
    ASSERT_EQ(demuxed.size(), 1u);
    EXPECT_EQ(demuxed[0].bytes, saved);
}

TEST_F(EditSave, FadeTakesTheLastPacksRoomOrIsRefused)
{
    QM_REQUIRE_DISC("pal");
    const test::DiscCopy copy("pal", "editsave");
    const auto files = copy.TitleFiles();
    std::unique_ptr<SpuStore> store = test::OpenAndScan(files);
    auto units = store->MasterSnapshot();
    // The unit with the least room after it in its last pack.
    SpuRecord *tight = nullptr;
    // On a tie the first unit is kept, as only a strictly smaller room replaces it.
    for (SpuRecord *r : units)
        if (!tight || r->freeSpace < tight->freeSpace)
            tight = r;
    ASSERT_NE(tight, nullptr);
    const int room = tight->freeSpace;
    // A fade step takes 8 bytes, so a room of 32 to 63 bytes allows four to seven steps.
    ASSERT_GE(room, 32) << "the disc has no unit with room for four fade steps";
    ASSERT_LT(room, 64) << "the disc has no tight unit";
    const int size = tight->size;
    // Kept by value, since the record is gone once the store is reset and the number finds the
    // unit again after each reopening.
    const uint32_t number = tight->spuNumber;

    // It fits: the fade takes the room of the last pack, which the save fills.
    ASSERT_EQ(AddFadeIn(*tight, map), 0);
    const int steps = tight->SequenceCount() - 2;
    // With 45 bytes of room this gives 5 steps, which take 40 bytes.
    EXPECT_EQ(steps, room / 8);
    ASSERT_EQ(store->SaveAll(), 0);
    // The unit grows by the room rounded down to an even number: 45 bytes give 44. At most one
    // byte is left over, as the check after reopening expects.
    EXPECT_EQ(tight->size, size + room / 2 * 2);
    store.reset(); // its write locks go with it
    auto filled = test::OpenAndScan(files);
    SpuRecord &back = *filled->MasterSnapshot()[number];
    EXPECT_EQ(back.SequenceCount(), 2 + steps);
    EXPECT_LE(back.freeSpace, 1);
    for (const auto &u : test::FfmpegUnits(files))
        if (u.pts == back.rawPts && u.streamId == 0x20 + back.streamNumber) {
            EXPECT_EQ(u.bytes, Bytes(back));
        }

    // Without its fade the unit keeps its size; a new fade then asks for more room than
    // the table can give up and the last pack has: refused, nothing written.
    ASSERT_EQ(RemoveFade(back, map), 0);
    ASSERT_EQ(filled->SaveAll(), 0);
    filled.reset();
    auto again = test::OpenAndScan(files);
    SpuRecord &plain = *again->MasterSnapshot()[number];
    ASSERT_EQ(plain.SequenceCount(), 2);
    // With no room left in the pack, the new fade can only be refused.
    ASSERT_LE(plain.freeSpace, 1);
    std::vector<std::vector<uint8_t>> before;
    for (const auto &f : files)
        before.push_back(test::ReadFileBytes(f));
    // Cleared so that the single alert counted below can only come from the refused fade.
    hooks.alerts.clear();
    EXPECT_EQ(AddFadeIn(plain, map), -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0], "Not enough room to add fade-in");
    // The refusal has to leave the record as it was, with its two sequences and not marked as
    // modified, so that the save below has nothing to write.
    EXPECT_EQ(plain.SequenceCount(), 2);
    EXPECT_FALSE(plain.modified);
    ASSERT_EQ(again->SaveAll(), 0);
    for (size_t f = 0; f < files.size(); ++f)
        EXPECT_EQ(test::ReadFileBytes(files[f]), before[f]) << files[f];
}

TEST_F(EditSave, BitmapImportOnTheDisc)
{
    QM_REQUIRE_DISC("ntsc");
    const test::DiscCopy copy("ntsc", "editsave");
    const auto files = copy.TitleFiles();
    auto store = test::OpenAndScan(files);
    auto units = store->MasterSnapshot();
    // Units 1, 2 and 3 are used by index below.
    ASSERT_GE(units.size(), 4u);
    const fs::path bmp = copy.videoTs.parent_path() / "unit.bmp";
    // A different colour for each of the four pixel types lets the import tell from a bitmap's
    // colour which type was meant. Export and import must use the same table.
    const TypeColours distinct{Rgb{0, 0, 0}, Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};

    // Unit 1's picture into unit 3, which has room for it.
    SpuRecord &source = *units[1];
    SpuRecord &target = *units[3];
    ASSERT_EQ(Analyse(source, map), 0);
    ASSERT_EQ(SaveBmp(source, map, bmp.string(), 4, nullptr, &distinct, DisplayState{}), 0);
    // The expected picture on the whole 720x480 frame, so that it can be compared whatever area
    // the import chooses. With the area at 100,400, bitmap pixel 5,2 goes to 402 * 720 + 105 =
    // 289545.
    std::vector<uint8_t> frame(720 * 480, source.backgroundType);
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            frame[size_t(source.area[1] + y) * 720 + size_t(source.area[0] + x)]
                = PixelAt(source, map, x, y);
    ASSERT_EQ(LoadBmp(target, map, bmp.string(), nullptr, &distinct, DisplayState{}, EditSettings{}),
              0);
    // Its area is the source's useful pixels plus the crop borders.
    EXPECT_LE(target.area[0], source.area[0] + source.contentLeft);
    // contentLeft and contentRight are counted from the left edge of the source's bitmap, so
    // area[0] is added to place them in the frame.
    EXPECT_GE(target.area[2], source.area[0] + source.contentRight);
    ASSERT_EQ(store->SaveAll(), 0);

    // A picture that cannot fit into unit 2: its bitmap, place and bytes stay.
    SpuRecord &full = *units[2];
    ASSERT_EQ(Analyse(full, map), 0);
    // The pixels and the area are copied now, to be compared after the refused import.
    std::vector<uint8_t> shown;
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x)
            shown.push_back(PixelAt(full, map, x, y));
    const std::vector<uint16_t> area(full.area, full.area + 4);
    {
        // A 24-bit BMP: 54 bytes of headers, then 3 bytes per pixel. A row takes 2160 bytes, a
        // multiple of 4, so no padding is needed.
        std::vector<uint8_t> noise(720 * 480 * 3 + 54, 0);
        // Random pixels hardly ever form runs, so run-length coding cannot shrink them enough for
        // the unit's room. The fixed seed gives the same picture on each run.
        std::mt19937 random(3);
        for (size_t i = 54; i < noise.size(); ++i)
            noise[i] = uint8_t(random());
        noise[0] = 'B';
        noise[1] = 'M';
        // The info header starts at byte 14 with its own length, 40, followed by width and height.
        // Then come one plane and 24 bits per pixel; the compression field stays 0, meaning
        // uncompressed.
        PutLE32(noise.data(), 14, 40);
        PutLE32(noise.data(), 18, 720);
        PutLE32(noise.data(), 22, 480);
        noise[26] = 1;
        noise[28] = 24;
        std::ofstream(bmp, std::ios::binary)
            .write(reinterpret_cast<const char *>(noise.data()), std::streamsize(noise.size()));
    }
    std::vector<std::vector<uint8_t>> before;
    for (const auto &f : files)
        before.push_back(test::ReadFileBytes(f));
    hooks.alerts.clear();
    EXPECT_EQ(LoadBmp(full, map, bmp.string(), nullptr, &distinct, DisplayState{}, EditSettings{}),
              -1);
    ASSERT_EQ(hooks.alerts.size(), 1u);
    EXPECT_EQ(hooks.alerts[0],
              "Ooops! The modified encoded subpic does not fit in the available space on the DVD!");
    EXPECT_EQ(std::vector<uint16_t>(full.area, full.area + 4), area);
    // Analysed afresh, so the pixels read below come from the unit's bytes and not from what the
    // import attempt left in the map.
    ASSERT_EQ(Analyse(full, map), 0);
    std::vector<uint8_t> shownAfter;
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x)
            shownAfter.push_back(PixelAt(full, map, x, y));
    EXPECT_EQ(shownAfter, shown);
    EXPECT_FALSE(full.modified);
    // Nothing is marked as modified, so this save must succeed and leave the files byte for byte
    // the same.
    ASSERT_EQ(store->SaveAll(), 0);
    for (size_t f = 0; f < files.size(); ++f)
        EXPECT_EQ(test::ReadFileBytes(files[f]), before[f]);

    // Read back: unit 3 shows unit 1's pixels where unit 1 shows them.
    auto rescan = test::OpenAndScan(files);
    SpuRecord &imported = *rescan->MasterSnapshot()[3];
    ASSERT_EQ(Analyse(imported, map), 0);
    // Each pixel is looked up at its place in the frame, so the imported area may have other
    // borders than the source's. The ASSERT stops at the first wrong pixel.
    for (int y = 0; y < imported.height; ++y)
        for (int x = 0; x < imported.width; ++x)
            ASSERT_EQ(PixelAt(imported, map, x, y),
                      frame[size_t(imported.area[1] + y) * 720 + size_t(imported.area[0] + x)])
                << x << "," << y;
    const auto theirs = test::FfmpegDecode(Bytes(imported));
    // The source unit was never edited, so its record in the first store still holds the picture
    // to compare with.
    const auto sourceTheirs = test::FfmpegDecode(Bytes(source));
    ASSERT_TRUE(theirs && sourceTheirs);
    // The positions agree even if the two areas differ, because FFmpeg crops an unforced subtitle
    // to its visible pixels.
    EXPECT_EQ(theirs->x, sourceTheirs->x);
    EXPECT_EQ(theirs->y, sourceTheirs->y);
    EXPECT_EQ(theirs->types, sourceTheirs->types);
}

TEST_F(EditSave, SupExportReopensAsTheSameUnits)
{
    QM_REQUIRE_DISC("pal");
    const test::DiscCopy copy("pal", "editsave");
    auto store = test::OpenAndScan(copy.TitleFiles());
    std::vector<SpuRecord *> stream1;
    for (SpuRecord *r : store->MasterSnapshot())
        if (r->streamNumber == 1)
            stream1.push_back(r);
    ASSERT_EQ(stream1.size(), 15u);
    // SaveSup writes the store's selected units, here the 15 of stream 1 in disc order.
    store->selected = stream1;
    const fs::path sup = copy.videoTs.parent_path() / "fr.sup";
    ASSERT_EQ(SaveSup(*store, sup.string()), 0);

    SpuStore opened;
    ASSERT_EQ(LoadSup(opened, sup.string()), 0);
    auto units = opened.MasterSnapshot();
    ASSERT_EQ(units.size(), stream1.size());
    EXPECT_EQ(opened.GetVideoFormat(), kFormatPal);
    // Starting from 0 makes the loop also require the first unit to come after time 0.
    uint32_t previous = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bytes(*units[i]), Bytes(*stream1[i]));
        EXPECT_EQ(units[i]->contPts, stream1[i]->contPts);
        // The file carries the continuous time, not the disc's raw PTS, so after reopening both
        // times equal the old contPts.
        EXPECT_EQ(units[i]->rawPts, stream1[i]->contPts);
        // The units were on stream 1, but the .sup does not bring back stream, VOB or cell, so all
        // three read as 0.
        EXPECT_EQ(units[i]->streamNumber, 0);
        EXPECT_EQ(units[i]->vobId, 0);
        EXPECT_EQ(units[i]->cellId, 0);
        EXPECT_EQ(units[i]->HasForcedStart(), stream1[i]->HasForcedStart());
        EXPECT_GT(units[i]->contPts, previous); // one time line across the VOB's cells
        previous = units[i]->contPts;
        // Equal bytes have to decode alike as well: type map, horizontal position and forced flag
        // are compared through FFmpeg.
        const auto a = test::FfmpegDecode(Bytes(*units[i]));
        const auto b = test::FfmpegDecode(Bytes(*stream1[i]));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->types, b->types);
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->forced, b->forced);
    }
    // The first VOBU of the domain is time 0.
    EXPECT_EQ(units[0]->contPts, stream1[0]->rawPts - store->vobus[0].startPtm);
}

} // namespace
} // namespace qm
