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

#ifdef QM_HAVE_AVX2_PATH
bool HaveAvx2();
size_t BlendAvx2(
    const uint8_t *a, int wa, const uint8_t *b, int wb, int shift, uint8_t *out, size_t w);
#endif

// out[x] = (wa * a[x] + wb * b[x] + half) >> shift, with wa + wb = 1 << shift: every line
// of the vertical filters is such a blend of two input lines (quarters or eighths).
void Blend(const uint8_t *a, int wa, const uint8_t *b, int wb, int shift, uint8_t *out, size_t w)
{
    const int half = 1 << (shift - 1);
    size_t x = 0;
#ifdef QM_HAVE_AVX2_PATH
    if (HaveAvx2())
        x = BlendAvx2(a, wa, b, wb, shift, out, w);
#endif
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

VerticalTap VerticalTapFor(int line, int ch, bool progressive)
{
    auto copy = [](int i) { return VerticalTap{i, 1, i, 0, 0}; };
    if (ch < 2 || (!progressive && ch < 4))
        return copy(std::min(line / 2, std::max(ch - 1, 0))); // too small for the filters
    if (progressive) {
        // Quarters: each output line is 3/4 of its own input line and 1/4 of the nearer
        // neighbour; the first and the last line are copied.
        const int i = line / 2;
        if (line == 0 || line >= 2 * ch - 1)
            return copy(std::min(i, ch - 1));
        return {i, 3, line % 2 ? i + 1 : i - 1, 1, 2};
    }
    // Interlaced, in eighths within each field: even input lines are the top field's
    // chroma T, odd ones the bottom's B.
    const int m = ch / 2;
    auto T = [](int k) { return 2 * k; };
    auto B = [](int k) { return 2 * k + 1; };
    // An odd line count leaves one input line for which the field pattern has no place.
    if (line >= 4 * m)
        return copy(ch - 1);
    const int k = line / 4;
    switch (line % 4) {
    case 0:
        return k == 0 ? copy(T(0)) : VerticalTap{T(k - 1), 1, T(k), 7, 3};
    case 1:
        return k == 0 ? VerticalTap{T(0), 3, B(0), 5, 3} : VerticalTap{B(k - 1), 3, B(k), 5, 3};
    case 2:
        return k == m - 1 ? copy(T(k)) : VerticalTap{T(k), 5, T(k + 1), 3, 3};
    default:
        return k == m - 1 ? VerticalTap{T(k), 1, B(k), 7, 3} : VerticalTap{B(k), 7, B(k + 1), 1, 3};
    }
}

namespace {

// One line of the vertical upsampling: a pointer into the input where it is a copy, else
// blended into scratch.
const uint8_t *VerticalLine(const uint8_t *in, int cw, const VerticalTap &tap, uint8_t *scratch)
{
    const size_t w = size_t(cw);
    const uint8_t *a = in + size_t(tap.a) * w;
    if (tap.wb == 0)
        return a;
    Blend(a, tap.wa, in + size_t(tap.b) * w, tap.wb, tap.shift, scratch, w);
    return scratch;
}

} // namespace

void UpsampleChromaVertical(const uint8_t *in, int cw, int ch, bool progressive, uint8_t *out)
{
    const size_t w = size_t(cw);
    for (int line = 0; line < 2 * ch; ++line) {
        uint8_t *to = out + size_t(line) * w;
        const uint8_t *from = VerticalLine(in, cw, VerticalTapFor(line, ch, progressive), to);
        if (from != to)
            std::memcpy(to, from, w);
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

// Chroma samples [from, to) of a line, those before interpolated averaged with the next.
void ConvertScalar(const uint8_t *y,
                   const uint8_t *cb,
                   const uint8_t *cr,
                   int from,
                   int to,
                   int interpolated,
                   uint8_t *bgr)
{
    for (int x = from; x < to; ++x) {
        const bool inner = x < interpolated;
        const int u1 = inner ? (cb[x] + cb[x + 1] + 1) >> 1 : cb[x];
        const int v1 = inner ? (cr[x] + cr[x + 1] + 1) >> 1 : cr[x];
        PixelToBgr(y[2 * x], cb[x], cr[x], bgr + 6 * x);
        PixelToBgr(y[2 * x + 1], u1, v1, bgr + 6 * x + 3);
    }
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
// The same results 32 pixels at a time with AVX2, in 16-bit lanes. Each coefficient k is
// split into two signed byte digits, k = 256 * hi + lo, so that pmaddubsw forms the partial
// sums H (of the hi digits) and L (of the lo digits) of the raw bytes exactly. With the
// offsets and the rounding folded into a constant C = 256 * Ch + Cl,
//   (T >> 13) = (256 * (H + Ch) + L + Cl) >> 13 = (H + Ch + ((L + Cl) >> 8)) >> 5,
// every step of which stays within 16 bits: twice the lanes of 32-bit sums.
#define QM_AVX2 __attribute__((target("avx2")))
// Inlined into the line loop, so that the constants stay in registers across blocks.
#define QM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

struct Digits
{
    int hi;
    int lo;
};

constexpr Digits Split(int k)
{
    const int hi = (k + 128) >> 8;
    return {hi, k - 256 * hi};
}

// The sums of two bytes (0-255) weighted wa and wb.
constexpr int MinSum(int wa, int wb)
{
    return 255 * (std::min(wa, 0) + std::min(wb, 0));
}
constexpr int MaxSum(int wa, int wb)
{
    return 255 * (std::max(wa, 0) + std::max(wb, 0));
}

// C = 256 * hi + lo with lo centring L + lo, for L in [lmin, lmax], on zero.
constexpr Digits SplitBias(int c, int lmin, int lmax)
{
    const int mid = -(lmin + lmax) / 2;
    const int lo = mid + ((c - mid) % 256 + 256) % 256;
    return {(c - lo) / 256, lo};
}

constexpr bool Fits16(int lo, int hi)
{
    return lo >= -32768 && hi <= 32767;
}

constexpr bool IsDigit(Digits d)
{
    return d.hi >= -128 && d.hi <= 127 && d.lo >= -128 && d.lo <= 127;
}

constexpr Digits kDy = Split(kY), kDbu = Split(kBu), kDgu = Split(-kGu), kDgv = Split(-kGv),
                 kDrv = Split(kRv);
static_assert(IsDigit(kDy) && IsDigit(kDbu) && IsDigit(kDgu) && IsDigit(kDgv) && IsDigit(kDrv));

// On raw bytes: kY * (y - 16) + k * (c - 128) + kRound = kY * y + k * c + C.
constexpr int kCb = kRound - 16 * kY - 128 * kBu;
constexpr int kCg = kRound - 16 * kY + 128 * kGu + 128 * kGv;
constexpr int kCr = kRound - 16 * kY - 128 * kRv;

// Blue from (y, cb) pairs, red from (y, cr) pairs; green takes its luma hi digit from the
// (y, cb) pairs and its lo digit from the (y, cr) pairs, so that neither sum saturates.
constexpr int kLbMin = MinSum(kDy.lo, kDbu.lo), kLbMax = MaxSum(kDy.lo, kDbu.lo);
constexpr int kLrMin = MinSum(kDy.lo, kDrv.lo), kLrMax = MaxSum(kDy.lo, kDrv.lo);
constexpr int kLgMin = MinSum(0, kDgu.lo) + MinSum(kDy.lo, kDgv.lo),
              kLgMax = MaxSum(0, kDgu.lo) + MaxSum(kDy.lo, kDgv.lo);
constexpr int kHgMin = MinSum(kDy.hi, kDgu.hi) + MinSum(0, kDgv.hi),
              kHgMax = MaxSum(kDy.hi, kDgu.hi) + MaxSum(0, kDgv.hi);
// Green's cb weights over what blue's hi sum and red's lo sum already hold.
constexpr int kGhCb = kDgu.hi - kDbu.hi, kGlCr = kDgv.lo - kDrv.lo;
static_assert(kGhCb >= -128 && kGlCr >= -128 && kGhCb <= 127 && kGlCr <= 127);
static_assert(Fits16(MinSum(kGhCb, kDgv.hi), MaxSum(kGhCb, kDgv.hi))
              && Fits16(MinSum(kDgu.lo, kGlCr), MaxSum(kDgu.lo, kGlCr)));
constexpr Digits kBiasB = SplitBias(kCb, kLbMin, kLbMax);
constexpr Digits kBiasG = SplitBias(kCg, kLgMin, kLgMax);
// Green's lo sum is red's plus a chroma term: red takes green's lo bias, so that one add
// serves both.
constexpr Digits kBiasR = {(kCr - kBiasG.lo) / 256, kBiasG.lo};
static_assert((kCr - kBiasG.lo) % 256 == 0);

// pmaddubsw saturates each sum of two products; the adds wrap, and only the final values
// (L + Cl, and H + Ch plus the carried (L + Cl) >> 8) need to fit.
static_assert(Fits16(kLbMin, kLbMax) && Fits16(kLrMin, kLrMax)
              && Fits16(MinSum(0, kDgu.lo), MaxSum(0, kDgu.lo))
              && Fits16(MinSum(kDy.lo, kDgv.lo), MaxSum(kDy.lo, kDgv.lo)));
static_assert(Fits16(kLbMin + kBiasB.lo, kLbMax + kBiasB.lo)
              && Fits16(kLgMin + kBiasG.lo, kLgMax + kBiasG.lo)
              && Fits16(kLrMin + kBiasR.lo, kLrMax + kBiasR.lo));
static_assert(Fits16(MinSum(kDy.hi, kDbu.hi) + kBiasB.hi - 128,
                     MaxSum(kDy.hi, kDbu.hi) + kBiasB.hi + 127)
              && Fits16(kHgMin + kBiasG.hi - 128, kHgMax + kBiasG.hi + 127)
              && Fits16(MinSum(kDy.hi, kDrv.hi) + kBiasR.hi - 128,
                        MaxSum(kDy.hi, kDrv.hi) + kBiasR.hi + 127));

// The packs leave, per 16 pixels (each 128-bit half), three registers: blue 0-7 and green
// 0-7; red 0-7 and blue 8-15; green 8-15 and red 8-15. Byte k of the 48 output bytes is
// component k % 3 of pixel k / 3: per output register and packed register, the byte to
// take (0x80: none). The first and the last output need two of the three registers.
struct InterleaveMasks
{
    alignas(16) uint8_t m[3][3][16]{};
    constexpr InterleaveMasks()
    {
        for (int out = 0; out < 3; ++out)
            for (int from = 0; from < 3; ++from)
                for (int j = 0; j < 16; ++j) {
                    const int k = 16 * out + j, p = k / 3, c = k % 3;
                    // (register, byte) of component c of pixel p
                    const int where[3][2][2] = {{{0, p}, {1, p}},         // blue
                                                {{0, 8 + p}, {2, p - 8}}, // green
                                                {{1, p}, {2, p}}};        // red
                    const int *at = where[c][p < 8 ? 0 : 1];
                    m[out][from][j] = at[0] == from ? uint8_t(at[1]) : 0x80;
                }
    }
};

constexpr InterleaveMasks kMasks;

QM_AVX2_INLINE __m256i Mask256(int out, int from)
{
    return _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.m[out][from])));
}

QM_AVX2_INLINE __m256i Take(__m256i packed, int out, int from)
{
    return _mm256_shuffle_epi8(packed, Mask256(out, from));
}

// pmaddubsw weights: wa for the first byte of each pair, wb for the second.
QM_AVX2_INLINE __m256i Weights(int wa, int wb)
{
    return _mm256_set1_epi16(int16_t(uint16_t(uint8_t(wb) << 8 | uint8_t(wa))));
}

QM_AVX2_INLINE __m256i Bias(__m256i sum, int bias)
{
    return _mm256_add_epi16(sum, _mm256_set1_epi16(int16_t(bias)));
}

// (H + Ch + ((L + Cl) >> 8)) >> 5 from the biased sums.
QM_AVX2_INLINE __m256i Combine(__m256i h, __m256i l)
{
    // (x * 256) >> 16 is x >> 8: a multiply, measured faster here than one more shift
    // competing with the shuffles.
    return _mm256_srai_epi16(_mm256_add_epi16(h, _mm256_mulhi_epi16(l, _mm256_set1_epi16(256))), 5);
}

// Sixteen pixels of (y, cb), (y, cr) and (cb, cr) byte pairs to 16-bit blue, green, red.
// Green's sums are blue's hi and red's lo sums plus one pmaddubsw of the chroma pair each.
QM_AVX2_INLINE void Matrix16(__m256i ycb, __m256i ycr, __m256i uv, __m256i *b, __m256i *g, __m256i *r)
{
    const __m256i hb = _mm256_maddubs_epi16(ycb, Weights(kDy.hi, kDbu.hi));
    const __m256i lr = Bias(_mm256_maddubs_epi16(ycr, Weights(kDy.lo, kDrv.lo)), kBiasR.lo);
    *b = Combine(Bias(hb, kBiasB.hi),
                 Bias(_mm256_maddubs_epi16(ycb, Weights(kDy.lo, kDbu.lo)), kBiasB.lo));
    *g = Combine(Bias(_mm256_add_epi16(hb, _mm256_maddubs_epi16(uv, Weights(kGhCb, kDgv.hi))),
                      kBiasG.hi),
                 _mm256_add_epi16(lr, _mm256_maddubs_epi16(uv, Weights(kDgu.lo, kGlCr))));
    *r = Combine(Bias(_mm256_maddubs_epi16(ycr, Weights(kDy.hi, kDrv.hi)), kBiasR.hi), lr);
}

// Sixteen 4:2:2 chroma samples and the interpolated ones between them, in pixel order.
QM_AVX2_INLINE __m256i Chroma444(__m128i c, __m128i mid)
{
    return _mm256_set_m128i(_mm_unpackhi_epi8(c, mid), _mm_unpacklo_epi8(c, mid));
}

// Two groups of 16 pixels, one per 128-bit half, from their luma and 4:4:4 chroma bytes:
// each register returned holds the same third of both groups' 48 output bytes.
QM_AVX2_INLINE void Thirds(
    __m256i yy, __m256i cb, __m256i cr, __m256i *third0, __m256i *third1, __m256i *third2)
{
    __m256i b[2], g[2], r[2];
    // The unpacks pair pixels 0-7 of each group, then 8-15; the packs undo that.
    Matrix16(_mm256_unpacklo_epi8(yy, cb),
             _mm256_unpacklo_epi8(yy, cr),
             _mm256_unpacklo_epi8(cb, cr),
             &b[0],
             &g[0],
             &r[0]);
    Matrix16(_mm256_unpackhi_epi8(yy, cb),
             _mm256_unpackhi_epi8(yy, cr),
             _mm256_unpackhi_epi8(cb, cr),
             &b[1],
             &g[1],
             &r[1]);
    const __m256i p0 = _mm256_packus_epi16(b[0], g[0]), p1 = _mm256_packus_epi16(r[0], b[1]),
                  p2 = _mm256_packus_epi16(g[1], r[1]);
    *third0 = _mm256_or_si256(Take(p0, 0, 0), Take(p1, 0, 1));
    *third1 = _mm256_or_si256(_mm256_or_si256(Take(p0, 1, 0), Take(p1, 1, 1)), Take(p2, 1, 2));
    *third2 = _mm256_or_si256(Take(p1, 2, 1), Take(p2, 2, 2));
}

// Thirty-two pixels from 32 luma samples and 32 bytes of each 4:4:4 chroma.
QM_AVX2_INLINE void Store32(const uint8_t *y, __m256i cb, __m256i cr, uint8_t *bgr)
{
    __m256i t0, t1, t2;
    Thirds(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(y)), cb, cr, &t0, &t1, &t2);
    auto *to = reinterpret_cast<__m256i *>(bgr);
    _mm256_storeu_si256(to, _mm256_permute2x128_si256(t0, t1, 0x20));
    _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(t2, t0, 0x30));
    _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(t1, t2, 0x31));
}

