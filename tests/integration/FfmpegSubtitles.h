// FFmpeg's dvd_subtitle decoder as an independent reader of our units: every subpicture
// of a set of VOB files, or one unit's bytes on their own, decoded to pixel types.
#pragma once

#if QM_HAVE_LIBAV

#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "spu/SpuRecord.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qm::test {

// One subpicture as FFmpeg's decoder gives it: its rectangle in the frame and the
// colour index (pixel type) of every pixel in it.
struct FfmpegSub
{
    int streamId = 0;
    uint32_t pts = 0;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> types; // w x h
    bool forced = false;

    int At(int fx, int fy) const // frame coordinates; -1 outside the rectangle
    {
        if (fx < x || fy < y || fx >= x + w || fy >= y + h)
            return -1;
        return types[size_t(fy - y) * size_t(w) + size_t(fx - x)];
    }
};

struct Decoder
{
    AVCodecContext *ctx = nullptr;
    int64_t pts = AV_NOPTS_VALUE; // of the first packet of the unit being assembled

    Decoder()
    {
        ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE));
        EXPECT_EQ(avcodec_open2(ctx, nullptr, nullptr), 0);
    }
    ~Decoder() { avcodec_free_context(&ctx); }

    std::optional<FfmpegSub> Decode(AVPacket *packet)
    {
        AVSubtitle sub{};
        int got = 0;
        if (avcodec_decode_subtitle2(ctx, &sub, &got, packet) < 0 || !got)
            return std::nullopt;
        std::optional<FfmpegSub> out;
        if (sub.num_rects > 0 && sub.rects[0]->type == SUBTITLE_BITMAP) {
            const AVSubtitleRect *rect = sub.rects[0];
            out.emplace();
            out->x = rect->x;
            out->y = rect->y;
            out->w = rect->w;
            out->h = rect->h;
            out->forced = rect->flags & AV_SUBTITLE_FLAG_FORCED;
            for (int row = 0; row < rect->h; ++row)
                out->types.insert(out->types.end(),
                                  rect->data[0] + size_t(row) * size_t(rect->linesize[0]),
                                  rect->data[0] + size_t(row) * size_t(rect->linesize[0])
                                      + size_t(rect->w));
        }
        avsubtitle_free(&sub);
        return out;
    }
};

// Every subpicture of the files (read as one stream, as the parts of a title set are),
// demultiplexed and decoded by FFmpeg.
inline std::vector<FfmpegSub> FfmpegSubtitles(const std::vector<std::string> &files)
{
    std::string url = "concat:";
    for (size_t i = 0; i < files.size(); ++i)
        url += (i ? "|" : "") + files[i];
    AVFormatContext *format = nullptr;
    std::vector<FfmpegSub> subs;
    if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "FFmpeg cannot open " << url;
        return subs;
    }
    avformat_find_stream_info(format, nullptr);
    std::map<int, std::unique_ptr<Decoder>> decoders;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream *st = format->streams[packet->stream_index];
        if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
            auto &d = decoders[st->id];
            if (!d)
                d = std::make_unique<Decoder>();
            if (packet->pts != AV_NOPTS_VALUE)
                d->pts = packet->pts;
            const int64_t pts = d->pts;
            if (auto sub = d->Decode(packet)) {
                sub->streamId = st->id;
                sub->pts = uint32_t(pts);
                subs.push_back(std::move(*sub));
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return subs;
}

// FFmpeg's decoding of a unit's bytes on their own.
inline std::optional<FfmpegSub> FfmpegDecodeUnit(const SpuRecord &r)
{
    Decoder d;
    AVPacket *packet = av_packet_alloc();
    av_new_packet(packet, r.size);
    std::copy(r.bytes.begin(), r.bytes.begin() + r.size, packet->data);
    auto sub = d.Decode(packet);
    av_packet_free(&packet);
    return sub;
}

// Our decoding of a unit against FFmpeg's: pixel for pixel inside FFmpeg's rectangle,
// transparent outside it, and the same bounding box.
inline void ExpectSamePixels(const SpuRecord &r,
                             const PixelMap &map,
                             const FfmpegSub &sub,
                             const std::string &what)
{
    SCOPED_TRACE(what);
    const int sx = r.area[0], sy = r.area[1];
    ASSERT_GE(sub.x, sx);
    ASSERT_GE(sub.y, sy);
    ASSERT_LE(sub.x + sub.w, sx + r.width);
    ASSERT_LE(sub.y + sub.h, sy + r.height);
    const auto contrasts = EffectiveContrasts(r);
    int mismatches = 0;
    // FFmpeg's box of the visible pixels, lines of each parity apart.
    int left = INT32_MAX, right = -1, firstEven = -1, firstOdd = -1, lastEven = -1, lastOdd = -1;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const int ours = PixelAt(r, map, x, y);
            const int theirs = sub.At(sx + x, sy + y);
            if (theirs < 0 ? contrasts[size_t(ours)] != 0 : theirs != ours) {
                if (++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << ours << ", FFmpeg's "
                                  << theirs;
            }
            if (theirs >= 0 && theirs != r.backgroundType) {
                left = std::min(left, x);
                right = std::max(right, x);
                int &first = y % 2 ? firstOdd : firstEven;
                int &last = y % 2 ? lastOdd : lastEven;
                if (first < 0)
                    first = y;
                last = y;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    if (right < 0) {
        EXPECT_TRUE(r.empty);
        return;
    }
    EXPECT_EQ(r.contentLeft, left);
    EXPECT_EQ(r.contentRight, right);
    // The top field is decoded first, the bottom one last.
    EXPECT_EQ(r.contentTop, firstEven >= 0 ? firstEven : firstOdd);
    EXPECT_EQ(r.contentBottom, lastOdd >= 0 ? lastOdd : lastEven);
}

} // namespace qm::test

#endif // QM_HAVE_LIBAV
