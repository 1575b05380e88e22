// The write journal on small files: what it records before a write, undo and rollback
// giving the original bytes and sizes back, an undo refused after a change, and journals
// cut short or damaged.
#include "base/WriteJournal.h"

#include "TestSupport.h"
#include "base/OsFile.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

void WriteFile(const fs::path &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 5));
    return b;
}

// Where each test's files are: a 64 KiB "VOB", a 6 KiB "IFO" and no "BUP" yet.
class WriteJournalTest : public testing::Test
{
public:
    void SetUp() override
    {
        WriteFile(vob, Pattern(65536, 1));
        WriteFile(ifo, Pattern(6144, 2));
        originalVob = test::ReadFileBytes(vob);
        originalIfo = test::ReadFileBytes(ifo);
    }

    // An operation as a save makes it: two ranges of the VOB (one batch), the IFO
    // rewritten longer and the BUP created. The journal is left as End leaves it when
    // complete is true, else as a crash after the writes leaves it.
    void RunOperation(bool complete)
    {
        WriteJournal journal(path);
        journal.Begin("save");
        OsFile v, i, b;
        ASSERT_TRUE(v.OpenReadWrite(vob.string()));
        ASSERT_TRUE(journal.Protect(vob.string(), 4096, 2048));
        ASSERT_TRUE(journal.Protect(vob.string(), 30000, 100));
        ASSERT_TRUE(journal.Sync());
        ASSERT_TRUE(journal.Write(v, 4096, Bytes(2048, 0xAA).data(), 2048));
        ASSERT_TRUE(journal.Write(v, 30000, Bytes(100, 0xBB).data(), 100));
        ASSERT_TRUE(journal.ProtectWhole(ifo.string()));
        ASSERT_TRUE(journal.ProtectWhole(bup.string()));
        ASSERT_TRUE(journal.Sync());
        ASSERT_TRUE(i.OpenReadWrite(ifo.string()));
        ASSERT_TRUE(journal.Write(i, 0, Bytes(8192, 0xCC).data(), 8192));
        ASSERT_TRUE(b.OpenOrCreate(bup.string()));
        ASSERT_TRUE(journal.Write(b, 0, Bytes(8192, 0xCC).data(), 8192));
        if (complete) {
            ASSERT_EQ(journal.End(), JournalEnd::Completed);
        }
    }

    void ExpectOriginals()
    {
        EXPECT_EQ(test::ReadFileBytes(vob), originalVob);
        EXPECT_EQ(test::ReadFileBytes(ifo), originalIfo);
        EXPECT_FALSE(fs::exists(bup)) << "a file the operation created goes again";
    }

    test::ScratchDir scratch{"journal"};
    fs::path vob = scratch.dir / "VTS_01_1.VOB";
    fs::path ifo = scratch.dir / "VTS_01_0.IFO";
    fs::path bup = scratch.dir / "VTS_01_0.BUP";
    fs::path path = scratch.dir / "quillmarch-VTS_01.journal";
    Bytes originalVob, originalIfo;
};

} // namespace

TEST(Crc32, MatchesTheStandardCheckValue)
{
    const char text[] = "123456789";
    EXPECT_EQ(Crc32(text, 9), 0xCBF43926u);
    EXPECT_EQ(Crc32(text + 4, 5, Crc32(text, 4)), 0xCBF43926u) << "continued in two parts";
}

TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndSplit)
{
    // The checksum takes eight bytes a step: every length around that step, continued
    // from every split, against the polynomial worked bit by bit.
    auto bitwise = [](const Bytes &b, size_t from, size_t to) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = from; i < to; ++i) {
            c ^= b[i];
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    const Bytes data = Pattern(300, 77);
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 299, 300}) {
        const uint32_t expected = bitwise(data, 0, n);
        EXPECT_EQ(Crc32(data.data(), n), expected) << n << " bytes";
        for (size_t split = 0; split <= n; split += 3)
            ASSERT_EQ(Crc32(data.data() + split, n - split, Crc32(data.data(), split)), expected)
                << n << " bytes split at " << split;
    }
}