QM_AVX2_INLINE __m256i Load32(const uint8_t *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

// 16 bytes from lo and 16 from hi in the two halves of a register.
QM_AVX2_INLINE __m256i Halves(const uint8_t *lo, const uint8_t *hi)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(hi),
                               reinterpret_cast<const __m128i *>(lo));
}

// Sixty-four pixels whose 32 chroma samples are all interpolated with the next: the chroma
// loaded 32 samples at a time, its in-lane unpacks giving pixels 0-15 and 32-47 (group a),
// 16-31 and 48-63 (group b), and the luma moved to match.
QM_AVX2_INLINE void Convert64(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *bgr)
{
    const __m256i cb0 = Load32(cb), cbMid = _mm256_avg_epu8(cb0, Load32(cb + 1));
    const __m256i cr0 = Load32(cr), crMid = _mm256_avg_epu8(cr0, Load32(cr + 1));
    __m256i a0, a1, a2, b0, b1, b2;
    Thirds(Halves(y, y + 32),
           _mm256_unpacklo_epi8(cb0, cbMid),
           _mm256_unpacklo_epi8(cr0, crMid),
           &a0,
           &a1,
           &a2);
    Thirds(Halves(y + 16, y + 48),
           _mm256_unpackhi_epi8(cb0, cbMid),
           _mm256_unpackhi_epi8(cr0, crMid),
           &b0,
           &b1,
           &b2);
    auto *to = reinterpret_cast<__m256i *>(bgr);
    _mm256_storeu_si256(to, _mm256_permute2x128_si256(a0, a1, 0x20));
    _mm256_storeu_si256(to + 1, _mm256_permute2x128_si256(a2, b0, 0x20));
    _mm256_storeu_si256(to + 2, _mm256_permute2x128_si256(b1, b2, 0x20));
    _mm256_storeu_si256(to + 3, _mm256_permute2x128_si256(a0, a1, 0x31));
    _mm256_storeu_si256(to + 4, _mm256_permute2x128_si256(a2, b0, 0x31));
    _mm256_storeu_si256(to + 5, _mm256_permute2x128_si256(b1, b2, 0x31));
}

