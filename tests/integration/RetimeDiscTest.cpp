// Retiming on copies of the generated discs, checked by a fresh scan, FFmpeg, libdvdread,
// lsdvd and the structural check of the whole title.
#include "TestSupport.h"
#include "TitleCheck.h"

#include <gtest/gtest.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(RetimeDisc, TheUntouchedDiscsPassTheStructuralCheck)
{
    for (std::string disc : {"pal", "ntsc", "menu", "sample"}) {
        SCOPED_TRACE(disc);
        QM_REQUIRE_DISC(disc);
        test::TitleCheck check = test::CheckTitleStructure(test::DiscDir(disc) / "VIDEO_TS");
        if (!check.available)
            GTEST_SKIP() << "libdvdread not available";
        EXPECT_TRUE(check.ok()) << check.Summary();
        EXPECT_GT(check.searchPointers, check.navPacks);
        EXPECT_GT(check.referenceEnds, 0);
        EXPECT_GT(check.timeMapEntries, 0);
        std::printf("%s: %s\n", disc.c_str(), check.Summary().c_str());
    }
}
