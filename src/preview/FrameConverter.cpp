#include "preview/FrameConverter.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

// ITU-R BT.601, studio range to full range, in 13-bit fixed point.
constexpr int kY = 9539;   // 1.164 * 8192
constexpr int kBu = 16525; // 2.017 * 8192
constexpr int kGu = 3209;  // 0.392 * 8192
constexpr int kGv = 6660;  // 0.813 * 8192
constexpr int kRv = 13075; // 1.596 * 8192
constexpr int kRound = 4096;

inline uint8_t Clamp255(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// (a + 4) >> 3: the eighths of the interlaced filter.
inline uint8_t Eighth(int a)
{
    return uint8_t((a + 4) >> 3);
}

inline uint8_t Quarter(int a)
{
    return uint8_t((a + 2) >> 2);
}

} // namespace

void UpsampleChromaVertical(const uint8_t *in, int cw, int ch, bool progressive, uint8_t *out)
{
    const size_t w = size_t(cw);
    auto inLine = [&](int i) { return in + size_t(i) * w; };
    auto outLine = [&](int i) { return out + size_t(i) * w; };
    if (ch < 2 || (!progressive && ch < 4)) {
        // Too small for the filters: repeat each line.
        for (int i = 0; i < ch; ++i) {
            std::memcpy(outLine(2 * i), inLine(i), w);
            std::memcpy(outLine(2 * i + 1), inLine(i), w);
        }
        return;
    }
    if (progressive) {
        const int n = ch;
        std::memcpy(outLine(0), inLine(0), w);
        for (size_t x = 0; x < w; ++x)
            outLine(1)[x] = Quarter(3 * inLine(0)[x] + inLine(1)[x]);
        for (int i = 1; i < n - 1; ++i) {
            const uint8_t *a = inLine(i - 1), *c = inLine(i), *b = inLine(i + 1);
            uint8_t *o0 = outLine(2 * i), *o1 = outLine(2 * i + 1);
            for (size_t x = 0; x < w; ++x) {
                o0[x] = Quarter(3 * c[x] + a[x]);
                o1[x] = Quarter(3 * c[x] + b[x]);
            }
        }
        for (size_t x = 0; x < w; ++x)
            outLine(2 * n - 2)[x] = Quarter(3 * inLine(n - 1)[x] + inLine(n - 2)[x]);
        std::memcpy(outLine(2 * n - 1), inLine(n - 1), w);
        return;
    }
    // Interlaced: even input lines are the top field's chroma T, odd ones the bottom's B.
    const int m = ch / 2;
    auto T = [&](int k) { return inLine(2 * k); };
    auto B = [&](int k) { return inLine(2 * k + 1); };
    for (size_t x = 0; x < w; ++x) {
        outLine(0)[x] = T(0)[x];
        outLine(1)[x] = Eighth(3 * T(0)[x] + 5 * B(0)[x]);
        outLine(2)[x] = Eighth(5 * T(0)[x] + 3 * T(1)[x]);
        outLine(3)[x] = Eighth(7 * B(0)[x] + B(1)[x]);
    }
    for (int k = 1; k <= m - 2; ++k) {
        const uint8_t *t0 = T(k - 1), *t1 = T(k), *t2 = T(k + 1);
        const uint8_t *b0 = B(k - 1), *b1 = B(k), *b2 = B(k + 1);
        uint8_t *o0 = outLine(4 * k), *o1 = outLine(4 * k + 1);
        uint8_t *o2 = outLine(4 * k + 2), *o3 = outLine(4 * k + 3);
        for (size_t x = 0; x < w; ++x) {
            o0[x] = Eighth(t0[x] + 7 * t1[x]);
            o1[x] = Eighth(3 * b0[x] + 5 * b1[x]);
            o2[x] = Eighth(5 * t1[x] + 3 * t2[x]);
            o3[x] = Eighth(7 * b1[x] + b2[x]);
        }
    }
    const int k = m - 1;
    for (size_t x = 0; x < w; ++x) {
        outLine(4 * k)[x] = Eighth(T(k - 1)[x] + 7 * T(k)[x]);
        outLine(4 * k + 1)[x] = Eighth(3 * B(k - 1)[x] + 5 * B(k)[x]);
        outLine(4 * k + 2)[x] = T(k)[x];
        outLine(4 * k + 3)[x] = Eighth(T(k)[x] + 7 * B(k)[x]);
    }
    // An odd line count leaves one input line for which the field pattern has no place.
    if (ch % 2) {
        std::memcpy(outLine(2 * ch - 2), inLine(ch - 1), w);
        std::memcpy(outLine(2 * ch - 1), inLine(ch - 1), w);
    }
}

void UpsampleChromaLine(const uint8_t *in, int cw, uint8_t *out)
{
    const int interpolated = std::max(0, cw - 8);
    for (int x = 0; x < interpolated; ++x) {
        out[2 * x] = in[x];
        out[2 * x + 1] = uint8_t((in[x] + in[x + 1] + 1) >> 1);
    }
    for (int x = interpolated; x < cw; ++x)
        out[2 * x] = out[2 * x + 1] = in[x];
}

void YuvLineToBgr(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr)
{
    for (int x = 0; x < width; ++x) {
        const int yy = kY * (y[x] - 16) + kRound;
        const int u = cb[x] - 128;
        const int v = cr[x] - 128;
        bgr[3 * x] = Clamp255((yy + kBu * u) >> 13);
        bgr[3 * x + 1] = Clamp255((yy - kGu * u - kGv * v) >> 13);
        bgr[3 * x + 2] = Clamp255((yy + kRv * v) >> 13);
    }
}

void FrameConverter::Prepare(const YuvPlanes &p, bool progressiveFrame)
{
    const int cw = p.width / 2, ch = p.height / 2;
    const size_t plane = size_t(cw) * size_t(p.height);
    if (cb422_.size() < plane) {
        cb422_.resize(plane);
        cr422_.resize(plane);
    }
    if (cbLine_.size() < size_t(p.width)) {
        cbLine_.resize(size_t(p.width));
        crLine_.resize(size_t(p.width));
    }
    UpsampleChromaVertical(p.cb, cw, ch, progressiveFrame, cb422_.data());
    UpsampleChromaVertical(p.cr, cw, ch, progressiveFrame, cr422_.data());
}

void FrameConverter::WriteField(const YuvPlanes &p, int parity, uint8_t *bgr)
{
    const int cw = p.width / 2;
    const size_t rowBytes = size_t(p.width) * 3;
    for (int line = parity; line < p.height; line += 2) {
        UpsampleChromaLine(cb422_.data() + size_t(line) * size_t(cw), cw, cbLine_.data());
        UpsampleChromaLine(cr422_.data() + size_t(line) * size_t(cw), cw, crLine_.data());
        // Bottom-up: the last picture line is the first row.
        uint8_t *row = bgr + size_t(p.height - 1 - line) * rowBytes;
        YuvLineToBgr(p.y + size_t(line) * size_t(p.width),
                     cbLine_.data(),
                     crLine_.data(),
                     p.width,
                     row);
    }
}

void FrameConverter::WriteFrame(const YuvPlanes &p, bool progressiveFrame, uint8_t *bgr)
{
    Prepare(p, progressiveFrame);
    WriteField(p, 0, bgr);
    WriteField(p, 1, bgr);
}

} // namespace qm
