/*
 * Passes chunks of the video elementary stream to libmpeg2 and turns the finished pictures it
 * reports into DecodedFrame callbacks. Feed hands over one chunk and drains the parser before it
 * returns, so onFrame runs inside that call. If the decoder could not be created, Feed and Reset
 * do nothing.
 */
#include "preview/VideoDecoder.h"

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

namespace qm {

VideoDecoder::VideoDecoder()
    : dec_(mpeg2_init())
{}

VideoDecoder::~VideoDecoder()
{
    if (dec_)
        mpeg2_close(dec_);
}

void VideoDecoder::Reset()
{
    if (dec_)
        mpeg2_reset(dec_, 0);
}

void VideoDecoder::Feed(const uint8_t *data,
                        size_t size,
                        const std::function<void(const DecodedFrame &)> &onFrame)
{
    if (!dec_ || size == 0)
        return;
    // libmpeg2 copies what it needs into its own chunk buffer; it never writes the input.
    auto *begin = const_cast<uint8_t *>(data);
    mpeg2_buffer(dec_, begin, begin + size);
    // STATE_BUFFER means the chunk is used up; leaving earlier would strand bytes that the next
    // mpeg2_buffer call replaces.
    for (;;) {
        mpeg2_state_t state = mpeg2_parse(dec_);
        if (state == STATE_BUFFER)
            break;
        if (state != STATE_SLICE)
            continue;
        const mpeg2_info_t *info = mpeg2_info(dec_);
        if (!info->sequence || !info->current_fbuf || !info->current_picture)
            continue;
        const mpeg2_sequence_t *seq = info->sequence;
        // current_fbuf is the picture just decoded, so frames leave in coded order: a P-picture
        // comes before the B-pictures shown ahead of it.
        const mpeg2_fbuf_t *fbuf = info->current_fbuf;
        const uint32_t flags = info->current_picture->flags;
        DecodedFrame f;
        f.y = fbuf->buf[0];
        f.cb = fbuf->buf[1];
        f.cr = fbuf->buf[2];
        f.width = int(seq->width);
        f.height = int(seq->height);
        f.codingType = int(flags & PIC_MASK_CODING_TYPE);
        f.topFieldFirst = (flags & PIC_FLAG_TOP_FIELD_FIRST) != 0;
        f.repeatFirstField = (flags & PIC_FLAG_REPEAT_FIRST_FIELD) != 0;
        f.progressiveFrame = (flags & PIC_FLAG_PROGRESSIVE_FRAME) != 0;
        // Only 4:2:0 is converted; anything else is not DVD video.
        if (seq->chroma_width * 2 != seq->width || seq->chroma_height * 2 != seq->height)
            continue;
        if (f.y && f.cb && f.cr)
            onFrame(f);
    }
}

} // namespace qm