// Sixteen chroma samples whose 17th is still interpolated with.
QM_AVX2_INLINE __m256i Inner444(const uint8_t *c)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 1));
    return Chroma444(c0, _mm_avg_epu8(c0, c1));
}

// The last sixteen chroma samples of a line: the first 8 interpolate, the last 8 repeat.
QM_AVX2_INLINE __m256i Last444(const uint8_t *c)
{
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
    const __m128i mid = _mm_avg_epu8(c0, _mm_srli_si128(c0, 1));
    return Chroma444(c0, _mm_blend_epi32(mid, c0, 0xC));
}

// A line of at least 16 chroma samples. Where the blocks do not divide the line, the last
// ones overlap the blocks before them and write the same bytes again.
QM_AVX2 void ConvertLineAvx2(
    const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int cw, uint8_t *bgr)
{
    const int interpolated = cw - 8;
    int x = 0;
    for (; x + 32 <= interpolated; x += 32)
        Convert64(y + 2 * x, cb + x, cr + x, bgr + 6 * x);
    for (; x + 16 <= interpolated; x += 16)
        Store32(y + 2 * x, Inner444(cb + x), Inner444(cr + x), bgr + 6 * x);
    if (x < interpolated && interpolated >= 16) {
        x = interpolated - 16;
        Store32(y + 2 * x, Inner444(cb + x), Inner444(cr + x), bgr + 6 * x);
    } else if (x < cw - 16) {
        ConvertScalar(y, cb, cr, x, cw - 16, interpolated, bgr);
    }
    x = cw - 16;
    Store32(y + 2 * x, Last444(cb + x), Last444(cr + x), bgr + 6 * x);
}

