#include "preview/FrameConverter.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QM_HAVE_AVX2_PATH 1
#endif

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

// out[x] = (wa * a[x] + wb * b[x] + half) >> shift, with wa + wb = 1 << shift: every line
// of the vertical filters is such a blend of two input lines (quarters or eighths).
void Blend(const uint8_t *a, int wa, const uint8_t *b, int wb, int shift, uint8_t *out, size_t w)
{
    const int half = 1 << (shift - 1);
    size_t x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_set1_epi16(int16_t(wa)), vb = _mm_set1_epi16(int16_t(wb));
    const __m128i vh = _mm_set1_epi16(int16_t(half));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (; x + 16 <= w; x += 16) {
        const __m128i ta = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + x));
        const __m128i tb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + x));
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(ta, zero), va),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(tb, zero), vb));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(ta, zero), va),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(tb, zero), vb));
        lo = _mm_srl_epi16(_mm_add_epi16(lo, vh), count);
        hi = _mm_srl_epi16(_mm_add_epi16(hi, vh), count);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < w; ++x)
        out[x] = uint8_t((wa * a[x] + wb * b[x] + half) >> shift);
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
        // Quarters: each output line is 3/4 of its own input line and 1/4 of the nearer
        // neighbour; the first and the last line are copied.
        const int n = ch;
        std::memcpy(outLine(0), inLine(0), w);
        Blend(inLine(0), 3, inLine(1), 1, 2, outLine(1), w);
        for (int i = 1; i < n - 1; ++i) {
            Blend(inLine(i), 3, inLine(i - 1), 1, 2, outLine(2 * i), w);
            Blend(inLine(i), 3, inLine(i + 1), 1, 2, outLine(2 * i + 1), w);
        }
        Blend(inLine(n - 1), 3, inLine(n - 2), 1, 2, outLine(2 * n - 2), w);
        std::memcpy(outLine(2 * n - 1), inLine(n - 1), w);
        return;
    }
    // Interlaced, in eighths within each field: even input lines are the top field's
    // chroma T, odd ones the bottom's B.
    const int m = ch / 2;
    auto T = [&](int k) { return inLine(2 * k); };
    auto B = [&](int k) { return inLine(2 * k + 1); };
    std::memcpy(outLine(0), T(0), w);
    Blend(T(0), 3, B(0), 5, 3, outLine(1), w);
    Blend(T(0), 5, T(1), 3, 3, outLine(2), w);
    Blend(B(0), 7, B(1), 1, 3, outLine(3), w);
    for (int k = 1; k <= m - 2; ++k) {
        Blend(T(k - 1), 1, T(k), 7, 3, outLine(4 * k), w);
        Blend(B(k - 1), 3, B(k), 5, 3, outLine(4 * k + 1), w);
        Blend(T(k), 5, T(k + 1), 3, 3, outLine(4 * k + 2), w);
        Blend(B(k), 7, B(k + 1), 1, 3, outLine(4 * k + 3), w);
    }
    const int k = m - 1;
    Blend(T(k - 1), 1, T(k), 7, 3, outLine(4 * k), w);
    Blend(B(k - 1), 3, B(k), 5, 3, outLine(4 * k + 1), w);
    std::memcpy(outLine(4 * k + 2), T(k), w);
    Blend(T(k), 1, B(k), 7, 3, outLine(4 * k + 3), w);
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

namespace {

inline void PixelToBgr(int y, int cb, int cr, uint8_t *bgr)
{
    const int yy = kY * (y - 16) + kRound;
    const int u = cb - 128;
    const int v = cr - 128;
    bgr[0] = Clamp255((yy + kBu * u) >> 13);
    bgr[1] = Clamp255((yy - kGu * u - kGv * v) >> 13);
    bgr[2] = Clamp255((yy + kRv * v) >> 13);
}

#ifdef __SSE2__
// Eight chroma samples (and the one after them) to sixteen. The arithmetic is the scalar
// one: _mm_avg_epu8 is (a + b + 1) >> 1, madd sums the 13-bit products in 32 bits, and the
// saturating packs clamp to 0-255.
inline __m128i Upsample8(const uint8_t *c)
{
    __m128i c0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c));
    __m128i c1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(c + 1));
    return _mm_unpacklo_epi8(c0, _mm_avg_epu8(c0, c1));
}

