// FFmpeg as an independent reader of subpicture units: its MPEG program-stream demuxer
// gives each stream's PES payloads, which are put together into whole units here, and
// its dvd_subtitle decoder decodes a unit's bytes.
#pragma once

#include "base/Bytes.h"
#include "spu/PixelMap.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "spu/SpuRecord.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qm::test {

// One unit as FFmpeg's demuxer delivers it.
struct FfmpegUnit
{
    int streamId = 0;
    uint32_t pts = 0;
    std::vector<uint8_t> bytes; // exactly the unit's size
    std::vector<uint8_t> tail;  // payload bytes after the unit (zero fill)
};

// What FFmpeg's decoder makes of a unit: the rectangle of its visible pixels, their
// pixel types, the forced flag and the display times in ms.
struct FfmpegSubpicture
{
    bool visible = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> types;
    bool forced = false;
    uint32_t startMs = 0;
    uint32_t endMs = 0;

    int At(int fx, int fy) const // frame coordinates; -1 outside the rectangle
    {
        if (!visible || fx < x || fy < y || fx >= x + w || fy >= y + h)
            return -1;
        return types[size_t(fy - y) * size_t(w) + size_t(fx - x)];
    }
};

// Every unit of the files (one title set's parts read as one stream).
inline std::vector<FfmpegUnit> FfmpegUnits(const std::vector<std::string> &files)
{
    std::string url = "concat:";
    for (size_t i = 0; i < files.size(); ++i)
        url += (i ? "|" : "") + files[i];
    std::vector<FfmpegUnit> out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "FFmpeg cannot open " << url;
        return out;
    }
    avformat_find_stream_info(format, nullptr);
    std::map<int, FfmpegUnit> pending;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream *st = format->streams[packet->stream_index];
        if (st->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE) {
            FfmpegUnit &u = pending[st->id];
            if (packet->pts != AV_NOPTS_VALUE && u.bytes.empty()) {
                u.streamId = st->id;
                u.pts = uint32_t(packet->pts);
            }
            u.bytes.insert(u.bytes.end(), packet->data, packet->data + packet->size);
            if (u.bytes.size() >= 2 && u.bytes.size() >= GetBE16(u.bytes.data(), 0)) {
                const size_t size = GetBE16(u.bytes.data(), 0);
                u.tail.assign(u.bytes.begin() + long(size), u.bytes.end());
                u.bytes.resize(size);
                out.push_back(u);
                u = FfmpegUnit{};
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

// FFmpeg's decoding of one unit's bytes; nullopt when it refuses them.
inline std::optional<FfmpegSubpicture> FfmpegDecode(const uint8_t *bytes, size_t size)
{
    AVCodecContext *ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE));
    if (!ctx || avcodec_open2(ctx, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no dvd_subtitle decoder";
        return std::nullopt;
    }
    AVPacket *packet = av_packet_alloc();
    av_new_packet(packet, int(size));
    std::copy(bytes, bytes + size, packet->data);
    AVSubtitle sub{};
    int got = 0;
    const int used = avcodec_decode_subtitle2(ctx, &sub, &got, packet);
    std::optional<FfmpegSubpicture> out;
    if (used >= 0) {
        out.emplace();
        if (got) {
            out->startMs = sub.start_display_time;
            out->endMs = sub.end_display_time;
            if (sub.num_rects > 0 && sub.rects[0]->type == SUBTITLE_BITMAP && sub.rects[0]->w > 0
                && sub.rects[0]->h > 0) {
                const AVSubtitleRect *rect = sub.rects[0];
                out->visible = true;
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
        }
    }
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return out;
}

inline std::optional<FfmpegSubpicture> FfmpegDecode(const std::vector<uint8_t> &bytes)
{
    return FfmpegDecode(bytes.data(), bytes.size());
}

// Our decoding of a unit against FFmpeg's: pixel for pixel inside FFmpeg's rectangle,
// transparent outside it, and the same bounding box.
inline void ExpectSamePixels(const SpuRecord &r,
                             const PixelMap &map,
                             const test::FfmpegSubpicture &sub,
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
    // The first and the last useful line of either field.
    EXPECT_EQ(r.contentTop,
              firstEven < 0 || (firstOdd >= 0 && firstOdd < firstEven) ? firstOdd : firstEven);
    EXPECT_EQ(r.contentBottom, std::max(lastEven, lastOdd));
}

} // namespace qm::test