// The quarters of progressive chroma without widening: with m = avg(a, b),
// (3a + b + 2) >> 2 is avg(a, m) less one where a + b and a + m are both odd.
QM_AVX2_INLINE void Quarter32(const uint8_t *a, const uint8_t *b, uint8_t *out)
{
    const __m256i ta = Load32(a), tb = Load32(b);
    const __m256i m = _mm256_avg_epu8(ta, tb);
    const __m256i odd
        = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(ta, tb), _mm256_xor_si256(ta, m)),
                           _mm256_set1_epi8(1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_sub_epi8(_mm256_avg_epu8(ta, m), odd));
}

// Any weights (at most 8) times the byte pairs in one pmaddubsw, 16 bits wide.
QM_AVX2_INLINE void Weighted32(
    const uint8_t *a, const uint8_t *b, uint8_t *out, __m256i weights, __m256i half, __m128i count)
{
    const __m256i ta = Load32(a), tb = Load32(b);
    // The unpacks and the pack work within each 128-bit half, and undo each other's order.
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(ta, tb), weights);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(ta, tb), weights);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_packus_epi16(_mm256_srl_epi16(_mm256_add_epi16(lo, half), count),
                                            _mm256_srl_epi16(_mm256_add_epi16(hi, half), count)));
}

// Blend 32 samples at a time, lines of 32 or more to their end: the last block overlaps
// the one before it (out is neither input). Returns the samples done.
QM_AVX2 size_t
BlendAvx2(const uint8_t *a, int wa, const uint8_t *b, int wb, int shift, uint8_t *out, size_t w)
{
    if (w < 32)
        return 0;
    if (wa == 3 && wb == 1 && shift == 2) {
        for (size_t x = 0; x + 32 <= w; x += 32)
            Quarter32(a + x, b + x, out + x);
        Quarter32(a + w - 32, b + w - 32, out + w - 32);
        return w;
    }
    const __m256i weights = Weights(wa, wb);
    const __m256i half = _mm256_set1_epi16(int16_t(1 << (shift - 1)));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (size_t x = 0; x + 32 <= w; x += 32)
        Weighted32(a + x, b + x, out + x, weights, half, count);
    Weighted32(a + w - 32, b + w - 32, out + w - 32, weights, half, count);
    return w;
}

