// VobSub on the generated discs: the streams exported with export-vobsub as FFmpeg reads
// them (ffprobe's units and times, libavcodec's pixels and palette) and as mkvmerge takes
// them, VobSubs that mkvtoolnix wrote (of the disc's units, and of units FFmpeg's encoder
// made) opened with the units, times and pixels FFmpeg reads from them, and edits and
// palette changes saved into the pair in place.
#include "FfmpegSubtitles.h"
#include "TestSupport.h"
#include "app/Workspace.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "vob/SpuStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One packet of a VobSub as FFmpeg's demuxer gives it: a whole unit.
struct FfmpegPacket
{
    // FFmpeg's own stream index, counted from 0. It is not the disc's 0x20-based id;
    // ExpectAsFfmpegReadsIt turns one into the other through its streamOf map.
    int stream = 0;
    // Milliseconds, where our contPts counts 90 kHz ticks: 1 ms here is 90 there.
    int64_t ptsMs = 0;
    std::vector<uint8_t> bytes;
};

// What FFmpeg's demuxer made of one .idx/.sub pair, copied out of FFmpeg's buffers so that it
// outlives the closed context and the files.
struct FfmpegVobSub
{
    std::vector<std::string> languages; // per stream
    std::vector<FfmpegPacket> packets;
};

// When the pair cannot be opened, this records a test failure and returns an empty result instead
// of stopping the test, so callers assert the number of streams or packets before they index into
// it.
FfmpegVobSub ReadWithFfmpeg(const std::string &idx)
{
    FfmpegVobSub out;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, idx.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "FFmpeg cannot open " << idx;
        return out;
    }
    avformat_find_stream_info(format, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        // A stream without a language gives a null entry. It is stored as an empty string, so that
        // an index into languages stays FFmpeg's stream index.
        const AVDictionaryEntry *lang
            = av_dict_get(format->streams[i]->metadata, "language", nullptr, 0);
        out.languages.push_back(lang ? lang->value : "");
    }
    // One packet is reused for the whole read. Its bytes are copied into p before av_packet_unref,
    // which gives up the packet's data.
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream *st = format->streams[packet->stream_index];
        FfmpegPacket p;
        p.stream = packet->stream_index;
        // Brings the stream's time base to milliseconds: in a 1/90000 base, a pts of 180000 would
        // become 2000.
        p.ptsMs = av_rescale_q(packet->pts, st->time_base, AVRational{1, 1000});
        p.bytes.assign(packet->data, packet->data + packet->size);
        out.packets.push_back(std::move(p));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