TEST_F(WriteJournalTest, BytesHandedInByTheCallerAreWhatARollbackPutsBack)
{
    // A save hands in the bytes it has just read for the plan of a pack: they are not read
    // again, a part protected already is not recorded twice, and bytes past the file's
    // end are left to the size restore.
    const Bytes head(originalVob.begin() + 100, originalVob.begin() + 164);
    const Bytes tail(originalVob.end() - 16, originalVob.end());
    {
        WriteJournal journal(path);
        journal.Begin("save");
        OsFile v;
        ASSERT_TRUE(v.OpenReadWrite(vob.string()));
        ASSERT_TRUE(journal.Protect(vob.string(), 100, 32));
        ASSERT_TRUE(journal.ProtectKnown(vob.string(), 100, head.data(), int64_t(head.size())));
        Bytes pastEnd(tail);
        pastEnd.resize(48, 0xEE);
        ASSERT_TRUE(journal.ProtectKnown(vob.string(), 65536 - 16, pastEnd.data(), 48));
        EXPECT_FALSE(journal.ProtectKnown(vob.string(), 0, nullptr, 4));
        ASSERT_TRUE(journal.Sync());
        EXPECT_EQ(ReadJournal(path).ranges, 3) << "only [132, 164) is new of the second";
        ASSERT_TRUE(journal.Write(v, 100, Bytes(96, 0x11).data(), 96));
        ASSERT_TRUE(journal.Write(v, 65536 - 16, Bytes(48, 0x22).data(), 48));
        // No End: the state a crash after the writes leaves.
    }
    ASSERT_NE(test::ReadFileBytes(vob), originalVob);
    ASSERT_EQ(RollBackJournal(path).result, RollbackResult::Done);
    EXPECT_EQ(test::ReadFileBytes(vob), originalVob) << "same bytes and the original size";
}

TEST_F(WriteJournalTest, ProtectionsReachTheDiskInOneBatchBeforeAnyWrite)
{
    WriteJournal journal(path);
    journal.Begin("save");
    ASSERT_TRUE(journal.Protect(vob.string(), 0, 2048));
    ASSERT_TRUE(journal.Protect(vob.string(), 8192, 2048));
    ASSERT_TRUE(journal.Protect(vob.string(), 1024, 2048)) << "overlaps the first";
    EXPECT_EQ(JournalStatusOf(path), JournalStatus::None) << "held until the sync";
    ASSERT_TRUE(journal.Sync());
    JournalContents on = ReadJournal(path);
    EXPECT_EQ(on.status, JournalStatus::Incomplete);
    EXPECT_EQ(on.what, "save");
    EXPECT_EQ(on.ranges, 3) << "the overlap is recorded only for its new bytes";
    ASSERT_EQ(on.files.size(), 1u);

    // A write of bytes protected already needs no new record; one beyond them is
    // recorded and synced before it is made.
    OsFile v;
    ASSERT_TRUE(v.OpenReadWrite(vob.string()));
    ASSERT_TRUE(journal.Write(v, 512, Bytes(1024, 1).data(), 1024));
    EXPECT_EQ(ReadJournal(path).ranges, 3);
    ASSERT_TRUE(journal.Write(v, 20000, Bytes(10, 1).data(), 10));
    EXPECT_EQ(ReadJournal(path).ranges, 4);
    EXPECT_EQ(journal.End(), JournalEnd::Completed);
    EXPECT_EQ(JournalStatusOf(path), JournalStatus::Complete);
}

TEST_F(WriteJournalTest, UndoGivesBackEveryRangeAndSizeAndRemovesCreatedFiles)
{
    RunOperation(true);
    ASSERT_NE(test::ReadFileBytes(vob), originalVob);
    ASSERT_EQ(fs::file_size(ifo), 8192u);
    const RollbackReport undo = UndoJournal(path);
    ASSERT_EQ(undo.result, RollbackResult::Done);
    EXPECT_EQ(undo.files.size(), 3u);
    ExpectOriginals();
    EXPECT_FALSE(fs::exists(path)) << "an undone operation cannot be undone twice";
    EXPECT_EQ(UndoJournal(path).result, RollbackResult::NoJournal);
}