// WriteField's loop with the AVX2 blend and line conversion called directly, for lines
// of at least 32 chroma samples.
QM_AVX2 void WriteFieldAvx2(
    const YuvPlanes &p, int parity, bool progressive, uint8_t *lineCb, uint8_t *lineCr, uint8_t *bgr)
{
    const int cw = p.width / 2, ch = p.height / 2;
    const size_t w = size_t(cw), rowBytes = size_t(p.width) * 3;
    for (int line = parity; line < p.height; line += 2) {
        const VerticalTap tap = VerticalTapFor(line, ch, progressive);
        const uint8_t *cb = p.cb + size_t(tap.a) * w, *cr = p.cr + size_t(tap.a) * w;
        if (tap.wb != 0) {
            BlendAvx2(cb, tap.wa, p.cb + size_t(tap.b) * w, tap.wb, tap.shift, lineCb, w);
            BlendAvx2(cr, tap.wa, p.cr + size_t(tap.b) * w, tap.wb, tap.shift, lineCr, w);
            cb = lineCb;
            cr = lineCr;
        }
        ConvertLineAvx2(p.y + size_t(line) * size_t(p.width),
                        cb,
                        cr,
                        cw,
                        bgr + size_t(p.height - 1 - line) * rowBytes);
    }
}

bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

} // namespace

