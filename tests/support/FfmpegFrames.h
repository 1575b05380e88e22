// FFmpeg as the independent reader of the preview's video: where the I-pictures of a VOB
// lie (ffprobe), and the decoding of one of them (ffmpeg), for comparison with the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

struct ProbedPicture
{
    int64_t sector = 0; // the sector of the file holding the start of the picture's packet
    uint32_t pts = 0;   // low 32 bits of the packet's PTS
    bool key = false;   // an I-picture
};

// Every video packet of a program stream in file order; empty when ffprobe fails.
std::vector<ProbedPicture> ProbePictures(const std::string &vob);
// Only the I-pictures.
std::vector<ProbedPicture> ProbeIPictures(const std::string &vob);

struct FfmpegPicture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> yuv; // yuv420p planes
    bool interlaced = false;  // FFmpeg's interlaced_frame: not progressive_frame
};

// The first I-picture FFmpeg decodes from the given sector of the file on (the file is cut
// there into work). False when ffmpeg fails.
bool DecodeIPictureWithFfmpeg(const std::string &vob,
                              int64_t fromSector,
                              const std::filesystem::path &work,
                              FfmpegPicture *out);

// The same I-picture decoded and converted by FFmpeg alone (swscale, BT.601 from studio to
// full range): a bottom-up BGR frame, empty when ffmpeg fails. Its chroma upsampling is
// FFmpeg's, so it agrees with the engine's frame where the colours do not change.
std::vector<uint8_t> FfmpegBgrOfIPicture(const std::string &vob,
                                         int64_t fromSector,
                                         const std::filesystem::path &work);

// PSNR over the pixels of a width x height BGR frame that equal their neighbours three
// pixels away in the reference frame (flat areas, where chroma upsampling plays no part).
double FlatAreaPsnr(const uint8_t *reference, const uint8_t *other, int width, int height);

// The FFmpeg picture as a bottom-up BGR frame, through the engine's chroma upsampling and
// BT.601 matrix, so that only the decoders are compared.
std::vector<uint8_t> FfmpegPictureToBgr(const FfmpegPicture &picture);

// PSNR in dB of two byte images of the same size; 99 for identical images.
double Psnr(const uint8_t *a, const uint8_t *b, size_t n);

} // namespace qm::test