// Four pixels from (y', u), (y', v) and (v, 1) pairs of 16-bit values.
inline void Matrix4(__m128i yu, __m128i yv, __m128i v1, __m128i *b, __m128i *g, __m128i *r)
{
    auto pair = [](int lo, int hi) {
        return _mm_set1_epi32(int((uint32_t(uint16_t(hi)) << 16) | uint16_t(lo)));
    };
    const __m128i round = _mm_set1_epi32(kRound);
    *b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu, pair(kY, kBu)), round), 13);
    *g = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu, pair(kY, -kGu)),
                                      _mm_madd_epi16(v1, pair(-kGv, kRound))),
                        13);
    *r = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yv, pair(kY, kRv)), round), 13);
}

// Eight pixels of 16-bit y', u, v to 16-bit blue, green, red.
inline void Matrix8(__m128i y, __m128i u, __m128i v, __m128i *b, __m128i *g, __m128i *r)
{
    const __m128i one = _mm_set1_epi16(1);
    __m128i b0, g0, r0, b1, g1, r1;
    Matrix4(_mm_unpacklo_epi16(y, u),
            _mm_unpacklo_epi16(y, v),
            _mm_unpacklo_epi16(v, one),
            &b0,
            &g0,
            &r0);
    Matrix4(_mm_unpackhi_epi16(y, u),
            _mm_unpackhi_epi16(y, v),
            _mm_unpackhi_epi16(v, one),
            &b1,
            &g1,
            &r1);
    *b = _mm_packs_epi32(b0, b1);
    *g = _mm_packs_epi32(g0, g1);
    *r = _mm_packs_epi32(r0, r1);
}

// Sixteen pixels: 16 luma samples, 8 (+1) samples of each 4:2:2 chroma line.
void Convert16(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *bgr)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i k16 = _mm_set1_epi16(16);
    const __m128i k128 = _mm_set1_epi16(128);
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
    const __m128i u = Upsample8(cb);
    const __m128i v = Upsample8(cr);
    __m128i bLo, gLo, rLo, bHi, gHi, rHi;
    Matrix8(_mm_sub_epi16(_mm_unpacklo_epi8(yy, zero), k16),
            _mm_sub_epi16(_mm_unpacklo_epi8(u, zero), k128),
            _mm_sub_epi16(_mm_unpacklo_epi8(v, zero), k128),
            &bLo,
            &gLo,
            &rLo);
    Matrix8(_mm_sub_epi16(_mm_unpackhi_epi8(yy, zero), k16),
            _mm_sub_epi16(_mm_unpackhi_epi8(u, zero), k128),
            _mm_sub_epi16(_mm_unpackhi_epi8(v, zero), k128),
            &bHi,
            &gHi,
            &rHi);
    const __m128i b = _mm_packus_epi16(bLo, bHi);
    const __m128i g = _mm_packus_epi16(gLo, gHi);
    const __m128i r = _mm_packus_epi16(rLo, rHi);
    // Blue, green, red, 0 per pixel; then three bytes of each.
    const __m128i bg0 = _mm_unpacklo_epi8(b, g), bg1 = _mm_unpackhi_epi8(b, g);
    const __m128i r0 = _mm_unpacklo_epi8(r, zero), r1 = _mm_unpackhi_epi8(r, zero);
    alignas(16) uint8_t quad[64];
    _mm_store_si128(reinterpret_cast<__m128i *>(quad), _mm_unpacklo_epi16(bg0, r0));
    _mm_store_si128(reinterpret_cast<__m128i *>(quad + 16), _mm_unpackhi_epi16(bg0, r0));
    _mm_store_si128(reinterpret_cast<__m128i *>(quad + 32), _mm_unpacklo_epi16(bg1, r1));
    _mm_store_si128(reinterpret_cast<__m128i *>(quad + 48), _mm_unpackhi_epi16(bg1, r1));
    for (int i = 0; i < 15; ++i)
        std::memcpy(bgr + 3 * i, quad + 4 * i, 4); // its fourth byte is overwritten next
    std::memcpy(bgr + 45, quad + 60, 3);
}
#endif