bool LinePathAvailable(LinePath path)
{
    switch (path) {
    case LinePath::Avx2:
#ifdef QM_HAVE_AVX2_PATH
        return HaveAvx2();
#else
        return false;
#endif
    case LinePath::Sse2:
#ifdef __SSE2__
        return true;
#else
        return false;
#endif
    case LinePath::Scalar:
        return true;
    }
    return false;
}

void ConvertLineWith(
    LinePath path, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr)
{
    const int cw = width / 2;
    const int interpolated = std::max(0, cw - 8);
#ifdef QM_HAVE_AVX2_PATH
    if (path == LinePath::Avx2 && cw >= 16) {
        ConvertLineAvx2(y, cb, cr, cw, bgr);
        return;
    }
#endif
    int x = 0;
#ifdef __SSE2__
    // Blocks whose ninth sample, the one after them, is still interpolated with.
    if (path != LinePath::Scalar)
        for (; x + 8 <= interpolated; x += 8)
            Convert16(y + 2 * x, cb + x, cr + x, bgr + 6 * x);
#endif
    ConvertScalar(y, cb, cr, x, cw, interpolated, bgr);
}

void ConvertLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr)
{
#ifdef QM_HAVE_AVX2_PATH
    static const LinePath best = HaveAvx2() ? LinePath::Avx2 : LinePath::Sse2;
#elif defined(__SSE2__)
    constexpr LinePath best = LinePath::Sse2;
#else
    constexpr LinePath best = LinePath::Scalar;
#endif
    ConvertLineWith(best, y, cb, cr, width, bgr);
}

void FrameConverter::Prepare(const YuvPlanes &p, bool progressiveFrame)
{
    progressive_ = progressiveFrame;
    const size_t cw = size_t(p.width / 2);
    if (lineCb_.size() < cw) {
        lineCb_.resize(cw);
        lineCr_.resize(cw);
    }
}

void FrameConverter::WriteField(const YuvPlanes &p, int parity, uint8_t *bgr)
{
    const int cw = p.width / 2, ch = p.height / 2;
    const size_t rowBytes = size_t(p.width) * 3;
    if (ch == 0)
        return;
#ifdef QM_HAVE_AVX2_PATH
    if (cw >= 32 && HaveAvx2()) {
        WriteFieldAvx2(p, parity, progressive_, lineCb_.data(), lineCr_.data(), bgr);
        return;
    }
#endif
    for (int line = parity; line < p.height; line += 2) {
        // Each line's 4:2:2 chroma made as it is converted, while its input lines are in
        // the cache; bottom-up: the last picture line is the first row.
        uint8_t *row = bgr + size_t(p.height - 1 - line) * rowBytes;
        const VerticalTap tap = VerticalTapFor(line, ch, progressive_);
        ConvertLine(p.y + size_t(line) * size_t(p.width),
                    VerticalLine(p.cb, cw, tap, lineCb_.data()),
                    VerticalLine(p.cr, cw, tap, lineCr_.data()),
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
