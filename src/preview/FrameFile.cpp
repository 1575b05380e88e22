/*
 * Picks a grid of source columns and rows from a bottom-up BGR frame and writes it as a BMP or PPM
 * file. The grid is worked out before the file is opened, so the header can state the final size.
 * Both formats share a one-row buffer and differ in header, byte order and row order.
 */
#include "preview/FrameFile.h"

#include "base/Bytes.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace qm {

namespace {

constexpr int kBmpHeaderSize = 54;

struct FileCloser
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};

void PutLE16(uint8_t *p, size_t offset, uint16_t v)
{
    p[offset] = uint8_t(v);
    p[offset + 1] = uint8_t(v >> 8);
}

} // namespace

bool WriteFrameFile(const std::string &path,
                    const uint8_t *frame,
                    int codedWidth,
                    int codedHeight,
                    int verticalSize,
                    float sx,
                    float sy,
                    bool ppm)
{
    if (!frame || codedWidth <= 0 || verticalSize <= 0 || sx <= 0 || sy <= 0)
        return false;
    // A multiple of 4 makes width * 3 one too, so BMP rows need no padding. 720 columns at sx 1.1
    // give 163.6, rounded to 164, hence 656.
    const int width = 4 * int(std::lround(double(codedWidth) / double(sx) / 4.0));
    if (width <= 0)
        return false;
    // Source columns and rows (rows from the bottom, above the coded padding).
    std::vector<int> columns(static_cast<size_t>(width));
    for (int j = 0; j < width; ++j) {
        // Rounding can step past the edge: in that example column 655 asks for 721 and gets 719.
        long c = std::lround(j * double(sx));
        columns[size_t(j)] = int(c < codedWidth ? c : codedWidth - 1);
    }
    const int skip = codedHeight - verticalSize;
    std::vector<int> rows;
    // Counting the rows keeps the header's height equal to what is written: 1088 coded and 1080
    // displayed lines at sy 2 give rows 8, 10 and so on to 1086, 540 in all.
    for (int k = 0;; ++k) {
        long r = skip + std::lround(k * double(sy));
        if (r >= codedHeight)
            break;
        rows.push_back(int(r));
    }
    const int height = int(rows.size());
    const size_t rowBytes = size_t(width) * 3;
    const size_t pixelBytes = rowBytes * size_t(height);

    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return false;

    std::vector<uint8_t> line(rowBytes);
    auto sampleRow = [&](int sourceRow, bool rgb) {
        const uint8_t *src = frame + size_t(sourceRow) * size_t(codedWidth) * 3;
        for (int j = 0; j < width; ++j) {
            const uint8_t *p = src + 3 * size_t(columns[size_t(j)]);
            uint8_t *o = line.data() + 3 * size_t(j);
            o[0] = rgb ? p[2] : p[0];
            o[1] = p[1];
            o[2] = rgb ? p[0] : p[2];
        }
    };

    if (ppm) {
        if (std::fprintf(f.get(), "P6\n%d %d\n255\n", width, height) < 0)
            return false;
        // The list runs from the bottom up, but PPM stores the top line first.
        for (int k = height - 1; k >= 0; --k) {
            sampleRow(rows[size_t(k)], true);
            if (std::fwrite(line.data(), 1, rowBytes, f.get()) != rowBytes)
                return false;
        }
    } else {
        uint8_t header[kBmpHeaderSize] = {};
        header[0] = 'B';
        header[1] = 'M';
        PutLE32(header, 2, uint32_t(kBmpHeaderSize + pixelBytes));
        PutLE32(header, 10, kBmpHeaderSize);
        PutLE32(header, 14, 40);
        PutLE32(header, 18, uint32_t(width));
        PutLE32(header, 22, uint32_t(height));
        PutLE16(header, 26, 1);
        PutLE16(header, 28, 24);
        PutLE32(header, 34, uint32_t(pixelBytes));
        if (std::fwrite(header, 1, sizeof header, f.get()) != sizeof header)
            return false;
        for (int k = 0; k < height; ++k) {
            sampleRow(rows[size_t(k)], false);
            if (std::fwrite(line.data(), 1, rowBytes, f.get()) != rowBytes)
                return false;
        }
    }
    // Closing flushes buffered bytes, so a write error may show up only here. The release keeps
    // the deleter from closing the file twice.
    return std::fclose(f.release()) == 0;
}

} // namespace qm
