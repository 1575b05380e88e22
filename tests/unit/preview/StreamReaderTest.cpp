// The preview reader on synthetic program streams: sectors across files, the packets it
// keeps and the ones it passes over, the picture records, and the bytes for the decoder.
#include "preview/StreamReader.h"

#include "StreamBuilder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using test::ps::Bytes;

TEST(DecodePts, KeepsLowThirtyTwoBitsOfThirtyThreeBitValue)
{
    struct Case
    {
        uint64_t pts;
        uint32_t kept;
    } cases[] = {
        {0, 0},
        {90000, 90000},
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {0x123456789ull, 0x23456789u}, // the 33rd bit is dropped
        {0x1FFFFFFFFull, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        Bytes b = test::ps::PtsBytes(c.pts);
        EXPECT_EQ(DecodePts(b.data()), c.kept) << std::hex << c.pts;
    }
}

TEST(ParseSequenceHeader, CodedSizesFollowProgressiveSequence)
{
    struct Case
    {
        int width, height;
        bool progressive;
        int frameRateCode;
        int codedHeight;
        int ticks;
    } cases[] = {
        {720, 480, true, 4, 480, 3003},
        {720, 576, false, 3, 576, 3600},
        {720, 486, false, 4, 512, 3003},
        {704, 480, true, 1, 480, 3753},
        {352, 240, true, 4, 240, 3003},
    };
    for (const Case &c : cases) {
        uint8_t hdr[8] = {uint8_t(c.width >> 4),
                          uint8_t(((c.width & 15) << 4) | (c.height >> 8)),
                          uint8_t(c.height),
                          uint8_t(0x20 | c.frameRateCode),
                          0xFF,
                          0xFF,
                          0xE0,
                          0x18};
        uint8_t ext[6] = {0x14, uint8_t(0x82 | (c.progressive ? 0x08 : 0)), 0x00, 0x01, 0x00, 0x00};
        SequenceInfo s;
        ASSERT_TRUE(ParseSequenceHeader(hdr, 8, ext, 6, &s));
        EXPECT_EQ(s.horizontalSize, c.width);
        EXPECT_EQ(s.verticalSize, c.height);
        EXPECT_EQ(s.aspectRatio, 2);
        EXPECT_EQ(s.codedWidth, (c.width + 15) & ~15);
        EXPECT_EQ(s.codedHeight, c.codedHeight) << c.width << "x" << c.height;
        EXPECT_EQ(s.FrameTicks(), c.ticks);
        EXPECT_EQ(s.chromaFormat, 1);
    }
    // A picture coding extension is not a sequence extension.
    uint8_t hdr[8] = {0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18};
    uint8_t notSeqExt[6] = {0x8F, 0xFF, 0xF3, 0x41, 0x80, 0x00};
    SequenceInfo s;
    EXPECT_FALSE(ParseSequenceHeader(hdr, 8, notSeqExt, 6, &s));
}

TEST(ParsePci, ButtonFieldsAndCountLimits)
{
    Bytes nav = test::ps::NavPack(3,
                                  7,
                                  {{0, 1023, 0, 1023}, {130, 590, 60, 96}, {513, 514, 300, 301}},
                                  0x1234);
    const uint8_t *pci = nav.data() + 45;
    uint32_t seEnd = 0;
    NavButtons b;
    ASSERT_TRUE(ParsePci(pci, 979, &seEnd, &b));
    EXPECT_EQ(seEnd, 0x1234u);
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(b.rects[0], (ButtonRect{0, 1023, 0, 1023}));
    EXPECT_EQ(b.rects[1], (ButtonRect{130, 590, 60, 96}));
    EXPECT_EQ(b.rects[2], (ButtonRect{513, 514, 300, 301}));

    uint16_t vob = 0;
    uint8_t cell = 0;
    ASSERT_TRUE(ParseDsi(nav.data() + 1031, 1017, &vob, &cell));
    EXPECT_EQ(vob, 3);
    EXPECT_EQ(cell, 7);

    // A count above 36 is held to 36; a short packet holds only the buttons it has room
    // for; a packet too short for btn_ns is refused.
    Bytes many(979, 0);
    many[113] = 200;
    ASSERT_TRUE(ParsePci(many.data(), many.size(), &seEnd, &b));
    EXPECT_EQ(b.count, 36);
    ASSERT_TRUE(ParsePci(many.data(), 142 + 18 * 2 + 5, &seEnd, &b));
    EXPECT_EQ(b.count, 2);
    EXPECT_FALSE(ParsePci(many.data(), 100, &seEnd, &b));
}

// An elementary stream of GOPs: sequence header + extension, GOP, then pictures with a
// slice each, and the payload bytes of every picture made recognisable.
struct Es
{
    Bytes bytes;
    std::vector<size_t> pictureStarts; // offsets of the picture start codes
};

Bytes SequenceHeaderBytes()
{
    Bytes b = test::ps::StartCode(0xB3, {0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF, 0xE0, 0x18});
    Bytes ext = test::ps::StartCode(0xB5, {0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    b.insert(b.end(), ext.begin(), ext.end());
    return b;
}

Es MakeEs(const std::vector<int> &types, size_t sliceBytes)
{
    Es es;
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == kPictureI) {
            Bytes s = SequenceHeaderBytes();
            es.bytes.insert(es.bytes.end(), s.begin(), s.end());
            Bytes gop = test::ps::StartCode(0xB8, {0x00, 0x08, 0x00, 0x00});
            es.bytes.insert(es.bytes.end(), gop.begin(), gop.end());
        }
        es.pictureStarts.push_back(es.bytes.size());
        Bytes pic = test::ps::PictureHeader(types[i], int(i));
        es.bytes.insert(es.bytes.end(), pic.begin(), pic.end());
        Bytes slice = test::ps::StartCode(0x01, Bytes(sliceBytes, uint8_t(0x10 + i)));
        es.bytes.insert(es.bytes.end(), slice.begin(), slice.end());
    }
    return es;
}

class StreamReaderFiles : public ::testing::Test
{
protected:
    void SetUp() override { dir_ = test::TempDir("reader"); }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
    std::atomic<int> stop_{0};
};

TEST_F(StreamReaderFiles, SectorsOfConsecutiveFilesFollowWithoutGap)
{
    // Three files of 5, 20 and 3 sectors; each sector's video payload names its number.
    std::vector<int> sizes = {5, 20, 3};
    int n = 0;
    for (int f = 0; f < 3; ++f) {
        std::vector<Bytes> sectors;
        for (int s = 0; s < sizes[size_t(f)]; ++s, ++n)
            sectors.push_back(test::ps::Pack({test::ps::VideoPacket({0xAB, uint8_t(n)})}));
        test::ps::WriteFile(Path("VTS_01_" + std::to_string(f + 1) + ".VOB"), sectors);
    }
    EngineFiles files;
    ASSERT_EQ(files.Open(Path("VTS_01_1.VOB"), true), 3);
    EXPECT_EQ(files.totalSectors(), 28);
    StreamReader reader(files, stop_);
    reader.StartRun();

    struct Start
    {
        int file;
        int64_t offset;
        int firstSector; // the set's sector read first
        int fileAfter;   // currentFile after that sector
    } starts[] = {
        {0, 0, 0, 0},
        {0, 4 * 2048 + 100, 4, 0}, // rounded down to the sector
        {0, 5 * 2048, 5, 1},       // the end of a file is the start of the next
        {1, 19 * 2048, 24, 1},
        {2, 0, 25, 2},
    };
    for (const Start &s : starts) {
        ASSERT_TRUE(reader.PositionReader(s.file, s.offset));
        int expected = s.firstSector;
        const uint8_t *p = nullptr;
        size_t size = 0;
        ASSERT_EQ(reader.NextPacket(&p, &size), ReadResult::Ok);
        EXPECT_EQ(reader.currentFile(), s.fileAfter);
        ASSERT_EQ(size, 2u);
        EXPECT_EQ(p[1], expected);
        while (reader.NextPacket(&p, &size) == ReadResult::Ok)
            EXPECT_EQ(p[1], ++expected);
        EXPECT_EQ(expected, 27) << "every sector up to the end, in order";
        EXPECT_TRUE(reader.endOfData());
    }
    EXPECT_FALSE(reader.PositionReader(3, 0));
    EXPECT_FALSE(reader.PositionReader(2, 4 * 2048));
}

TEST_F(StreamReaderFiles, PicturesRecordTheirSectorTimeAndNavigationValues)
{
    // nav pack, video I (with PTS), a subpicture packet whose payload looks like a picture
    // header, an audio packet, video P and B without PTS, then a second VOBU.
    // One pack per picture.
    Es es1 = MakeEs({kPictureI, kPictureP, kPictureB}, 600);
    Es es2 = MakeEs({kPictureI, kPictureB}, 600);
    auto piece = [](const Es &es, size_t i) {
        size_t end = i + 1 < es.pictureStarts.size() ? es.pictureStarts[i + 1] : es.bytes.size();
        size_t begin = i == 0 ? 0 : es.pictureStarts[i];
        return Bytes(es.bytes.begin() + long(begin), es.bytes.begin() + long(end));
    };
    Bytes fakePicture = test::ps::PictureHeader(kPictureI);
    std::vector<Bytes> sectors;
    sectors.push_back(test::ps::NavPack(1, 1, {{10, 20, 30, 40}}));
    sectors.push_back(test::ps::Pack({test::ps::VideoPacket(piece(es1, 0), 900000)}));
    sectors.push_back(test::ps::Pack({test::ps::PrivateStream1Packet(0x20, fakePicture, 123)}));
    sectors.push_back(test::ps::Pack({test::ps::PrivateStream1Packet(0x80, {0x0B, 0x77}, 777000)}));
    sectors.push_back(test::ps::Pack({test::ps::VideoPacket(piece(es1, 1))}));
    sectors.push_back(test::ps::Pack({test::ps::VideoPacket(piece(es1, 2))}));
    sectors.push_back(test::ps::NavPack(2, 5));
    const int secondVobu = int(sectors.size()) - 1;
    sectors.push_back(test::ps::Pack({test::ps::VideoPacket(piece(es2, 0), 0x1ABCDEF01ull)}));
    sectors.push_back(test::ps::Pack({test::ps::VideoPacket(piece(es2, 1))}));
    test::ps::WriteFile(Path("VTS_02_1.VOB"), sectors);

    EngineFiles files;
    ASSERT_EQ(files.Open(Path("VTS_02_1.VOB"), true), 1);
    StreamReader reader(files, stop_);
    reader.StartRun();
    ASSERT_TRUE(reader.PositionReader(0, 0));

    PictureRecord r;
    ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
    EXPECT_EQ(r.type, kPictureI);
    EXPECT_EQ(r.file, 0);
    EXPECT_EQ(r.sector, 0) << "the sector before the one holding the header: the nav pack";
    EXPECT_EQ(r.pts, 900000u);
    EXPECT_EQ(reader.vobId(), 1);
    EXPECT_EQ(reader.cellId(), 1);
    ASSERT_EQ(reader.buttons().count, 1);
    EXPECT_EQ(reader.buttons().rects[0], (ButtonRect{10, 20, 30, 40}));

    // The subpicture's fake header never reaches the video stream; the audio packet only
    // sets the audio clock; P and B keep the video PTS of the earlier packet.
    ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
    EXPECT_EQ(r.type, kPictureP);
    EXPECT_EQ(r.pts, 900000u);
    EXPECT_EQ(reader.audioPts(), 777000u);
    ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
    EXPECT_EQ(r.type, kPictureB);

    ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
    EXPECT_EQ(r.type, kPictureI);
    EXPECT_EQ(r.sector, secondVobu);
    EXPECT_EQ(r.pts, 0xABCDEF01u) << "a 33-bit PTS keeps its low 32 bits";
    EXPECT_EQ(reader.vobId(), 2);
    EXPECT_EQ(reader.cellId(), 5);
    EXPECT_EQ(reader.buttons().count, 0) << "a nav pack without buttons empties the list";

    ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
    EXPECT_EQ(r.type, kPictureB);
    EXPECT_EQ(reader.NextPictureHeader(&r), ReadResult::EndOfData);
}

TEST_F(StreamReaderFiles, DecoderGetsTheStreamWithoutGapsFromTheFirstDecodedPicture)
{
    // Locate past a P and a B, then hand out from the I's sequence header on: the pieces
    // must add up to the stream from there, each ending with the start code that ends a
    // picture, and the last one coming with the end of the data.
    Es es = MakeEs({kPictureP, kPictureB, kPictureI, kPictureB, kPictureP, kPictureB, kPictureI},
                   1500);
    std::vector<Bytes> sectors = test::ps::VideoPacks(es.bytes, 700, 1000);
    sectors.insert(sectors.begin(), test::ps::NavPack(1, 1));
    test::ps::WriteFile(Path("VTS_03_1.VOB"), sectors);
    EngineFiles files;
    ASSERT_EQ(files.Open(Path("VTS_03_1.VOB"), false), 1);
    StreamReader reader(files, stop_);
    reader.StartRun();
    ASSERT_TRUE(reader.PositionReader(0, 0));

    PictureRecord r;
    std::vector<int> types;
    do {
        ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
        types.push_back(r.type);
    } while (r.type != kPictureI);
    EXPECT_EQ(types, (std::vector<int>{kPictureP, kPictureB, kPictureI}));

    Bytes handed;
    const uint8_t *data = nullptr;
    size_t size = 0;
    int pieces = 0;
    for (;;) {
        ReadResult res = reader.TakePictureBytes(&data, &size);
        handed.insert(handed.end(), data, data + size);
        ++pieces;
        if (res == ReadResult::EndOfData)
            break;
        ASSERT_EQ(res, ReadResult::Ok);
        ASSERT_GE(size, 4u);
        EXPECT_EQ(data[size - 4], 0);
        EXPECT_EQ(data[size - 2], 1);
        if (reader.NextPictureHeader(&r) != ReadResult::Ok)
            break;
    }
    EXPECT_EQ(pieces, 5);
    // The first I's unit starts with its sequence header, just after the B's slice.
    size_t iUnit = es.pictureStarts[2] - SequenceHeaderBytes().size() - 8;
    Bytes expected(es.bytes.begin() + long(iUnit), es.bytes.end());
    EXPECT_EQ(handed, expected);
}

TEST_F(StreamReaderFiles, SequenceEndMakesTheStreamStill)
{
    Es es = MakeEs({kPictureI}, 300);
    Bytes end = test::ps::StartCode(0xB7);
    es.bytes.insert(es.bytes.end(), end.begin(), end.end());
    test::ps::WriteFile(Path("menu.vob"), test::ps::VideoPacks(es.bytes, 2000, 0));
    EngineFiles files;
    ASSERT_EQ(files.Open(Path("menu.vob"), true), 1) << "no part number: opened alone";
    StreamReader reader(files, stop_);
    reader.StartRun();
    ASSERT_TRUE(reader.PositionReader(0, 0));
    PictureRecord r;
    ASSERT_EQ(reader.NextPictureHeader(&r), ReadResult::Ok);
    EXPECT_FALSE(reader.still());
    const uint8_t *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(reader.TakePictureBytes(&data, &size), ReadResult::Ok);
    EXPECT_TRUE(reader.still());
    EXPECT_EQ(data[size - 1], 0xB7);
}

TEST_F(StreamReaderFiles, FindSequenceHeaderPassesOverMpeg1Headers)
{
    // An MPEG-1 sequence header (no extension after it), then an MPEG-2 one.
    Bytes es = test::ps::StartCode(0xB3, {0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18});
    Bytes gop = test::ps::StartCode(0xB8, {0x00, 0x08, 0x00, 0x00});
    es.insert(es.end(), gop.begin(), gop.end());
    Bytes pic = test::ps::PictureHeader(kPictureI);
    es.insert(es.end(), pic.begin(), pic.end());
    Bytes mpeg2 = SequenceHeaderBytes();
    es.insert(es.end(), mpeg2.begin(), mpeg2.end());
    es.insert(es.end(), gop.begin(), gop.end());
    test::ps::WriteFile(Path("mixed.vob"), test::ps::VideoPacks(es, 9, 0));
    EngineFiles files;
    ASSERT_EQ(files.Open(Path("mixed.vob"), false), 1);
    StreamReader reader(files, stop_);
    reader.StartRun();
    ASSERT_TRUE(reader.PositionReader(0, 0));
    SequenceInfo info;
    std::vector<uint8_t> raw;
    ASSERT_EQ(reader.FindSequenceHeader(&info, &raw), ReadResult::Ok);
    EXPECT_EQ(info.horizontalSize, 720);
    EXPECT_EQ(info.verticalSize, 576);
    EXPECT_EQ(raw, mpeg2);

    // Only MPEG-1: the search reads to the end of the data.
    Bytes only1(es.begin(), es.begin() + 24);
    test::ps::WriteFile(Path("mpeg1.vob"), test::ps::VideoPacks(only1, 100, 0));
    ASSERT_EQ(files.Open(Path("mpeg1.vob"), false), 1);
    StreamReader reader1(files, stop_);
    reader1.StartRun();
    ASSERT_TRUE(reader1.PositionReader(0, 0));
    EXPECT_EQ(reader1.FindSequenceHeader(&info, &raw), ReadResult::EndOfData);
}

TEST_F(StreamReaderFiles, StopRequestEndsReadingAtOnce)
{
    Es es = MakeEs({kPictureI, kPictureP}, 3000);
    test::ps::WriteFile(Path("stop.vob"), test::ps::VideoPacks(es.bytes, 1000, 0));
    EngineFiles files;
    ASSERT_EQ(files.Open(Path("stop.vob"), false), 1);
    StreamReader reader(files, stop_);
    reader.StartRun();
    ASSERT_TRUE(reader.PositionReader(0, 0));
    stop_ = 2;
    PictureRecord r;
    EXPECT_EQ(reader.NextPictureHeader(&r), ReadResult::Stopped);
}

} // namespace
} // namespace qm
