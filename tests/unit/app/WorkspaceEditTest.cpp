// The workspace's edits of one unit: their named results, and the units' lock they hold
// while they change a unit that another thread may be painting.
#include "../spu/UnitBuilder.h"
#include "app/Workspace.h"
#include "spu/PixelMap.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace qm {
namespace {

std::unique_ptr<SpuRecord> TextUnit()
{
    const int width = 40, height = 20;
    std::vector<uint8_t> types(size_t(width) * height, 0);
    for (int y = 4; y < 16; ++y)
        for (int x = 4; x < width - 4; ++x)
            types[size_t(y) * width + size_t(x)] = 1;
    auto spu = test::UnitFromBitmap(types, width, height, 200, 400);
    spu->freeSpace = 300;
    return spu;
}

TEST(WorkspaceEdit, ResultsNameWhatTheEditDid)
{
    Workspace workspace{std::filesystem::path()};
    PixelMap map;
    auto spu = TextUnit();
    EXPECT_EQ(workspace.SetStart(*spu, true).result, EditResult::Changed);
    EXPECT_EQ(workspace.SetStart(*spu, true).result, EditResult::Unchanged);
    EXPECT_TRUE(spu->HasForcedStart());
    // A unit that is modified already still reports a change of its bytes.
    EXPECT_EQ(workspace.SetStart(*spu, false).result, EditResult::Changed);
    EXPECT_EQ(workspace.Move(*spu, map, 0, std::nullopt).result, EditResult::Unchanged);
    EXPECT_EQ(workspace.Move(*spu, map, 10, std::nullopt).result, EditResult::Changed);
    // A bitmap that cannot be decoded refuses and keeps its bytes.
    spu->tableOffset = 0xFFFF;
    spu->analysed = false;
    const std::vector<uint8_t> before(spu->bytes.begin(), spu->bytes.begin() + spu->size);
    EXPECT_EQ(workspace.Hide(*spu, map).result, EditResult::Refused);
    EXPECT_EQ(std::vector<uint8_t>(spu->bytes.begin(), spu->bytes.begin() + spu->size), before);
}

TEST(WorkspaceEdit, AnEditWaitsWhileTheUnitsLockIsHeld)
{
    Workspace workspace{std::filesystem::path()};
    std::recursive_mutex lock;
    workspace.SetUnitLock(&lock);
    auto spu = TextUnit();
    std::atomic<bool> done{false};
    std::unique_lock<std::recursive_mutex> painting(lock);
    std::thread edit([&] {
        PixelMap map;
        workspace.Move(*spu, map, 20, std::nullopt);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "the edit changed the unit while the lock was held";
    EXPECT_EQ(spu->verticalMove, 0);
    painting.unlock();
    edit.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(spu->verticalMove, 20);
}

} // namespace
} // namespace qm