// ffprobe's packets of an .idx: (stream index, pts in ms).
std::vector<std::pair<int, int64_t>> Probe(const std::string &idx)
{
    // ffprobe prints pts in the stream's time base and nothing here rescales it. FFmpeg's VobSub
    // demuxer uses 1/1000 s, which is why the numbers can be taken as milliseconds.
    auto r = test::RunProcess(
        {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts", "-of", "json", idx});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<int, int64_t>> out;
    // A failed run has no JSON worth parsing, and json::parse would throw on broken text. The
    // empty list then fails the caller's count.
    if (r.status != 0)
        return out;
    const json probe = json::parse(r.out);
    for (const auto &p : probe["packets"])
        out.emplace_back(p["stream_index"].get<int>(), p["pts"].get<int64_t>());
    return out;
}

// The colour libavcodec paints pixel type `type` of the first unit of stream `stream`
// with, decoding with the palette the .idx gives the stream (0xRRGGBB).
uint32_t FfmpegColour(const std::string &idx, int stream, int type)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, idx.c_str(), nullptr, nullptr) != 0)
        return 0xFFFFFFFFu;
    avformat_find_stream_info(format, nullptr);
    AVCodecContext *ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE));
    // The codec parameters carry the .idx header as extradata, and the decoder takes its palette
    // from there. Without this copy the colours would not be those of the .idx.
    avcodec_parameters_to_context(ctx, format->streams[stream]->codecpar);
    // Stands for "nothing was painted". A decoded colour is masked to 24 bits, so it can never
    // equal this value.
    uint32_t colour = 0xFFFFFFFFu;
    if (avcodec_open2(ctx, nullptr, nullptr) == 0) {
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            // Only the stream's first packet is tried, whether or not it decodes to a picture. The
            // break skips the unref at the loop's end, hence the one just before it.
            if (packet->stream_index == stream) {
                AVSubtitle sub{};
                int got = 0;
                if (avcodec_decode_subtitle2(ctx, &sub, &got, packet) >= 0 && got) {
                    // For a bitmap subtitle data[1] is the palette, one 32-bit ARGB value for each
                    // pixel type. The mask drops the alpha: 0xFF0A141E gives 0x0A141E. It has to
                    // be read before avsubtitle_free releases the rectangles.
                    if (sub.num_rects > 0)
                        colour = reinterpret_cast<const uint32_t *>(sub.rects[0]->data[1])[type]
                                 & 0xFFFFFF;
                    avsubtitle_free(&sub);
                }
                av_packet_unref(packet);
                break;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return colour;
}

// The units of a VobSub opened as the window and the CLI open it.
struct OpenedVobSub
{
    // Kept beside units because those are plain pointers handed out by this workspace's store;
    // hold on to the whole struct for as long as a unit is in use.
    std::unique_ptr<Workspace> workspace = std::make_unique<Workspace>(fs::path());
    std::vector<SpuRecord *> units;
};

// Prepares the pair, scans it, and only then takes the snapshot, so that units holds what the scan
// found. Opening is checked with EXPECT since ASSERT cannot be used in a function that returns a
// value; callers therefore check the number of units themselves.
OpenedVobSub OpenVobSub(const std::string &path)
{
    OpenedVobSub v;
    EXPECT_EQ(v.workspace->PrepareVobSub(path), 0) << path;
    v.workspace->store().Scan({});
    v.units = v.workspace->store().MasterSnapshot();
    return v;
}

// Our units against FFmpeg's packets of the same VobSub: in order, the same bytes,
// times and pixels; FFmpeg's stream n holds our stream streamOf[n].
void ExpectAsFfmpegReadsIt(const std::vector<SpuRecord *> &units,
                           const FfmpegVobSub &ffmpeg,
                           const std::map<int, int> &streamOf,
                           bool timesFromIndex)
{
    // FFmpeg gives the packets stream by stream in time order; ours are in file order.
    std::map<int, std::vector<const SpuRecord *>> ours;
    // Keyed by the id the truth file uses: streamNumber 1 goes under 0x21. Order within a stream
    // stays that of the snapshot.
    for (const SpuRecord *r : units)
        ours[0x20 + r->streamNumber].push_back(r);
    // at() throws for an FFmpeg stream that streamOf does not name, so an unexpected stream fails
    // the test rather than being left out.
    std::map<int, std::vector<const FfmpegPacket *>> theirs;
    for (const FfmpegPacket &p : ffmpeg.packets)
        theirs[streamOf.at(p.stream)].push_back(&p);
    // A failed ASSERT in this helper leaves the helper only; the test that called it carries on
    // with its next statement.
    ASSERT_EQ(ours.size(), theirs.size());
    PixelMap map;
    for (auto &[id, list] : ours) {
        SCOPED_TRACE(id);
        // An id FFmpeg does not have yields a new empty list here, which the size check below
        // turns into a failure.
        const auto &packets = theirs[id];
        ASSERT_EQ(list.size(), packets.size());
        // Units are paired by position within their stream, so one missing or swapped unit shows
        // up as differences in those after it.
        for (size_t i = 0; i < list.size(); ++i) {
            // Analyse needs a record it can change. The cast is well defined because the records
            // came in through non-const pointers and only the lists made them const.
            SpuRecord &r = const_cast<SpuRecord &>(*list[i]);
            const FfmpegPacket &p = *packets[i];
            const std::string what
                = "unit " + std::to_string(i) + " of stream " + std::to_string(id);
            // Times read from an .idx are whole milliseconds, so ours must be exactly 90 times
            // FFmpeg's. Times taken from a disc's packs are finer and are first rounded to the
            // millisecond.
            if (timesFromIndex) {
                EXPECT_EQ(int64_t(r.contPts), p.ptsMs * 90) << what;
            } else {
                // Adding 45 before the division rounds to the nearest millisecond: 900044 ticks
                // give 10000, 900045 give 10001.
                EXPECT_EQ((int64_t(r.contPts) + 45) / 90, p.ptsMs) << what;
            }
            // The comparison below walks the length of p.bytes over r.bytes with no bound of its
            // own, so the sizes have to agree first.
            ASSERT_EQ(p.bytes.size(), r.size) << what;
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), r.bytes.begin())) << what;
            // Fills map with this unit's pixels for ExpectSamePixels. The same map serves one unit
            // after another, so it has to be analysed anew before each comparison.
            ASSERT_EQ(Analyse(r, map), 0) << what;
            const auto sub = test::FfmpegDecode(p.bytes);
            ASSERT_TRUE(sub.has_value()) << what;
            test::ExpectSamePixels(r, map, *sub, what);
        }
    }
}

