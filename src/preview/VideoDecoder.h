// The MPEG-2 video decoder (libmpeg2) as the preview engine uses it: bytes of the video
// elementary stream go in, every completed frame comes out with its planes and flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct mpeg2dec_s;

namespace qm {

// A decoded 4:2:0 frame at the coded size. Luma rows are width bytes apart, chroma rows
// width / 2. The planes belong to the decoder and are valid only during the callback.
struct DecodedFrame
{
    const uint8_t *y = nullptr;
    const uint8_t *cb = nullptr;
    const uint8_t *cr = nullptr;
    int width = 0;
    int height = 0;
    int codingType = 0; // of the frame's first picture (field)
    bool topFieldFirst = false;
    bool repeatFirstField = false;
    bool progressiveFrame = false;
};

class VideoDecoder
{
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder &) = delete;
    VideoDecoder &operator=(const VideoDecoder &) = delete;

    bool ok() const { return dec_ != nullptr; }

    // Forgets the parser state and the order of reference pictures (start of a run);
    // the sequence values stay.
    void Reset();

    // Decodes the bytes; onFrame runs for every frame they complete (a frame picture or
    // the second field of a pair). A frame completes when the start code after its last
    // slice has been fed.
    void Feed(const uint8_t *data,
              size_t size,
              const std::function<void(const DecodedFrame &)> &onFrame);

private:
    mpeg2dec_s *dec_ = nullptr;
};

} // namespace qm