#ifdef QM_HAVE_AVX2_PATH
// The same arithmetic on 32 pixels at a time, with AVX2 where the processor has it: the
// 32-bit sums of the matrix for 8 pixels per instruction, and the blue, green, red bytes
// laid out by byte shuffles instead of through memory.
#define QM_AVX2 __attribute__((target("avx2")))

// Byte k of the 48 output bytes of 16 pixels is component k % 3 of pixel k / 3: per output
// register and component, the pixel to take (0x80: none).
struct InterleaveMasks
{
    alignas(16) uint8_t m[3][3][16];
    InterleaveMasks()
    {
        for (int out = 0; out < 3; ++out)
            for (int c = 0; c < 3; ++c)
                for (int j = 0; j < 16; ++j) {
                    const int k = 16 * out + j;
                    m[out][c][j] = k % 3 == c ? uint8_t(k / 3) : 0x80;
                }
    }
};

const InterleaveMasks kMasks;

QM_AVX2 inline __m128i Mask(int out, int c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.m[out][c]));
}

QM_AVX2 inline __m256i Mask256(int out, int c)
{
    return _mm256_broadcastsi128_si256(Mask(out, c));
}

QM_AVX2 inline __m256i Pair256(int lo, int hi)
{
    return _mm256_set1_epi32(int((uint32_t(uint16_t(hi)) << 16) | uint16_t(lo)));
}

QM_AVX2 inline void Upsample16(const uint8_t *c, __m128i *lo, __m128i *hi)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 1));
    const __m128i mid = _mm_avg_epu8(c0, c1);
    *lo = _mm_unpacklo_epi8(c0, mid);
    *hi = _mm_unpackhi_epi8(c0, mid);
}

// Saturated to bytes; the pack interleaves the 128-bit halves, the permute puts them back.
QM_AVX2 inline __m256i Bytes32(__m256i a, __m256i c)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, c), 0xD8);
}

// Sixteen pixels of 16-bit y', u, v to 16-bit blue, green, red. The unpacks and packs
// work within each 128-bit half, and undo each other's order.
QM_AVX2 inline void Matrix16(__m256i y, __m256i u, __m256i v, __m256i *b, __m256i *g, __m256i *r)
{
    const __m256i round = _mm256_set1_epi32(kRound);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i kyBu = Pair256(kY, kBu), kyGu = Pair256(kY, -kGu), kGvR = Pair256(-kGv, kRound),
                  kyRv = Pair256(kY, kRv);
    __m256i out[3][2];
    for (int half = 0; half < 2; ++half) {
        const __m256i yu = half ? _mm256_unpackhi_epi16(y, u) : _mm256_unpacklo_epi16(y, u);
        const __m256i yv = half ? _mm256_unpackhi_epi16(y, v) : _mm256_unpacklo_epi16(y, v);
        const __m256i v1 = half ? _mm256_unpackhi_epi16(v, one) : _mm256_unpacklo_epi16(v, one);
        out[0][half] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu, kyBu), round), 13);
        out[1][half] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yu, kyGu),
                                                          _mm256_madd_epi16(v1, kGvR)),
                                         13);
        out[2][half] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yv, kyRv), round), 13);
    }
    *b = _mm256_packs_epi32(out[0][0], out[0][1]);
    *g = _mm256_packs_epi32(out[1][0], out[1][1]);
    *r = _mm256_packs_epi32(out[2][0], out[2][1]);
}

