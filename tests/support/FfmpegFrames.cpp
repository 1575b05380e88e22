#include "FfmpegFrames.h"

#include "TestSupport.h"
#include "preview/FrameConverter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qm::test {

namespace {

// Empty fields between separators are kept, so the positions of later fields hold. An empty last
// field is dropped: "a,,b" gives three parts but "a," gives one, which is why callers test the
// count first.
std::vector<std::string> Split(const std::string &line, char sep)
{
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, sep))
        parts.push_back(part);
    return parts;
}

} // namespace

std::vector<ProbedPicture> ProbePictures(const std::string &vob)
{
    ProcessResult r = RunProcess({"ffprobe",
                                  "-v",
                                  "error",
                                  "-select_streams",
                                  "v:0",
                                  "-show_entries",
                                  "packet=pos,pts,flags",
                                  "-of",
                                  "csv=p=0",
                                  vob});
    std::vector<ProbedPicture> out;
    if (r.status != 0)
        return out;
    std::stringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line)) {
        // pts,pos,flags
        auto f = Split(line, ',');
        // Without a byte position the picture cannot be tied to a sector, so the line is skipped.
        // A missing pts is tolerated below and becomes 0.
        if (f.size() < 3 || f[1].empty() || f[1] == "N/A")
            continue;
        ProbedPicture p;
        p.pts = f[0] == "N/A" ? 0 : uint32_t(std::stoll(f[0]));
        // Positions are bytes and packs are 2048 bytes, so the division gives the pack that holds
        // the position: 20480 and 20500 both lie in sector 10.
        p.sector = std::stoll(f[1]) / 2048;
        p.key = f[2].find('K') != std::string::npos;
        out.push_back(p);
    }
    return out;
}

std::vector<ProbedPicture> ProbeIPictures(const std::string &vob)
{
    std::vector<ProbedPicture> out;
    for (const ProbedPicture &p : ProbePictures(vob))
        if (p.key)
            out.push_back(p);
    return out;
}