// Exports each disc's streams, then compares them with a scan of the same title files: once
// through libavformat with bytes and pixels, once through ffprobe with times alone.
TEST(VobSubDisc, ExportedStreamsAreReadByFfmpegWithTheSameUnitsTimesAndPixels)
{
    for (const char *disc : {"pal", "ntsc", "sample"}) {
        SCOPED_TRACE(disc);
        QM_REQUIRE_DISC(disc);
        const test::DiscCopy copy(disc, "vobsub-export");
        const test::ScratchDir out("vobsub-export-out");
        // Given without an extension, for which the export writes subs.idx. Other tests here pass
        // a name that already ends in .idx.
        const std::string base = (out.dir / "subs").string();
        auto r = test::RunCli({"export-vobsub", "--out", base, "-F", copy.TitleFiles()[0]});
        ASSERT_EQ(r.status, 0) << r.err;

        const json truth = test::Truth(disc);
        auto scanned = test::OpenAndScan(copy.TitleFiles());
        const auto units = scanned->MasterSnapshot();
        ASSERT_EQ(units.size(), size_t(scanned->Total()));
        const FfmpegVobSub ffmpeg = ReadWithFfmpeg(base + ".idx");
        ASSERT_EQ(ffmpeg.languages.size(), truth["subtitleStreams"].size());
        std::map<int, int> streamOf;
        // Streams are matched by position: FFmpeg's stream n must be the truth's nth subtitle
        // stream. The language check confirms that order, and streamOf carries it into the
        // comparisons below.
        for (size_t n = 0; n < ffmpeg.languages.size(); ++n) {
            const auto &stream = truth["subtitleStreams"][n];
            streamOf[int(n)] = stream["id"].get<int>();
            EXPECT_EQ(ffmpeg.languages[n], stream["lang"].get<std::string>());
        }
        // The units come from the disc and have 90 kHz times, hence false: they are rounded to the
        // milliseconds an .idx can hold.
        ExpectAsFfmpegReadsIt(units, ffmpeg, streamOf, false);

        // ffprobe lists the same units at the same times.
        const auto probed = Probe(base + ".idx");
        ASSERT_EQ(probed.size(), units.size());
        // Comparing the two maps as a whole covers the set of streams, the number of units in each
        // and the order of their times at once.
        std::map<int, std::vector<int64_t>> probedTimes, ourTimes;
        for (const auto &[stream, pts] : probed)
            probedTimes[streamOf[stream]].push_back(pts);
        for (const SpuRecord *u : units)
            ourTimes[0x20 + u->streamNumber].push_back((int64_t(u->contPts) + 45) / 90);
        EXPECT_EQ(probedTimes, ourTimes);
    }
}

