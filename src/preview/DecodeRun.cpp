// What one run of the DecodeThread does: find the sequence, locate the I-picture to start
// from, decode pictures and put them out in display order.
#include "base/ReportHooks.h"
#include "preview/PreviewEngine.h"
#include "preview/VideoDecoder.h"

#include <cstring>

namespace qm {

namespace {

// LocateBackward steps back 256 sectors at a time; within the first 16 sectors of a file
// it gives up.
constexpr int64_t kBackStep = 256 * 2048;
constexpr int64_t kBackMinimum = 16 * 2048;

// Fed after the last bytes of the data so that the decoder completes the last picture.
constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};

} // namespace

ReadResult PreviewEngine::FindSequence()
{
    if (!reader_.PositionReader(0, 0))
        return ReadResult::Stopped;
    SequenceInfo info;
    std::vector<uint8_t> raw;
    ReadResult r = reader_.FindSequenceHeader(&info, &raw);
    if (r != ReadResult::Ok)
        return r;
    DebugF("preview: MPEG-2 sequence %dx%d (coded %dx%d), aspect %d, %.3f fps, %s",
           info.horizontalSize,
           info.verticalSize,
           info.codedWidth,
           info.codedHeight,
           info.aspectRatio,
           info.FrameRate(),
           info.progressiveSequence ? "progressive" : "interlaced");
    auto decoder = std::make_unique<VideoDecoder>();
    if (!decoder->ok())
        return ReadResult::Stopped;
    std::lock_guard<std::mutex> lock(frameMutex_);
    sequence_ = info;
    sequenceBytes_ = std::move(raw);
    decoder_ = std::move(decoder);
    rgbFrame_.assign(size_t(info.codedWidth) * size_t(info.codedHeight) * 3, 0);
    haveFrame_ = false;
    initialised_ = true;
    return ReadResult::Ok;
}

bool PreviewEngine::LoopCheck()
{
    const int64_t endPosition = loopEndPosition_;
    const int32_t endPts = loopEndPts_;
    if (endPosition != -1 && reader_.SetPosition() > endPosition) {
        loopHit_ = true;
        return true;
    }
    if (endPts != -1 && int32_t(lastPresentedPts_.load()) > endPts) {
        loopHit_ = true;
        return true;
    }
    return false;
}

// Every I-picture moves the start position of a following run to just after its header;
// the first of a run is where a PlayRun will start.
void PreviewEngine::NoteIPicture(const PictureRecord &record, bool first)
{
    startFile_ = reader_.currentFile();
    startOffset_ = reader_.filePos();
    if (first) {
        lastIFile_ = record.file;
        lastISector_ = record.sector;
        audio_.FirstIPictureFound();
    }
}

ReadResult PreviewEngine::LocateSeek()
{
    const int file = startFile_;
    const int64_t offset = startOffset_;
    if (!reader_.PositionReader(file, offset))
        return ReadResult::Stopped;
    PictureRecord record;
    for (;;) {
        ReadResult r = reader_.NextPictureHeader(&record);
        if (r == ReadResult::Stopped)
            return r;
        if (r == ReadResult::EndOfData)
            break;
        if (record.type == kPictureI)
            return ReadResult::Ok; // the start position stays the requested one
    }
    LocateBackward();
    return stopRequest_ ? ReadResult::Stopped : ReadResult::Ok;
}

bool PreviewEngine::LocateBackward()
{
    const int file = startFile_;
    const int64_t target = startOffset_;
    int64_t pos = target;
    for (;;) {
        if (pos >= kBackStep) {
            pos -= kBackStep;
        } else if (pos >= kBackMinimum) {
            pos = 0;
        } else {
            startOffset_ = 0;
            return false;
        }
        if (!reader_.PositionReader(file, pos))
            return false;
        bool seen = false;
        PictureRecord last;
        PictureRecord record;
        while (reader_.filePos() < target) {
            if (reader_.NextPictureHeader(&record) != ReadResult::Ok)
                break;
            // Only this file counts; reading on into the next one ends the search.
            if (reader_.currentFile() != file)
                break;
            if (record.type == kPictureI) {
                seen = true;
                last = record;
            }
        }
        if (stopRequest_)
            return false;
        if (seen) {
            startFile_ = last.file;
            startOffset_ = int64_t(last.sector) * 2048;
            return true;
        }
    }
}

