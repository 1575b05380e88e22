// The frame file: BMP and PPM layouts, sizes, row order and sampling.
#include "preview/FrameFile.h"

#include "TestSupport.h"
#include "base/Bytes.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace qm {
namespace {

// Reads raw bytes through streambuf iterators, so no whitespace is skipped. A file that could not
// be opened gives an empty vector, which is why the callers assert the size before they index.
std::vector<uint8_t> ReadAll(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A bottom-up BGR frame whose pixels name their buffer row (blue, low half of green) and
// column (red, high half of green).
std::vector<uint8_t> Frame(int w, int h)
{
    std::vector<uint8_t> f(size_t(w * h * 3));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Row 511, column 719 becomes blue 255, green 0x21, red 207. Each half of green holds
            // four bits, so rows and columns stay distinct up to 4095.
            uint8_t *p = &f[size_t((r * w + c) * 3)];
            p[0] = uint8_t(r);
            p[1] = uint8_t((r >> 8) | ((c >> 8) << 4));
            p[2] = uint8_t(c);
        }
    return f;
}

class FrameFileTest : public ::testing::Test
{
protected:
    // Runs before each test body, so dir_ is set by the time a test builds its path.
    void SetUp() override { dir_ = test::TempDir("framefile"); }
    std::filesystem::path dir_;
};

TEST_F(FrameFileTest, BmpOfPalFrameAtUnitScale)
{
    auto frame = Frame(720, 576);
    auto path = dir_ / "f.bmp";
    ASSERT_TRUE(WriteFrameFile(path.string(), frame.data(), 720, 576, 576, 1.0f, 1.0f, false));
    auto bytes = ReadAll(path);
    // A row takes 720 * 3 = 2160 bytes, already a multiple of four, so the BMP rows need no
    // padding.
    ASSERT_EQ(bytes.size(), 1244214u); // 54 + 720 * 576 * 3
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(GetLE32(bytes.data(), 2), 1244214u);
    EXPECT_EQ(GetLE32(bytes.data(), 10), 54u);
    EXPECT_EQ(GetLE32(bytes.data(), 14), 40u);
    EXPECT_EQ(GetLE32(bytes.data(), 18), 720u);
    // A positive height marks the rows as stored bottom-up, which lets the pixels be compared with
    // the buffer unflipped.
    EXPECT_EQ(GetLE32(bytes.data(), 22), 576u);
    EXPECT_EQ(bytes[26] | bytes[27] << 8, 1);
    EXPECT_EQ(bytes[28] | bytes[29] << 8, 24);
    EXPECT_EQ(GetLE32(bytes.data(), 30), 0u);
    EXPECT_EQ(GetLE32(bytes.data(), 34), 720u * 576u * 3u);
    // The pixels are the frame's, in the frame's own (bottom-up, BGR) order.
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), bytes.begin() + 54));
}

TEST_F(FrameFileTest, PpmIsTopDownRgbOfTheDisplayedLines)
{
    // 720 x 486 in a 512-line coded frame: 486 rows, the top one is buffer row 511.
    auto frame = Frame(720, 512);
    auto path = dir_ / "f.ppm";
    ASSERT_TRUE(WriteFrameFile(path.string(), frame.data(), 720, 512, 486, 1.0f, 1.0f, true));
    auto bytes = ReadAll(path);
    const std::string header = "P6\n720 486\n255\n";
    ASSERT_EQ(bytes.size(), header.size() + 720u * 486u * 3u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(header.size())), header);
    const uint8_t *first = bytes.data() + header.size();
    // Both lambdas undo the packing of Frame() on RGB bytes, so blue is at index 2 here and red at
    // 0.
    auto row = [](const uint8_t *rgb) { return rgb[2] | (rgb[1] & 0x0F) << 8; };
    auto column = [](const uint8_t *rgb) { return rgb[0] | (rgb[1] >> 4) << 8; };
    EXPECT_EQ(row(first), 511) << "first row is the top line";
    // Red 207 and high bits 2 give 207 + 512 = 719. With red and blue swapped, the top row's blue
    // 255 would read as 767.
    EXPECT_EQ(column(first + 3 * 719), 719) << "red first";
    const uint8_t *last = first + 720 * 3 * 485;
    // The 512 - 486 = 26 padding rows lie at the start of the buffer, so the walk down from 511
    // ends at 511 - 485 = 26.
    EXPECT_EQ(row(last), 26) << "last row is the lowest displayed line";
}

TEST_F(FrameFileTest, ScaledSamplingRoundsWidthToFours)
{
    auto frame = Frame(720, 576);
    auto path = dir_ / "half.bmp";
    // 0.75 enlarges by 4/3: 960 columns, 768 rows, each column 0.75 * j rounded.
    ASSERT_TRUE(WriteFrameFile(path.string(), frame.data(), 720, 576, 576, 0.75f, 0.75f, false));
    auto bytes = ReadAll(path);
    EXPECT_EQ(GetLE32(bytes.data(), 18), 960u);
    EXPECT_EQ(GetLE32(bytes.data(), 22), 768u);
    ASSERT_EQ(bytes.size(), 54u + 960u * 768u * 3u);
    const uint8_t *bgr = bytes.data() + 54;
    std::vector<int> columns;
    for (int j = 0; j < 8; ++j)
        columns.push_back(bgr[3 * j + 2] | (bgr[3 * j + 1] >> 4) << 8);
    // Halves round up: 0.75 * 2 = 1.5 gives 2 and 0.75 * 6 = 4.5 gives 5.
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 2, 3, 4, 5, 5}));
    const uint8_t *lastColumn = bgr + 3 * 959;
    // 0.75 * 959 = 719.25 rounds to 719, the last source column, so sampling stays inside the row.
    EXPECT_EQ(lastColumn[2] | (lastColumn[1] >> 4) << 8, 719);
    // 1.5: 720 / 1.5 = 480 columns.
    ASSERT_TRUE(WriteFrameFile(path.string(), frame.data(), 720, 576, 576, 1.5f, 1.5f, false));
    // The same path is written twice, so these sizes also show that the second file replaced the
    // first.
    bytes = ReadAll(path);
    EXPECT_EQ(GetLE32(bytes.data(), 18), 480u);
    EXPECT_EQ(GetLE32(bytes.data(), 22), 384u);
}

TEST_F(FrameFileTest, UnwritablePathWritesNothing)
{
    auto frame = Frame(720, 576);
    // Nothing here creates the folder "missing", so the file cannot be opened; the writer has to
    // return false rather than create the folder.
    auto path = dir_ / "missing" / "f.bmp";
    EXPECT_FALSE(WriteFrameFile(path.string(), frame.data(), 720, 576, 576, 1.0f, 1.0f, false));
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace qm