// A full round trip: our export goes into Matroska through mkvmerge, each track comes back out
// through mkvextract, and our own reader opens the result, which must match the units scanned from
// the disc.
TEST(VobSubDisc, ExportedStreamsAreTakenByMkvmergeWithTheirLanguagesUnitsAndTimes)
{
    QM_REQUIRE_DISC("pal");
    ASSERT_TRUE(test::HaveProgram("mkvmerge")) << "mkvtoolnix is one of the tests' tools";
    const test::ScratchDir out("vobsub-mkvmerge");
    const std::string base = (out.dir / "subs").string();
    const std::vector<std::string> title = test::TitleFiles(test::DiscDir("pal") / "VIDEO_TS");
    auto r = test::RunCli({"export-vobsub", "--out", base, "-F", title[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string mkv = (out.dir / "subs.mkv").string();
    // Exit status 1 is mkvmerge's "done, with warnings".
    auto merged = test::RunProcess({"mkvmerge", "-q", "-o", mkv, base + ".idx"});
    // Only status 0 passes, so a mere warning from mkvmerge about our pair fails the test too.
    ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
    auto identified = test::RunProcess({"mkvmerge", "-J", mkv});
    ASSERT_EQ(identified.status, 0) << identified.err;
    const json tracks = json::parse(identified.out)["tracks"];

    const json truth = test::Truth("pal");
    auto scanned = test::OpenAndScan(title);
    std::map<int, std::vector<const SpuRecord *>> ours;
    for (const SpuRecord *u : scanned->MasterSnapshot())
        ours[0x20 + u->streamNumber].push_back(u);
    ASSERT_EQ(tracks.size(), truth["subtitleStreams"].size());
    // Track n of the Matroska file has to be the truth's nth stream, and n is also the track
    // number handed to mkvextract.
    for (size_t n = 0; n < tracks.size(); ++n) {
        const auto &stream = truth["subtitleStreams"][n];
        SCOPED_TRACE(stream["id"].get<int>());
        EXPECT_EQ(tracks[n]["codec"], "VobSub");
        EXPECT_EQ(tracks[n]["properties"]["language_ietf"], stream["lang"]);
        const std::string idx = (out.dir / ("back" + std::to_string(n) + ".idx")).string();
        auto extracted
            = test::RunProcess({"mkvextract", mkv, "tracks", std::to_string(n) + ":" + idx});
        ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
        const OpenedVobSub back = OpenVobSub(idx);
        const auto &list = ours[stream["id"].get<int>()];
        ASSERT_EQ(back.units.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const SpuRecord &a = *list[i], &b = *back.units[i];
            // The trip through the .idx rounds a time to the millisecond, and reading it back
            // multiplies by 90: 900050 ticks become 10001 ms and return as 900090.
            EXPECT_EQ(int64_t(b.contPts), (int64_t(a.contPts) + 45) / 90 * 90) << i;
            ASSERT_EQ(a.size, b.size) << i;
            EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin()))
                << i;
        }
    }
}

TEST(VobSubDisc, AVobSubMadeByMkvtoolnixOpensWithTheUnitsTimesAndPixelsFfmpegReads)
{
    QM_REQUIRE_DISC("pal");
    ASSERT_TRUE(test::HaveProgram("mkvextract")) << "mkvtoolnix is one of the tests' tools";
    const test::ScratchDir dir("vobsub-mkv");
    const json truth = test::Truth("pal");
    const std::string mkv = (dir.dir / "x.mkv").string();
    // Takes the disc's second subtitle stream, hence index 1 in the truth below. "copy" leaves the
    // units as they are on the disc, so only the container and the pair are mkvtoolnix's work.
    auto made = test::RunProcess({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-i",
                                  test::ConcatInput(test::DiscDir("pal") / "VIDEO_TS", truth),
                                  "-map",
                                  "0:s:1",
                                  "-c:s",
                                  "copy",
                                  mkv});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string idx = (dir.dir / "fr.idx").string();
    auto extracted = test::RunProcess({"mkvextract", mkv, "tracks", "0:" + idx});
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;

    const OpenedVobSub ours = OpenVobSub(idx);
    ASSERT_EQ(ours.units.size(), truth["subtitleStreams"][1]["units"].get<size_t>());
    const FfmpegVobSub ffmpeg = ReadWithFfmpeg(idx);
    // mkvextract writes each track as stream 0 of its own pair.
    ExpectAsFfmpegReadsIt(ours.units, ffmpeg, {{0, 0x20}}, true);

    // "delay:" lines shift the times after them as FFmpeg reads them.
    std::string text;
    {
        const auto bytes = test::ReadFileBytes(idx);
        std::string original(bytes.begin(), bytes.end());
        std::istringstream in(original);
        // Counts the timestamp lines, one for each unit. A delay is put in front of the line it is
        // counted at, so the first takes effect from the fourth unit (index 3) and the second from
        // the eighth (index 7).
        int stamps = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("timestamp:", 0) == 0) {
                if (++stamps == 4)
                    text += "delay: 00:00:01:500\n";
                if (stamps == 8)
                    text += "delay: -00:00:00:250\n";
            }
            text += line + "\n";
        }
        // With more than eight stamps both delays are in the text and at least two units follow
        // the second one.
        ASSERT_GT(stamps, 8);
    }
    const std::string delayed = (dir.dir / "delayed.idx").string();
    // The temporary stream closes at the end of this statement, so the .idx is complete on disk
    // before it is opened.
    std::ofstream(delayed, std::ios::binary) << text;
    // The .sub is found by the .idx's name, so the changed index needs its own copy of the data
    // beside it.
    fs::copy_file(dir.dir / "fr.sub", dir.dir / "delayed.sub");
    const OpenedVobSub shifted = OpenVobSub(delayed);
    ASSERT_EQ(shifted.units.size(), ours.units.size());
    // Index 4 lies after the first delay and before the second, so it moves by 1500 ms alone,
    // 135000 ticks. For the later units the test has no figure of its own: how the second delay
    // combines with the first is settled by the comparison with FFmpeg below.
    EXPECT_EQ(shifted.units[4]->contPts, ours.units[4]->contPts + 1500 * 90);
    ExpectAsFfmpegReadsIt(shifted.units, ReadWithFfmpeg(delayed), {{0, 0x20}}, true);

    // Renamed to .VOB the .sub is scanned as a VOB without navigation packs: the same
    // units, timed by their packs.
    const fs::path renamed = dir.dir / "FR.VOB";
    fs::copy_file(dir.dir / "fr.sub", renamed);
    auto scan = test::RunCli({"list", "--json", renamed.string()});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const auto listed = test::JsonLines(scan.out);
    ASSERT_EQ(listed.size(), ours.units.size());
    // Sizes and one area value are compared, but not the times: those of this listing come from
    // the packs, not from the .idx.
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i]["size"], ours.units[i]->size) << i;
        EXPECT_EQ(listed[i]["area"][1], ours.units[i]->area[1]) << i;
    }
}

