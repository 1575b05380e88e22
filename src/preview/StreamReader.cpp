#include "preview/StreamReader.h"

#include "base/Bytes.h"

#include <algorithm>
#include <cstring>

namespace qm {

namespace {

constexpr size_t kNoStartCode = size_t(-1);
// An elementary stream that runs this long without the start code we wait for is
// broken; the bytes are dropped (or handed out) so memory stays bounded.
constexpr size_t kMaxUnitBytes = 4u << 20;

// PCI and DSI field offsets, from the byte after the sub-stream id.
constexpr size_t kPciSeEndPtm = 20;
constexpr size_t kPciBtnNs = 113;
constexpr size_t kPciBtnIt = 142;
constexpr size_t kPciBtnItSize = 18;
constexpr size_t kDsiVobId = 24;
constexpr size_t kDsiCellId = 27;

// Frame rates of frame_rate_code 1-8 as numerator / denominator.
constexpr int kRateNum[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
constexpr int kRateDen[9] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};

bool IsUnitEnd(uint8_t code)
{
    return code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB7;
}

} // namespace

double SequenceInfo::FrameRate() const
{
    if (frameRateCode < 1 || frameRateCode > 8)
        return 25.0;
    return double(kRateNum[frameRateCode]) * (frameRateExtN + 1)
           / (double(kRateDen[frameRateCode]) * (frameRateExtD + 1));
}

int SequenceInfo::FrameTicks() const
{
    if (frameRateCode < 1 || frameRateCode > 8)
        return 3600;
    // 90000 / rate in integers, so 29.97 gives exactly 3003.
    int64_t num = int64_t(90000) * kRateDen[frameRateCode] * (frameRateExtD + 1);
    int64_t den = int64_t(kRateNum[frameRateCode]) * (frameRateExtN + 1);
    return int(num / den);
}

bool ParseSequenceHeader(
    const uint8_t *hdr, size_t hdrSize, const uint8_t *ext, size_t extSize, SequenceInfo *out)
{
    if (hdrSize < 8 || extSize < 6 || (ext[0] >> 4) != 1)
        return false;
    SequenceInfo s;
    s.horizontalSize = (hdr[0] << 4) | (hdr[1] >> 4);
    s.verticalSize = ((hdr[1] & 0x0F) << 8) | hdr[2];
    s.aspectRatio = hdr[3] >> 4;
    s.frameRateCode = hdr[3] & 0x0F;
    s.progressiveSequence = (ext[1] & 0x08) != 0;
    s.chromaFormat = (ext[1] >> 1) & 3;
    s.horizontalSize |= (((ext[1] & 1) << 1) | (ext[2] >> 7)) << 12;
    s.verticalSize |= ((ext[2] >> 5) & 3) << 12;
    s.frameRateExtN = (ext[5] >> 5) & 3;
    s.frameRateExtD = ext[5] & 0x1F;
    if (s.horizontalSize == 0 || s.verticalSize == 0)
        return false;
    s.codedWidth = (s.horizontalSize + 15) & ~15;
    s.codedHeight
        = s.progressiveSequence ? (s.verticalSize + 15) & ~15 : (s.verticalSize + 31) & ~31;
    *out = s;
    return true;
}

uint32_t DecodePts(const uint8_t *p)
{
    uint64_t v = (uint64_t(p[0] & 0x0E) << 29) | (uint64_t((p[1] << 8 | p[2]) & 0xFFFE) << 14)
                 | (uint64_t(p[3]) << 7) | (uint64_t(p[4]) >> 1);
    return uint32_t(v);
}

bool ParsePci(const uint8_t *data, size_t size, uint32_t *seEndPtm, NavButtons *buttons)
{
    if (size < kPciBtnNs + 1)
        return false;
    *seEndPtm = GetBE32(data, kPciSeEndPtm);
    int count = std::min<int>(data[kPciBtnNs], kMaxNavButtons);
    // Only as many buttons as the packet holds.
    if (size < kPciBtnIt)
        count = 0;
    else
        count = std::min<int>(count, int((size - kPciBtnIt) / kPciBtnItSize));
    buttons->count = count;
    for (int k = 0; k < count; ++k) {
        const uint8_t *b = data + kPciBtnIt + kPciBtnItSize * size_t(k);
        ButtonRect &r = buttons->rects[size_t(k)];
        r.xStart = ((b[0] & 0x3F) << 4) | (b[1] >> 4);
        r.xEnd = ((b[1] & 0x03) << 8) | b[2];
        r.yStart = ((b[3] & 0x3F) << 4) | (b[4] >> 4);
        r.yEnd = ((b[4] & 0x03) << 8) | b[5];
    }
    return true;
}

bool ParseDsi(const uint8_t *data, size_t size, uint16_t *vobId, uint8_t *cellId)
{
    if (size < kDsiCellId + 1)
        return false;
    *vobId = GetBE16(data, kDsiVobId);
    *cellId = data[kDsiCellId];
    return true;
}

StreamReader::StreamReader(const EngineFiles &files, const std::atomic<int> &stopRequest)
    : files_(files)
    , stop_(stopRequest)
    , chunk_(size_t(kChunkSectors) * 2048)
{}

void StreamReader::StartRun()
{
    videoPts_ = 0;
    audioPts_ = 0;
    navCount_ = 0;
    still_ = false;
    es_.clear();
    scan_ = unitStart_ = fed_ = 0;
    decoding_ = false;
    inHeaderChain_ = false;
}

bool StreamReader::PositionReader(int file, int64_t offset)
{
    positioned_ = false;
    chunkSectors_ = chunkNext_ = 0;
    packetPos_ = 2048;
    endOfData_ = false;
    if (file < 0 || file >= files_.count() || offset < 0)
        return false;
    offset -= offset % 2048;
    while (offset >= files_.size(file) && file + 1 < files_.count()) {
        offset -= files_.size(file);
        ++file;
    }
    if (offset > files_.size(file))
        return false;
    readFile_ = currentFile_ = file;
    readOffset_ = filePos_ = offset;
    // The elementary stream restarts: bytes of the old position must not join the new.
    es_.clear();
    scan_ = unitStart_ = fed_ = 0;
    decoding_ = false;
    inHeaderChain_ = false;
    positioned_ = true;
    return true;
}

bool StreamReader::NextSector()
{
    if (!positioned_)
        return false;
    if (chunkNext_ >= chunkSectors_) {
        // Refill: 16 sectors, continuing into the next file when one ends inside the chunk.
        std::memset(chunk_.data(), 0, chunk_.size());
        chunkSectors_ = chunkNext_ = 0;
        size_t filled = 0;
        while (filled < chunk_.size() && readFile_ < files_.count()) {
            int64_t left = files_.size(readFile_) - readOffset_;
            if (left <= 0) {
                ++readFile_;
                readOffset_ = 0;
                continue;
            }
            size_t want = size_t(std::min<int64_t>(left, int64_t(chunk_.size() - filled)));
            int64_t got = files_.ReadAt(readFile_, readOffset_, chunk_.data() + filled, want);
            if (got <= 0) {
                // A read error counts as the end of that file.
                readOffset_ = files_.size(readFile_);
                continue;
            }
            // Note each sector's origin; a partial last sector is padded with zeros.
            for (int64_t o = 0; o < got; o += 2048) {
                chunkFile_[chunkSectors_] = readFile_;
                chunkOffset_[chunkSectors_] = readOffset_ + o;
                ++chunkSectors_;
            }
            size_t sectorsBytes = size_t((got + 2047) / 2048 * 2048);
            filled += sectorsBytes;
            readOffset_ += got;
            if (readOffset_ % 2048) {
                // A file that ends inside a sector: the next file starts a new sector.
                ++readFile_;
                readOffset_ = 0;
            }
        }
        if (chunkSectors_ == 0) {
            endOfData_ = true;
            return false;
        }
    }
    int i = chunkNext_++;
    std::memcpy(packet_, chunk_.data() + size_t(i) * 2048, 2048);
    packetPos_ = 0;
    currentFile_ = chunkFile_[i];
    filePos_ = chunkOffset_[i] + 2048;
    return true;
}

int64_t StreamReader::SetPosition() const
{
    if (currentFile_ < 0 || currentFile_ >= files_.count())
        return 0;
    return files_.base(currentFile_) + std::max<int64_t>(0, filePos_ - 2048);
}

int StreamReader::ReadByte()
{
    if (packetPos_ >= 2048 && !NextSector())
        return -1;
    return packet_[packetPos_++];
}

// Reads a packet body of the given length into body_, across sectors if it must.
bool StreamReader::ReadBody(size_t length)
{
    body_.resize(length);
    size_t done = 0;
    while (done < length) {
        if (packetPos_ >= 2048 && !NextSector())
            return false;
        size_t n = std::min(length - done, size_t(2048 - packetPos_));
        std::memcpy(body_.data() + done, packet_ + packetPos_, n);
        packetPos_ += int(n);
        done += n;
    }
    return true;
}

ReadResult StreamReader::NextPacket(const uint8_t **payload, size_t *size)
{
    for (;;) {
        if (stop_.load(std::memory_order_relaxed))
            return ReadResult::Stopped;
        // Scan byte by byte for a start code prefix.
        uint32_t shift = 0xFFFFFFFF;
        int c = 0;
        while ((c = ReadByte()) >= 0) {
            shift = (shift << 8) | uint32_t(c);
            if ((shift & 0xFFFFFF00) == 0x00000100)
                break;
        }
        if (c < 0)
            return ReadResult::EndOfData;
        const uint8_t code = uint8_t(shift);
        if (code < 0xBA)
            continue; // program end and stray codes: keep scanning
        if (code == 0xBA) {
            for (int k = 0; k < 8; ++k)
                if (ReadByte() < 0)
                    return ReadResult::EndOfData;
            navCount_ = 0;
            continue;
        }
        int hi = ReadByte();
        int lo = ReadByte();
        if (hi < 0 || lo < 0 || !ReadBody(size_t((hi << 8) | lo)))
            return ReadResult::EndOfData;
        const uint8_t *b = body_.data();
        const size_t n = body_.size();
        if (code == 0xBD) {
            // Private stream 1: audio gives its PTS to the audio clock; subpictures and
            // everything else are passed over.
            if (n < 3 || size_t(3) + b[2] >= n)
                continue;
            bool hasPts = (b[1] & 0x80) && b[2] >= 5;
            uint32_t pts = hasPts ? DecodePts(b + 3) : 0;
            const size_t subAt = 3 + size_t(b[2]);
            uint8_t sub = b[subAt];
            if ((sub >= 0x80 && sub <= 0x87) || (sub >= 0xA0 && sub <= 0xA7)) {
                audioPts_ = pts;
                if (sink_)
                    sink_->OnAudioPacket(sub, b + subAt + 1, n - subAt - 1, pts);
            }
        } else if (code == 0xBF) {
            ++navCount_;
            if (sink_)
                sink_->OnNavPacket();
            if (n < 1)
                continue;
            if (navCount_ == 1) {
                uint32_t seEnd = 0;
                if (ParsePci(b + 1, n - 1, &seEnd, &buttons_) && seEnd != 0)
                    still_ = true;
            } else if (navCount_ == 2) {
                ParseDsi(b + 1, n - 1, &vobId_, &cellId_);
            }
        } else if (code == 0xE0) {
            size_t start = 0;
            if (n >= 3 && (b[0] & 0xC0) == 0x80) {
                if ((b[1] & 0x80) && b[2] >= 5)
                    videoPts_ = DecodePts(b + 3);
                start = 3 + size_t(b[2]);
            } else {
                // An MPEG-1 packet header: stuffing, buffer size, time stamps.
                while (start < n && b[start] == 0xFF)
                    ++start;
                if (start < n && (b[start] & 0xC0) == 0x40)
                    start += 2;
                if (start < n && (b[start] & 0xF0) == 0x20) {
                    if (start + 5 <= n)
                        videoPts_ = DecodePts(b + start);
                    start += 5;
                } else if (start < n && (b[start] & 0xF0) == 0x30) {
                    if (start + 5 <= n)
                        videoPts_ = DecodePts(b + start);
                    start += 10;
                } else if (start < n) {
                    start += 1; // 0x0F: no time stamps
                }
            }
            if (start >= n)
                continue;
            *payload = b + start;
            *size = n - start;
            return ReadResult::Ok;
        }
        // Every other packet (MPEG audio, system header, padding, other streams) is
        // skipped by its length, which ReadBody has done.
    }
}

ReadResult StreamReader::Pull()
{
    const uint8_t *p = nullptr;
    size_t n = 0;
    ReadResult r = NextPacket(&p, &n);
    if (r != ReadResult::Ok)
        return r;
    if (!decoding_ && es_.size() > kMaxUnitBytes) {
        // No picture start for megabytes: keep only a possible split start code.
        Erase(es_.size() - 3);
    }
    es_.insert(es_.end(), p, p + n);
    return ReadResult::Ok;
}

size_t StreamReader::FindStartCode(size_t from) const
{
    const size_t size = es_.size();
    // i is the position of the 0x01; the code byte after it must be there too.
    size_t i = from + 2;
    while (i + 1 < size) {
        const void *hit = std::memchr(es_.data() + i, 0x01, size - 1 - i);
        if (!hit)
            return kNoStartCode;
        i = size_t(static_cast<const uint8_t *>(hit) - es_.data());
        if (es_[i - 1] == 0 && es_[i - 2] == 0)
            return i - 2;
        ++i;
    }
    return kNoStartCode;
}

// The next start code at or after from, with extra bytes after its four, pulling packets
// as needed.
ReadResult StreamReader::NeedStartCode(size_t from, size_t extra, size_t *at)
{
    for (;;) {
        size_t sc = FindStartCode(from);
        if (sc != kNoStartCode && sc + 4 + extra <= es_.size()) {
            *at = sc;
            return ReadResult::Ok;
        }
        if (sc == kNoStartCode && es_.size() >= 3)
            from = std::max(from, es_.size() - 3);
        ReadResult r = Pull();
        if (r != ReadResult::Ok)
            return r;
    }
}

void StreamReader::Erase(size_t count)
{
    count = std::min(count, es_.size());
    if (count == 0)
        return;
    es_.erase(es_.begin(), es_.begin() + ptrdiff_t(count));
    auto shift = [count](size_t &v) { v = v > count ? v - count : 0; };
    shift(scan_);
    shift(unitStart_);
    shift(fed_);
}

// A new picture's headers begin at *at: the bytes before it are dropped, as far as they
// are not still owed to the decoder.
void StreamReader::BeginUnit(size_t *at)
{
    size_t drop = decoding_ ? std::min(fed_, *at) : *at;
    Erase(drop);
    *at -= drop;
    unitStart_ = *at;
}

ReadResult StreamReader::NextPictureHeader(PictureRecord *record)
{
    for (;;) {
        size_t sc = 0;
        ReadResult r = NeedStartCode(scan_, 0, &sc);
        if (r != ReadResult::Ok)
            return r;
        uint8_t code = es_[sc + 3];
        if (code == 0x00 && sc + 6 > es_.size()) {
            // The coding type is in the second byte after the start code.
            r = NeedStartCode(sc, 2, &sc);
            if (r != ReadResult::Ok)
                return r;
        }
        bool unitStart = false;
        if (code == 0xB3 || code == 0xB8) {
            unitStart = !inHeaderChain_;
            inHeaderChain_ = true;
        } else if (code == 0x00) {
            unitStart = !inHeaderChain_;
            inHeaderChain_ = false;
        } else if (code == 0xB7) {
            unitStart = true;
            inHeaderChain_ = false;
        }
        if (unitStart)
            BeginUnit(&sc);
        scan_ = sc + 4;
        if (code != 0x00)
            continue;
        record->type = (es_[sc + 5] >> 3) & 7;
        record->file = currentFile_;
        record->sector = int32_t(std::max<int64_t>(0, filePos_ / 2048 - 2));
        record->pts = videoPts_;
        return ReadResult::Ok;
    }
}

ReadResult StreamReader::TakePictureBytes(const uint8_t **data, size_t *size)
{
    if (!decoding_) {
        decoding_ = true;
        fed_ = unitStart_;
    }
    for (;;) {
        size_t sc = FindStartCode(scan_);
        if (sc == kNoStartCode) {
            if (es_.size() >= 3)
                scan_ = std::max(scan_, es_.size() - 3);
            if (es_.size() - fed_ > kMaxUnitBytes) {
                // A picture without end: hand out what there is and go on from there.
                size_t end = es_.size() - 3;
                *data = es_.data() + fed_;
                *size = end - fed_;
                fed_ = end;
                return ReadResult::Ok;
            }
            ReadResult r = Pull();
            if (r == ReadResult::EndOfData) {
                *data = es_.data() + fed_;
                *size = es_.size() - fed_;
                fed_ = es_.size();
                return ReadResult::EndOfData;
            }
            if (r != ReadResult::Ok)
                return r;
            continue;
        }
        uint8_t code = es_[sc + 3];
        if (IsUnitEnd(code)) {
            if (code == 0xB7)
                still_ = true;
            // Left for NextPictureHeader, which takes it as the next unit's start.
            scan_ = sc;
            inHeaderChain_ = false;
            size_t end = std::max(fed_, sc + 4);
            *data = es_.data() + fed_;
            *size = end - fed_;
            fed_ = end;
            return ReadResult::Ok;
        }
        scan_ = sc + 4;
    }
}

ReadResult StreamReader::FindSequenceHeader(SequenceInfo *info, std::vector<uint8_t> *raw)
{
    for (;;) {
        size_t sc = 0;
        ReadResult r = NeedStartCode(scan_, 0, &sc);
        if (r != ReadResult::Ok)
            return r;
        if (es_[sc + 3] != 0xB3) {
            scan_ = sc + 4;
            // Nothing before the next start code is needed any more.
            Erase(sc);
            continue;
        }
        Erase(sc);
        sc = 0;
        size_t next = 0;
        r = NeedStartCode(sc + 4, 1, &next);
        if (r != ReadResult::Ok)
            return r;
        if (es_[next + 3] == 0xB5 && (es_[next + 4] >> 4) == 1) {
            size_t end = 0;
            r = NeedStartCode(next + 4, 0, &end);
            if (r != ReadResult::Ok)
                return r;
            SequenceInfo s;
            if (ParseSequenceHeader(es_.data() + 4,
                                    next - 4,
                                    es_.data() + next + 4,
                                    end - next - 4,
                                    &s)) {
                *info = s;
                raw->assign(es_.begin(), es_.begin() + ptrdiff_t(end));
                return ReadResult::Ok;
            }
        }
        // Not MPEG-2 (or broken): go on from the start code after the header.
        scan_ = next;
    }
}

} // namespace qm