// Thirty-two pixels: 32 luma samples, 16 (+1) samples of each 4:2:2 chroma line.
QM_AVX2 void Convert32(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *bgr)
{
    const __m256i k16 = _mm256_set1_epi16(16);
    const __m256i k128 = _mm256_set1_epi16(128);
    __m128i u[2], v[2];
    Upsample16(cb, &u[0], &u[1]);
    Upsample16(cr, &v[0], &v[1]);
    __m256i b[2], g[2], r[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + 16 * h));
        Matrix16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(yy), k16),
                 _mm256_sub_epi16(_mm256_cvtepu8_epi16(u[h]), k128),
                 _mm256_sub_epi16(_mm256_cvtepu8_epi16(v[h]), k128),
                 &b[h],
                 &g[h],
                 &r[h]);
    }
    const __m256i B = Bytes32(b[0], b[1]), G = Bytes32(g[0], g[1]), R = Bytes32(r[0], r[1]);
    // Both halves (pixels 0-15 and 16-31) shuffled at once: each register then holds a
    // third of the first half's 48 bytes and the same third of the second half's.
    __m256i third[3];
    for (int out = 0; out < 3; ++out)
        third[out] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(B, Mask256(out, 0)),
                                                     _mm256_shuffle_epi8(G, Mask256(out, 1))),
                                     _mm256_shuffle_epi8(R, Mask256(out, 2)));
    auto *to = reinterpret_cast<__m256i *>(bgr);
    _mm256_storeu_si256(to, _mm256_permute2x128_si256(third[0], third[1], 0x20));
    _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(third[2], third[0], 0x30));
    _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(third[1], third[2], 0x31));
}

bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

} // namespace

void ConvertLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr)
{
    const int cw = width / 2;
    const int interpolated = std::max(0, cw - 8);
    int x = 0;
#ifdef QM_HAVE_AVX2_PATH
    // Blocks of 16 chroma samples whose 17th is still interpolated with.
    if (HaveAvx2())
        for (; x + 16 <= interpolated; x += 16)
            Convert32(y + 2 * x, cb + x, cr + x, bgr + 6 * x);
#endif
#ifdef __SSE2__
    // Blocks whose ninth sample, the one after them, is still interpolated with.
    for (; x + 8 <= interpolated; x += 8)
        Convert16(y + 2 * x, cb + x, cr + x, bgr + 6 * x);
#endif
    for (; x < cw; ++x) {
        const bool inner = x < interpolated;
        const int u1 = inner ? (cb[x] + cb[x + 1] + 1) >> 1 : cb[x];
        const int v1 = inner ? (cr[x] + cr[x + 1] + 1) >> 1 : cr[x];
        PixelToBgr(y[2 * x], cb[x], cr[x], bgr + 6 * x);
        PixelToBgr(y[2 * x + 1], u1, v1, bgr + 6 * x + 3);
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
    UpsampleChromaVertical(p.cb, cw, ch, progressiveFrame, cb422_.data());
    UpsampleChromaVertical(p.cr, cw, ch, progressiveFrame, cr422_.data());
}

void FrameConverter::WriteField(const YuvPlanes &p, int parity, uint8_t *bgr)
{
    const size_t cw = size_t(p.width / 2);
    const size_t rowBytes = size_t(p.width) * 3;
    for (int line = parity; line < p.height; line += 2) {
        // Bottom-up: the last picture line is the first row.
        uint8_t *row = bgr + size_t(p.height - 1 - line) * rowBytes;
        ConvertLine(p.y + size_t(line) * size_t(p.width),
                    cb422_.data() + size_t(line) * cw,
                    cr422_.data() + size_t(line) * cw,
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