// True means that out holds a picture whose byte count fits its size. On false, out may already be
// partly filled and should not be used.
bool DecodeIPictureWithFfmpeg(const std::string &vob,
                              int64_t fromSector,
                              const std::filesystem::path &work,
                              FfmpegPicture *out)
{
    std::filesystem::create_directories(work);
    const std::string cut = (work / "cut.vob").string();
    {
        // The inner block closes both streams before ffmpeg opens the copy. Otherwise its last
        // bytes could still be waiting in the buffer.
        std::ifstream in(vob, std::ios::binary);
        in.seekg(fromSector * 2048);
        std::ofstream o(cut, std::ios::binary);
        o << in.rdbuf();
    }
    const std::string raw = (work / "picture.yuv").string();
    ProcessResult r = RunProcess({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-i",
                                  cut,
                                  "-vf",
                                  "select=eq(pict_type\\,I)",
                                  "-frames:v",
                                  "1",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-f",
                                  "rawvideo",
                                  raw});
    if (r.status != 0)
        return false;
    // The raw file holds nothing but samples, so size and interlacing come from a second look at
    // the same cut. Reading stops after 40 packets, which spares decoding the rest of the title.
    ProcessResult info = RunProcess({"ffprobe",
                                     "-v",
                                     "error",
                                     "-select_streams",
                                     "v:0",
                                     "-show_entries",
                                     "frame=pict_type,width,height,interlaced_frame",
                                     "-of",
                                     "csv=p=0",
                                     "-read_intervals",
                                     "%+#40",
                                     cut});
    if (info.status != 0)
        return false;
    std::stringstream ss(info.out);
    std::string line;
    bool found = false;
    while (std::getline(ss, line)) {
        // width,height,pict_type,interlaced_frame
        auto f = Split(line, ',');
        if (f.size() >= 4 && f[2] == "I") {
            out->width = std::stoi(f[0]);
            out->height = std::stoi(f[1]);
            out->interlaced = f[3] == "1";
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    std::ifstream in(raw, std::ios::binary);
    out->yuv.assign(std::istreambuf_iterator<char>(in), {});
    // In 4:2:0 the two chroma planes add half the luma size. A 720x576 picture has 414720 * 3 / 2
    // = 622080 bytes, and another count means a cut-off file or more than one picture.
    return out->yuv.size() == size_t(out->width) * size_t(out->height) * 3 / 2;
}

// The rows come bottom-up because of vflip, with three bytes per pixel in BGR order. An empty
// vector means that ffmpeg failed.
std::vector<uint8_t> FfmpegBgrOfIPicture(const std::string &vob,
                                         int64_t fromSector,
                                         const std::filesystem::path &work)
{
    std::filesystem::create_directories(work);
    const std::string cut = (work / "cut.vob").string();
    {
        std::ifstream in(vob, std::ios::binary);
        in.seekg(fromSector * 2048);
        std::ofstream o(cut, std::ios::binary);
        o << in.rdbuf();
    }
    const std::string raw = (work / "picture.bgr").string();
    ProcessResult r = RunProcess(
        {"ffmpeg",
         "-v",
         "error",
         "-y",
         "-i",
         cut,
         "-vf",
         "select=eq(pict_type\\,I),scale=interl=1:in_range=tv:out_range=pc:in_color_matrix="
         "bt601:flags=bilinear+accurate_rnd+full_chroma_int+full_chroma_inp,format=bgr24,vflip",
         "-frames:v",
         "1",
         "-f",
         "rawvideo",
         raw});
    if (r.status != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Compares only where the reference is flat, so that differences in how chroma is scaled at edges
// do not count. The choice of pixels depends on reference alone, so swapping the two pictures can
// change the result.
double FlatAreaPsnr(const uint8_t *reference, const uint8_t *other, int width, int height)
{
    double se = 0;
    size_t n = 0;
    auto at = [&](int x, int y) { return reference + (size_t(y) * size_t(width) + size_t(x)) * 3; };
    // The margin of 3 keeps the four neighbours read below inside the picture.
    for (int y = 3; y < height - 3; ++y)
        for (int x = 3; x < width - 3; ++x) {
            const uint8_t *p = at(x, y);
            bool flat = true;
            for (const uint8_t *q : {at(x - 3, y), at(x + 3, y), at(x, y - 3), at(x, y + 3)})
                flat = flat && std::equal(p, p + 3, q);
            if (!flat)
                continue;
            const uint8_t *o = other + (p - reference);
            for (int k = 0; k < 3; ++k) {
                double d = double(p[k]) - double(o[k]);
                se += d * d;
            }
            n += 3;
        }
    // No flat pixel means nothing was compared, and 0 makes a test with a lower limit fail instead
    // of passing on no evidence.
    if (n == 0)
        return 0;
    if (se == 0)
        return 99.0;
    // If each sample is off by 1, se equals n and the result is 10 * log10(65025), about 48.1 dB.
    // Equal pictures would divide by zero, hence the fixed 99 above.
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

std::vector<uint8_t> FfmpegPictureToBgr(const FfmpegPicture &p)
{
    const size_t luma = size_t(p.width) * size_t(p.height);
    // The planes follow one another, each chroma plane a quarter of the luma. For 720x576 the
    // second starts at 414720 and the third at 518400. They point into p, which must live until
    // WriteFrame is done.
    YuvPlanes planes{p.yuv.data(),
                     p.yuv.data() + luma,
                     p.yuv.data() + luma + luma / 4,
                     p.width,
                     p.height};
    std::vector<uint8_t> bgr(luma * 3);
    FrameConverter converter;
    converter.WriteFrame(planes, !p.interlaced, bgr.data());
    return bgr;
}

// Takes in all n bytes, unlike FlatAreaPsnr. With n of 0 the sum stays 0 and the result is 99, so
// a caller should make sure beforehand that there is something to compare.
double Psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

} // namespace qm::test