TEST(VobSubDisc, AVobSubOfFfmpegsEncoderOpensWithTheUnitsTimesAndPixelsFfmpegReads)
{
    // FFmpeg's dvdsub encoder lays out the units in its own way (its own run lengths,
    // control sequences and packs); mkvextract then writes the pair.
    QM_REQUIRE_DISC("pal");
    ASSERT_TRUE(test::HaveProgram("mkvextract")) << "mkvtoolnix is one of the tests' tools";
    const test::ScratchDir dir("vobsub-encoded");
    const json truth = test::Truth("pal");
    const std::string mkv = (dir.dir / "x.mkv").string();
    // The canvas size stands before -i and so applies to the input; 720x576 is the full PAL frame.
    // Stream 0 is decoded and encoded anew, so the unit bytes differ from the disc's and only
    // FFmpeg's reading of this pair can be the reference.
    auto made = test::RunProcess({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-canvas_size",
                                  "720x576",
                                  "-i",
                                  test::ConcatInput(test::DiscDir("pal") / "VIDEO_TS", truth),
                                  "-map",
                                  "0:s:0",
                                  "-c:s",
                                  "dvdsub",
                                  mkv});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string idx = (dir.dir / "en.idx").string();
    auto extracted = test::RunProcess({"mkvextract", mkv, "tracks", "0:" + idx});
    ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;

    const OpenedVobSub ours = OpenVobSub(idx);
    ASSERT_EQ(ours.units.size(), truth["subtitleStreams"][0]["units"].get<size_t>());
    ExpectAsFfmpegReadsIt(ours.units, ReadWithFfmpeg(idx), {{0, 0x20}}, true);
}

