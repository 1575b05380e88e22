// Reads the preview engine's file set as one stream of 2048-byte sectors, splits the MPEG-2
// program stream into packets, keeps the navigation pack values, and cuts the video
// elementary stream into pictures for the decoder. Runs on the DecodeThread only.
#pragma once

#include "base/OsFile.h"
#include "preview/EngineFiles.h"
#include "preview/PictureRecord.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm {

enum class ReadResult { Ok, EndOfData, Stopped };

// The values of the first sequence header and sequence extension.
struct SequenceInfo
{
    int horizontalSize = 0;
    int verticalSize = 0;
    int aspectRatio = 0; // aspect_ratio_information: 1 square, 2 4:3, 3 16:9, 4 2.21:1
    int frameRateCode = 0;
    int frameRateExtN = 0;
    int frameRateExtD = 0;
    int chromaFormat = 0; // 1 4:2:0
    bool progressiveSequence = false;
    int codedWidth = 0;  // horizontal_size up to a multiple of 16
    int codedHeight = 0; // vertical_size up to a multiple of 16 (progressive) or 32

    double FrameRate() const;
    // trunc(90000 / frame rate): 3600 at 25 frames per second, 3003 at 29.97.
    int FrameTicks() const;
};

// hdr: the bytes after the 0x000001B3 start code up to the next start code; ext: the bytes
// after the 0x000001B5 start code of the sequence extension. False for a malformed header
// or an extension that is not a sequence extension.
bool ParseSequenceHeader(
    const uint8_t *hdr, size_t hdrSize, const uint8_t *ext, size_t extSize, SequenceInfo *out);

// A PTS or DTS field of five bytes; the low 32 bits of the 33-bit value.
uint32_t DecodePts(const uint8_t *p);

// PCI data (from the byte after the sub-stream id): vobu_se_e_ptm and the buttons.
// False when the data is too short for the fields it names.
bool ParsePci(const uint8_t *data, size_t size, uint32_t *seEndPtm, NavButtons *buttons);
// DSI data: vobu_vob_idn and vobu_c_idn.
bool ParseDsi(const uint8_t *data, size_t size, uint16_t *vobId, uint8_t *cellId);

// What the demultiplexer hands on besides the video (the audio side of playback).
class PacketSink
{
public:
    virtual ~PacketSink() = default;
    // A private stream 1 packet of an AC-3 (0x80-0x87) or linear PCM (0xA0-0xA7) sub-stream:
    // the bytes after the sub-stream id and the packet's PTS (low 32 bits; 0 without one).
    virtual void OnAudioPacket(uint8_t subStream, const uint8_t *data, size_t size, uint32_t pts)
        = 0;
    // Every private stream 2 packet (the PCI and the DSI of a navigation pack).
    virtual void OnNavPacket() = 0;
};

class StreamReader
{
public:
    // The files and the stop request outlive the reader.
    StreamReader(const EngineFiles &files, const std::atomic<int> &stopRequest);

    // Receives the audio and navigation packets as they are read (null: none).
    void SetPacketSink(PacketSink *sink) { sink_ = sink; }

    // Per-run state: PTS values, navCount, still, the elementary stream buffer. The
    // navigation values (vobId, cellId, buttons) carry over.
    void StartRun();

    // Rounds the offset down to a sector and reads from there; empties the chunk and the
    // packet and clears endOfData. False when the file does not exist or the offset lies
    // past the end of the set. An offset at a file's end means the next file's start.
    bool PositionReader(int file, int64_t offset);

    // Hands out the next sector into the packet buffer; false at the end of the data.
    bool NextSector();

    // Parses packets until the next video payload; every other packet is handled on the
    // way. The payload stays valid until the next call.
    ReadResult NextPacket(const uint8_t **payload, size_t *size);

    // Advances the video stream to the next picture header. For every picture the record
    // gets type, file, sector and (for all types) the video PTS in force; the caller keeps
    // pts for I-pictures only.
    ReadResult NextPictureHeader(PictureRecord *record);

    // The bytes of the picture whose header was read last, from the start of its headers
    // (sequence/GOP) or from where the previous call stopped, through the four bytes of
    // the start code that ends it, so that the decoder completes it. From the first call
    // of a run on, the stream is handed out without gaps. At the end of the data the
    // remaining bytes come with EndOfData. Valid until the next call into the reader.
    ReadResult TakePictureBytes(const uint8_t **data, size_t *size);

    // Searches the video stream for a sequence header followed by a sequence extension
    // (an MPEG-1 header has none and is passed over); raw gets its bytes from the start
    // code to the start code after the extension.
    ReadResult FindSequenceHeader(SequenceInfo *info, std::vector<uint8_t> *raw);

    int currentFile() const { return currentFile_; }
    // Offset within currentFile of the sector after the one handed out last.
    int64_t filePos() const { return filePos_; }
    // Byte position in the set of the sector handed out last.
    int64_t SetPosition() const;
    bool endOfData() const { return endOfData_; }
    // A PCI with non-zero vobu_se_e_ptm, or a sequence end code, was met this run.
    bool still() const { return still_; }

    uint32_t videoPts() const { return videoPts_; }
    uint32_t audioPts() const { return audioPts_; }
    uint16_t vobId() const { return vobId_; }
    uint8_t cellId() const { return cellId_; }
    const NavButtons &buttons() const { return buttons_; }

private:
    int ReadByte();
    bool ReadBody(size_t length);
    ReadResult Pull();
    size_t FindStartCode(size_t from) const;
    ReadResult NeedStartCode(size_t from, size_t extra, size_t *at);
    void BeginUnit(size_t *at);
    void Erase(size_t count);

    const EngineFiles &files_;
    const std::atomic<int> &stop_;
    PacketSink *sink_ = nullptr;

    // Reading state.
    static constexpr int kChunkSectors = 16;
    ReadBuffer chunk_;
    int chunkSectors_ = 0; // sectors in the chunk
    int chunkNext_ = 0;    // next sector of the chunk to hand out
    int chunkFile_[kChunkSectors] = {};
    int64_t chunkOffset_[kChunkSectors] = {};
    int readFile_ = 0;       // where the next chunk is read from
    int64_t readOffset_ = 0; // byte offset in readFile_
    int currentFile_ = 0;
    int64_t filePos_ = 0;
    bool endOfData_ = false;
    bool positioned_ = false;
    uint8_t packet_[2048] = {};
    int packetPos_ = 2048;
    std::vector<uint8_t> body_;

    // Demultiplexer.
    uint32_t videoPts_ = 0;
    uint32_t audioPts_ = 0;
    int navCount_ = 0;
    uint16_t vobId_ = 0;
    uint8_t cellId_ = 0;
    NavButtons buttons_;
    bool still_ = false;

    // Video elementary stream: bytes not yet handed to the decoder or dropped.
    std::vector<uint8_t> es_;
    size_t scan_ = 0;      // where start code scanning resumes
    size_t unitStart_ = 0; // the headers of the current picture start here
    size_t fed_ = 0;       // bytes before this were handed out (once decoding began)
    bool decoding_ = false;
    bool inHeaderChain_ = false; // a sequence or GOP header came after the last picture
};

} // namespace qm
