// Turns a decoded 4:2:0 picture into the engine's current RGB frame: chroma upsampling to
// 4:2:2 and 4:4:4, then ITU-R BT.601 from studio range to full range in 13-bit fixed point.
// Frames are bottom-up 24-bit, bytes blue, green, red, the last picture line first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

// One chroma plane of cw x ch samples to cw x 2ch (4:2:0 to 4:2:2). progressive is the
// picture's chroma_420_type (progressive_frame): 1 interpolates between neighbouring
// lines, 0 within each field.
void UpsampleChromaVertical(const uint8_t *in, int cw, int ch, bool progressive, uint8_t *out);

// Output line line of UpsampleChromaVertical: (wa * input line a + wb * input line b +
// half) >> shift, or input line a as it is where wb is 0.
struct VerticalTap
{
    int a, wa, b, wb, shift;
};
VerticalTap VerticalTapFor(int line, int ch, bool progressive);

// One chroma line of cw samples to 2cw (4:2:2 to 4:4:4); in the last 8 samples each
// sample is repeated instead of interpolated.
void UpsampleChromaLine(const uint8_t *in, int cw, uint8_t *out);

// One line of full-resolution Y, Cb, Cr to blue, green, red bytes.
void YuvLineToBgr(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr);

// UpsampleChromaLine and YuvLineToBgr in one pass over a line of width pixels, from 4:2:2
// chroma lines of width / 2 samples; the same bytes, up to 32 chroma samples at a time
// where the processor allows.
void ConvertLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr);

// The implementations ConvertLine chooses from, the best the processor runs; each gives
// the same bytes. Named so that the tests can hold every one to the scalar definitions.
enum class LinePath { Avx2, Sse2, Scalar };
bool LinePathAvailable(LinePath path);
void ConvertLineWith(
    LinePath path, const uint8_t *y, const uint8_t *cb, const uint8_t *cr, int width, uint8_t *bgr);

// A picture's planes: width x height luma, (width / 2) x (height / 2) chroma, packed.
struct YuvPlanes
{
    const uint8_t *y = nullptr;
    const uint8_t *cb = nullptr;
    const uint8_t *cr = nullptr;
    int width = 0;
    int height = 0;
};

class FrameConverter
{
public:
    // Takes the picture's chroma type; must precede WriteField for that picture.
    void Prepare(const YuvPlanes &picture, bool progressiveFrame);

    // Writes the lines of one field (0 top: even lines, 1 bottom: odd lines) into a
    // bottom-up BGR frame of width x height, upsampling each line's chroma as it goes.
    void WriteField(const YuvPlanes &picture, int parity, uint8_t *bgr);

    // Both fields at once.
    void WriteFrame(const YuvPlanes &picture, bool progressiveFrame, uint8_t *bgr);

private:
    bool progressive_ = true;
    std::vector<uint8_t> lineCb_;
    std::vector<uint8_t> lineCr_;
};

} // namespace qm