void PreviewEngine::RunBody(RunMode mode)
{
    reader_.StartRun();
    audio_.StartRun(mode == RunMode::PlayRun, playingAudio_, [this] { return reader_.videoPts(); });
    primed_ = false;
    frameOpen_ = false;
    decodedFrames_ = 0;
    seekDone_ = false;
    dataEnded_ = false;
    pending_.valid = false;
    lastWasReference_ = false;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        fieldMask_ = 0;
        frameCounter_ = 0;
    }
    if (files_.count() == 0)
        return; // no files: the positioning fails, the run ends (code 4)

    if (!initialised_) {
        ReadResult r = FindSequence();
        if (r == ReadResult::EndOfData)
            loopHit_ = true;
        if (r != ReadResult::Ok)
            return;
    }
    decoder_->Reset();
    if (mode == RunMode::PlayRun) {
        SequenceInfo s = Sequence();
        loop_.Configure(size_t(s.codedWidth) * size_t(s.codedHeight) * 3,
                        s.FrameRate(),
                        s.FrameTicks());
    }

    int file = 0;
    int64_t offset = 0;
    if (mode == RunMode::PlayRun) {
        file = lastIFile_;
        offset = int64_t(lastISector_) * 2048;
    } else {
        if (mode == RunMode::SeekRun && LocateSeek() != ReadResult::Ok)
            return;
        file = startFile_;
        offset = startOffset_;
    }
    if (!reader_.PositionReader(file, offset)) {
        DebugF("preview: cannot position at file %d offset %lld", file, (long long) offset);
        return;
    }

    // The first I-picture of the run.
    PictureRecord record;
    for (;;) {
        if (LoopCheck())
            return;
        ReadResult r = reader_.NextPictureHeader(&record);
        if (r == ReadResult::EndOfData)
            loopHit_ = true;
        if (r != ReadResult::Ok)
            return;
        if (record.type == kPictureI)
            break;
    }
    NoteIPicture(record, true);
    still_ = reader_.still();
    if (present_ == -1)
        return;
    DecodePicture(record);

    for (;;) {
        if (seekDone_ || stopRequest_)
            return;
        if (dataEnded_) {
            OutputPending();
            loopHit_ = true;
            return;
        }
        ReadResult r = reader_.NextPictureHeader(&record);
        if (r == ReadResult::EndOfData) {
            OutputPending();
            loopHit_ = true;
            return;
        }
        if (r != ReadResult::Ok)
            return;
        if (record.type == kPictureI)
            NoteIPicture(record, false);
        still_ = reader_.still();
        if (LoopCheck())
            return;
        if (stopRequest_ || present_ == -1)
            return;
        DecodePicture(record);
        // A stop that keeps the queue shows the reference picture still waiting too; the
        // screen keeps the frame shown last after a stop at once.
        if (stopRequest_ == 1 && !reader_.still() && mode == RunMode::PlayRun && lastWasReference_)
            OutputPending();
    }
}

void PreviewEngine::DecodePicture(PictureRecord &record)
{
    record.navVobId = reader_.vobId();
    record.navCellId = reader_.cellId();
    record.navButtons = reader_.buttons();
    // While playing, the ids follow the frame on the screen (Present), not the decoder.
    if (mode_ != RunMode::PlayRun) {
        navVobId_ = record.navVobId;
        navCellId_ = record.navCellId;
    }
    if (!frameOpen_) {
        frameRecord_ = record;
        frameOpen_ = true;
    }
    auto onFrame = [this](const DecodedFrame &f) { OnFrame(f); };
    if (!primed_) {
        // The sequence header first, so that a start without one still decodes.
        decoder_->Feed(sequenceBytes_.data(), sequenceBytes_.size(), onFrame);
        primed_ = true;
    }
    const uint8_t *data = nullptr;
    size_t size = 0;
    ReadResult r = reader_.TakePictureBytes(&data, &size);
    if (r == ReadResult::Stopped)
        return;
    decoder_->Feed(data, size, onFrame);
    if (r == ReadResult::EndOfData) {
        decoder_->Feed(kSequenceEnd, sizeof kSequenceEnd, onFrame);
        dataEnded_ = true;
    }
}

void PreviewEngine::CopyPicture(const DecodedFrame &f, const PictureRecord &record, Picture *to)
{
    const size_t luma = size_t(f.width) * size_t(f.height);
    const size_t chroma = luma / 4;
    to->y.assign(f.y, f.y + luma);
    to->cb.assign(f.cb, f.cb + chroma);
    to->cr.assign(f.cr, f.cr + chroma);
    to->width = f.width;
    to->height = f.height;
    to->topFieldFirst = f.topFieldFirst;
    to->repeatFirstField = f.repeatFirstField;
    to->progressiveFrame = f.progressiveFrame;
    to->record = record;
    to->record.type = f.codingType;
    to->valid = true;
}

// Display order: a B-picture goes out at once, an I- or P-picture releases the reference
// before it. The first frame of a seek, and stills, go out at once.
void PreviewEngine::OnFrame(const DecodedFrame &f)
{
    const PictureRecord record = frameRecord_;
    frameOpen_ = false;
    const bool still = reader_.still();
    still_ = still;
    const bool earlier = decodedFrames_ > 0;
    ++decodedFrames_;
    if (earlier && !still) {
        if (f.codingType == kPictureB) {
            lastWasReference_ = false;
            {
                std::lock_guard<std::mutex> lock(frameMutex_);
                CopyPicture(f, record, &last_);
            }
            ConvertFrame(last_, true);
        } else {
            OutputPending();
            CopyPicture(f, record, &pending_);
            lastWasReference_ = true;
        }
        return;
    }
    if (mode_ != RunMode::PlayRun || still) {
        {
            std::lock_guard<std::mutex> lock(frameMutex_);
            CopyPicture(f, record, &last_);
        }
        clock_ = record.pts;
        ConvertFrame(last_, true);
        lastWasReference_ = false;
        if (mode_ != RunMode::PlayRun)
            seekDone_ = true; // one picture per seek
        return;
    }
    // The first frame of a PlayRun waits for the next reference picture.
    CopyPicture(f, record, &pending_);
    lastWasReference_ = true;
}

void PreviewEngine::OutputPending()
{
    if (!pending_.valid)
        return;
    if (pending_.record.type == kPictureI)
        clock_ = pending_.record.pts;
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        std::swap(last_, pending_);
        pending_.valid = false;
    }
    ConvertFrame(last_, true);
    lastWasReference_ = false;
}

} // namespace qm