TEST_F(WriteJournalTest, AnOperationThatProtectedNothingLeavesTheEarlierJournal)
{
    RunOperation(true);
    const Bytes before = test::ReadFileBytes(path);
    WriteJournal next(path);
    next.Begin("CLUT save");
    EXPECT_EQ(next.End(), JournalEnd::Nothing);
    EXPECT_EQ(test::ReadFileBytes(path), before);

    // One that protects something replaces it.
    next.Begin("re-timing");
    ASSERT_TRUE(next.Prepare(vob.string(), 0, 16));
    EXPECT_EQ(next.End(), JournalEnd::Completed);
    EXPECT_EQ(ReadJournal(path).what, "re-timing");
}

TEST_F(WriteJournalTest, UndoIsRefusedWhenAFileChangedSinceAndWritesNothing)
{
    struct Case
    {
        const char *name;
        std::function<void(WriteJournalTest &)> change;
        const char *file;
    } cases[] = {
        {"a byte the save wrote",
         [](WriteJournalTest &t) {
             OsFile v;
             ASSERT_TRUE(v.OpenReadWrite(t.vob.string()));
             ASSERT_TRUE(v.WriteAt(30050, "x", 1));
         },
         "VTS_01_1.VOB"},
        {"a byte the file grew by",
         [](WriteJournalTest &t) {
             OsFile i;
             ASSERT_TRUE(i.OpenReadWrite(t.ifo.string()));
             ASSERT_TRUE(i.WriteAt(7000, "x", 1));
         },
         "VTS_01_0.IFO"},
        {"the size",
         [](WriteJournalTest &t) {
             OsFile b;
             ASSERT_TRUE(b.OpenReadWrite(t.bup.string()));
             ASSERT_TRUE(b.Truncate(4096));
         },
         "VTS_01_0.BUP"},
        {"a file removed", [](WriteJournalTest &t) { fs::remove(t.bup); }, "VTS_01_0.BUP"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove(bup);
        RunOperation(true);
        c.change(*this);
        const Bytes vobNow = test::ReadFileBytes(vob), ifoNow = test::ReadFileBytes(ifo);
        const Bytes journalNow = test::ReadFileBytes(path);
        const RollbackReport undo = UndoJournal(path);
        EXPECT_EQ(undo.result, RollbackResult::Changed);
        ASSERT_EQ(undo.problems.size(), 1u);
        EXPECT_NE(undo.problems[0].find(c.file), std::string::npos) << undo.problems[0];
        EXPECT_EQ(test::ReadFileBytes(vob), vobNow);
        EXPECT_EQ(test::ReadFileBytes(ifo), ifoNow);
        EXPECT_EQ(test::ReadFileBytes(path), journalNow) << "the journal stays as it was";
        fs::remove(path);
    }
}

TEST_F(WriteJournalTest, AnIncompleteJournalIsRolledBackAndARollbackCanBeRunAgain)
{
    RunOperation(false); // stopped between the writes and the end
    ASSERT_EQ(JournalStatusOf(path), JournalStatus::Incomplete);
    EXPECT_EQ(UndoJournal(path).result, RollbackResult::Incomplete);
    const Bytes journal = test::ReadFileBytes(path);
    ASSERT_EQ(RollBackJournal(path).result, RollbackResult::Done);
    ExpectOriginals();
    EXPECT_FALSE(fs::exists(path));

    // A rollback stopped half-way leaves the journal: run again, it ends the same.
    WriteFile(path, journal);
    OsFile v;
    ASSERT_TRUE(v.OpenReadWrite(vob.string()));
    ASSERT_TRUE(v.WriteAt(4096, Bytes(100, 0xAA).data(), 100));
    ASSERT_EQ(RollBackJournal(path).result, RollbackResult::Done);
    ExpectOriginals();
}

TEST_F(WriteJournalTest, AnUndoStoppedAfterItsMarkIsFinishedAsARollback)
{
    RunOperation(true);
    const Bytes complete = test::ReadFileBytes(path);
    ASSERT_EQ(UndoJournal(path).result, RollbackResult::Done);
    ExpectOriginals();

    // What an undo stopped half-way leaves: the journal with the mark an undo appends
    // first, the VOB put back, the IFO and the BUP not yet.
    Bytes marked = complete;
    const Bytes mark = {'Q', 'M', 'R', '1', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    marked.insert(marked.end(), mark.begin(), mark.end());
    const uint32_t crc = Crc32(mark.data() + 4, 12);
    for (int k = 0; k < 4; ++k)
        marked.push_back(uint8_t(crc >> (8 * k)));
    WriteFile(path, marked);
    WriteFile(ifo, Bytes(8192, 0xCC));
    WriteFile(bup, Bytes(8192, 0xCC));
    EXPECT_EQ(JournalStatusOf(path), JournalStatus::Incomplete);
    EXPECT_EQ(UndoJournal(path).result, RollbackResult::Incomplete) << "it is not undone twice";
    ASSERT_EQ(RollBackJournal(path).result, RollbackResult::Done);
    ExpectOriginals();
}

TEST_F(WriteJournalTest, ATornOrDamagedJournalNeverAppliesABadRecordAndSaysSo)
{
    // The VOB range's original bytes, as the journal holds them.
    const Bytes first(originalVob.begin() + 4096, originalVob.begin() + 4096 + 64);
    struct Case
    {
        const char *name;
        bool damage; // flip a byte in the VOB range's record, else cut the end
        RollbackResult result;
        bool vobRestored; // the damaged VOB range is back
        const char *problem;
    } cases[] = {
        {"the last record cut short", false, RollbackResult::Done, true, "cut short"},
        {"a bad checksum in the middle", true, RollbackResult::Partial, false, "damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove(bup);
        fs::remove(path.string() + ".damaged");
        {
            WriteJournal journal(path);
            journal.Begin("save");
            OsFile v, i;
            ASSERT_TRUE(v.OpenReadWrite(vob.string()));
            ASSERT_TRUE(journal.Write(v, 4096, Bytes(2048, 0xAA).data(), 2048));
            ASSERT_TRUE(i.OpenReadWrite(ifo.string()));
            ASSERT_TRUE(journal.Write(i, 100, Bytes(50, 0xDD).data(), 50));
            // The last batch, whose writes never came: the crash hit while it was written.
            ASSERT_TRUE(journal.Protect(ifo.string(), 3000, 500));
            ASSERT_TRUE(journal.Sync());
        }
        Bytes j = test::ReadFileBytes(path);
        if (c.damage) {
            auto at = std::search(j.begin(), j.end(), first.begin(), first.end());
            ASSERT_NE(at, j.end());
            *(at + 10) ^= 0xFF;
        } else {
            j.resize(j.size() - 200);
        }
        WriteFile(path, j);
        const Bytes vobNow = test::ReadFileBytes(vob);

        const JournalContents contents = ReadJournal(path);
        EXPECT_EQ(contents.status, JournalStatus::Incomplete);
        ASSERT_FALSE(contents.problems.empty());
        EXPECT_NE(contents.problems[0].find(c.problem), std::string::npos) << contents.problems[0];
        const RollbackReport rollback = RollBackJournal(path);
        EXPECT_EQ(rollback.result, c.result);
        EXPECT_FALSE(rollback.problems.empty()) << "the user is told";
        EXPECT_EQ(test::ReadFileBytes(ifo), originalIfo) << "the intact records are applied";
        EXPECT_EQ(test::ReadFileBytes(vob), c.vobRestored ? originalVob : vobNow)
            << "a bad record's bytes are not written";
        EXPECT_EQ(fs::exists(path.string() + ".damaged"), c.damage);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(WriteJournalTest, UndoOfADamagedCompleteJournalWritesNothing)
{
    RunOperation(true);
    Bytes j = test::ReadFileBytes(path);
    const Bytes first(originalVob.begin() + 4096, originalVob.begin() + 4096 + 64);
    auto at = std::search(j.begin(), j.end(), first.begin(), first.end());
    ASSERT_NE(at, j.end());
    *(at + 3) ^= 0x01;
    WriteFile(path, j);
    const Bytes vobNow = test::ReadFileBytes(vob), ifoNow = test::ReadFileBytes(ifo);
    const RollbackReport undo = UndoJournal(path);
    EXPECT_EQ(undo.result, RollbackResult::Damaged);
    EXPECT_FALSE(undo.problems.empty());
    EXPECT_EQ(test::ReadFileBytes(vob), vobNow);
    EXPECT_EQ(test::ReadFileBytes(ifo), ifoNow);
}
