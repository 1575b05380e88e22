// The preview's stream reader over a VOB file: the demultiplexer, the sequence header
// search, the pictures cut out of the video stream and decoded by libmpeg2, and the AC-3
// packets decoded by liba52. The pieces handed to the decoder follow each other without
// a gap and without overlap, and every one ends in the start code that completes it.
#include "FuzzSupport.h"
#include "preview/Ac3Decoder.h"
#include "preview/EngineFiles.h"
#include "preview/StreamReader.h"
#include "preview/VideoDecoder.h"

#include <atomic>
#include <vector>

namespace {

class AudioSink : public qm::PacketSink
{
public:
    void OnAudioPacket(uint8_t subStream, const uint8_t *data, size_t size, uint32_t) override
    {
        if (subStream >= 0x80 && subStream <= 0x87 && size > 3) {
            samples.clear();
            ac3.Feed(data + 3, size - 3, &samples);
        }
    }
    void OnNavPacket() override {}
    qm::Ac3Decoder ac3;
    std::vector<int16_t> samples;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace qm;
    fuzz::Silence();
    if (size < 2048 || size > 2048 * 512)
        return 0;
    const std::string path = fuzz::WriteScratch("VTS_01_1.VOB", data, size);
    EngineFiles files;
    if (files.Open(path, false) != 1)
        return 0;
    std::atomic<int> stop{0};
    StreamReader reader(files, stop);
    AudioSink sink;
    reader.SetPacketSink(&sink);

    reader.StartRun();
    if (reader.PositionReader(0, 0)) {
        SequenceInfo info;
        std::vector<uint8_t> raw;
        if (reader.FindSequenceHeader(&info, &raw) == ReadResult::Ok) {
            info.FrameRate();
            info.FrameTicks();
        }
    }

    VideoDecoder decoder;
    if (!decoder.ok())
        return 0;
    reader.StartRun();
    // From the middle of the file, as a jump to a unit starts.
    if (!reader.PositionReader(0, int64_t(size / 2048 / 2) * 2048))
        return 0;
    PictureRecord record;
    int frames = 0;
    size_t handed = 0;
    for (int picture = 0; picture < 64; ++picture) {
        if (reader.NextPictureHeader(&record) != ReadResult::Ok)
            break;
        const uint8_t *bytes = nullptr;
        size_t n = 0;
        const ReadResult r = reader.TakePictureBytes(&bytes, &n);
        handed += n;
        QM_FUZZ_REQUIRE(handed <= size, "the decoder is handed no byte twice");
        if (r == ReadResult::Ok)
            QM_FUZZ_REQUIRE(n >= 4 && bytes[n - 4] == 0 && bytes[n - 3] == 0 && bytes[n - 2] == 1,
                            "a piece ends in the start code that completes its picture");
        decoder.Feed(bytes, n, [&](const DecodedFrame &) { ++frames; });
        if (r != ReadResult::Ok)
            break;
    }
    return 0;
}