TEST(VobSubDisc, AnEditSavedIntoTheSubChangesOnlyThatUnitsPacksAndFfmpegDecodesIt)
{
    QM_REQUIRE_DISC("pal");
    const test::DiscCopy copy("pal", "vobsub-edit");
    const test::ScratchDir out("vobsub-edit-out");
    const std::string idx = (out.dir / "en.idx").string(), sub = (out.dir / "en.sub").string();
    // The export reads the disc copy and the edit goes into the exported pair, so the copy can
    // supply the unedited units again later.
    auto r = test::RunCli(
        {"export-vobsub", "--stream", "0x20", "--out", idx, "-F", copy.TitleFiles()[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto before = test::ReadFileBytes(sub);
    const auto idxBefore = test::ReadFileBytes(idx);
    const auto unitsBefore = test::JsonLines(test::RunCli({"list", "--json", idx}).out);
    ASSERT_EQ(unitsBefore.size(), 25u);

    auto moved = test::RunCli({"move", "--vertical", "40", "--number", "3", "--save", idx});
    ASSERT_EQ(moved.status, 0) << moved.err;
    const auto after = test::ReadFileBytes(sub);
    ASSERT_EQ(after.size(), before.size());
    // The sectors of the .sub that hold unit 3, numbered from 0 in steps of 2048 bytes. Unit
    // numbers count from 0 as well, so --number 3 and unitsBefore[3] are the same unit.
    std::set<uint32_t> own;
    for (const auto &lba : unitsBefore[3]["lbas"])
        own.insert(lba.get<uint32_t>());
    int changed = 0;
    // Sector 5, for instance, is bytes 10240 to 12287. A sector outside the unit must be
    // untouched; one of its own may also stay the same, so the total only has to be above zero.
    for (size_t s = 0; s < before.size() / 2048; ++s) {
        const bool same = std::equal(before.begin() + long(s * 2048),
                                     before.begin() + long((s + 1) * 2048),
                                     after.begin() + long(s * 2048));
        if (!own.count(uint32_t(s))) {
            EXPECT_TRUE(same) << "sector " << s << " is not unit 3's";
        }
        changed += !same;
    }
    EXPECT_GT(changed, 0);
    // The move keeps the unit's time and place in the .sub, so the index has nothing to update.
    EXPECT_EQ(test::ReadFileBytes(idx), idxBefore);

    const FfmpegVobSub ffmpeg = ReadWithFfmpeg(idx);
    ASSERT_EQ(ffmpeg.packets.size(), 25u);
    // Exports the stream once more from the disc copy, as the first .sub was overwritten by the
    // save. The packets are held in memory, so the scratch folder is not needed after the lambda
    // returns.
    const FfmpegVobSub original = [&] {
        const test::ScratchDir keep("vobsub-edit-before");
        auto again = test::RunCli({"export-vobsub",
                                   "--stream",
                                   "0x20",
                                   "--out",
                                   (keep.dir / "en").string(),
                                   "-F",
                                   copy.TitleFiles()[0]});
        EXPECT_EQ(again.status, 0) << again.err;
        return ReadWithFfmpeg((keep.dir / "en.idx").string());
    }();
    ASSERT_EQ(original.packets.size(), 25u);
    for (size_t i = 0; i < 25; ++i) {
        const auto now = test::FfmpegDecode(ffmpeg.packets[i].bytes);
        const auto was = test::FfmpegDecode(original.packets[i].bytes);
        ASSERT_TRUE(now && was) << i;
        // A vertical move of 40 goes up, towards smaller y: a unit at y 480 would end at 440. Its
        // x and pixel types must stay, and so must the other 24 units.
        EXPECT_EQ(now->y, i == 3 ? was->y - 40 : was->y) << i;
        EXPECT_EQ(now->x, was->x) << i;
        EXPECT_EQ(now->types, was->types) << i;
    }
}

TEST(VobSubDisc, APaletteChangeGoesIntoTheIdxAndFfmpegPaintsWithIt)
{
    QM_REQUIRE_DISC("sample");
    const test::DiscCopy copy("sample", "vobsub-palette");
    const test::ScratchDir out("vobsub-palette-out");
    const std::string idx = (out.dir / "s.idx").string(), sub = (out.dir / "s.sub").string();
    auto r = test::RunCli({"export-vobsub", "--out", idx, "-F", copy.TitleFiles()[0]});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto subBefore = test::ReadFileBytes(sub);

    // The CLUT entry the first unit's text is painted with.
    const OpenedVobSub opened = OpenVobSub(idx);
    ASSERT_FALSE(opened.units.empty());
    SpuRecord &first = *opened.units[0];
    PixelMap map;
    ASSERT_EQ(Analyse(first, map), 0);
    // The colours are indexed just below, so a unit without any has to end the test here.
    ASSERT_NE(first.colours, nullptr);
    // The chain from pixel to colour: textType is the pixel type the text is drawn in,
    // colours[type] the CLUT entry that type uses. The command changes the entry, while FFmpeg is
    // asked about the type.
    const int type = first.textType;
    const int entry = first.colours[type];
    const uint32_t was = FfmpegColour(idx, 0, type);

    auto set = test::RunCli(
        {"set-palette", "--entry", std::to_string(entry), "--rgb", "10,20,30", "--save", idx});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("written into " + idx), std::string::npos) << set.out;
    EXPECT_EQ(test::ReadFileBytes(sub), subBefore);
    // If the text already had the new colour, the check after this one would pass without any
    // change having been made. 10,20,30 is 0x0A141E.
    EXPECT_NE(was, 0x0A141Eu);
    EXPECT_EQ(FfmpegColour(idx, 0, type), 0x0A141Eu);
    auto palette = test::RunCli({"palette", "--json", idx});
    ASSERT_EQ(palette.status, 0) << palette.err;
    // Reads the entry back through our own command too, as a list of red, green and blue.
    EXPECT_EQ(json::parse(palette.out)["clut"][entry], (json{10, 20, 30}));
}

} // namespace
} // namespace qm
