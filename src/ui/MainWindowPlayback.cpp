// The main window's playback: the play and loop buttons with their icons, the audio box,
// starting, looping and stopping, the engine's playback messages, and the follow-up that
// makes the subpicture on screen the current one while the video plays.
#include "MainWindow.h"
#include "base/ReportHooks.h"
#include "preview/AudioPlayback.h"
#include "spu/ControlSequence.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace qm::ui {

namespace {

// Looped playback starts this many sectors before the subpicture's VOBU.
constexpr int32_t kLoopLeadSectors = 300;

enum class Glyph { Play, Loop, Stop };

QIcon PlaybackIcon(Glyph glyph)
{
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        const QColor ink(0x20, 0x30, 0x40);
        switch (glyph) {
        case Glyph::Play: {
            QPainterPath triangle;
            triangle.moveTo(4, 2.5);
            triangle.lineTo(13, 8);
            triangle.lineTo(4, 13.5);
            triangle.closeSubpath();
            p.fillPath(triangle, ink);
            break;
        }
        case Glyph::Loop: {
            // A circle of arrows: most of a ring, with its head at the top.
            p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::FlatCap));
            p.drawArc(QRectF(3, 3, 10, 10), 100 * 16, 290 * 16);
            QPainterPath head;
            head.moveTo(6.5, 0.5);
            head.lineTo(10.5, 3);
            head.lineTo(6.5, 5.5);
            head.closeSubpath();
            p.fillPath(head, ink);
            break;
        }
        case Glyph::Stop:
            p.fillRect(QRectF(3.5, 3.5, 9, 9), QColor(0xa0, 0x20, 0x20));
            break;
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

void ShowGlyph(QPushButton *button, Glyph glyph)
{
    static const QIcon play = PlaybackIcon(Glyph::Play);
    static const QIcon loop = PlaybackIcon(Glyph::Loop);
    static const QIcon stop = PlaybackIcon(Glyph::Stop);
    button->setIcon(glyph == Glyph::Play ? play : glyph == Glyph::Loop ? loop : stop);
    // The icon's name, for the tests and accessibility.
    button->setProperty("glyph",
                        glyph == Glyph::Play   ? "play"
                        : glyph == Glyph::Loop ? "loop"
                                               : "stop");
}

bool HasStop(const SpuRecord &spu)
{
    return spu.SequenceCount() > 1 && spu.FindCommand(kStpDsp, spu.SequenceCount() - 1) >= 0;
}

} // namespace

void MainWindow::BuildPlaybackControls(QWidget *parent, QBoxLayout *row)
{
    auto button = [parent](const char *name, const QString &tip) {
        auto *b = new QPushButton(parent);
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setAutoDefault(false);
        // Space plays: it must not press a focused button as well.
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedWidth(30);
        return b;
    };
    playButton_ = button("playButton", "Play the video from this subpic (Space)");
    loopButton_ = button("loopButton", "Play the current subpic over and over");
    audioCombo_ = new QComboBox(parent);
    audioCombo_->setObjectName("audioCombo");
    audioCombo_->setToolTip("Audio stream to play (Ctrl-M, Shift-Ctrl-M)");
    audioCombo_->setFocusPolicy(Qt::NoFocus);
    audioCombo_->setEnabled(false);
    row->insertWidget(0, playButton_);
    row->insertWidget(1, loopButton_);
    row->insertWidget(2, audioCombo_);
    SetPlaybackButtons(false, false);
    connect(playButton_, &QPushButton::clicked, this, [this] { PlayCommand(); });
    connect(loopButton_, &QPushButton::clicked, this, [this] { LoopCommand(); });
    connect(audioCombo_, &QComboBox::activated, this, [this] { SelectPlaybackAudio(); });
}

void MainWindow::SetPlaybackButtons(bool playing, bool looping)
{
    ShowGlyph(playButton_, playing ? Glyph::Stop : Glyph::Play);
    ShowGlyph(loopButton_, looping ? Glyph::Stop : Glyph::Loop);
    playButton_->setEnabled(!looping && !jobRunning_);
    loopButton_->setEnabled(!playing && !jobRunning_);
}

void MainWindow::RebuildAudioCombo(const VcidInfo &info)
{
    if (info.key == audioEntry_)
        return;
    audioEntry_ = info.key;
    const int keep = audioCombo_->currentIndex();
    QSignalBlocker b(audioCombo_);
    audioCombo_->clear();
    for (int k = 0; k < info.audioCount && k < int(info.audioId.size()); ++k) {
        const uint32_t id = uint32_t(info.audioId[size_t(k)]);
        if (IsPlayableAudioId(id))
            audioCombo_->addItem(QString::asprintf("0x%x (%s)",
                                                   id,
                                                   info.audioLanguage[size_t(k)].c_str()),
                                 id);
    }
    audioCombo_->setEnabled(info.audioCount > 0 && !jobRunning_);
    if (audioCombo_->count() > 0)
        audioCombo_->setCurrentIndex(keep >= 0 && keep < audioCombo_->count() ? keep : 0);
}

void MainWindow::SelectPlaybackAudio()
{
    if (audioCombo_->count() > 0)
        engine_.SelectAudio(audioCombo_->currentData().toUInt());
}

void MainWindow::StepAudio(int delta)
{
    const uint32_t id
        = uint32_t(std::clamp<int>(int(engine_.GetAudioSelection()) + delta, 0, 0xFF));
    engine_.SelectAudio(id);
    const int item = audioCombo_->findData(id);
    if (item >= 0) {
        QSignalBlocker b(audioCombo_);
        audioCombo_->setCurrentIndex(item);
    }
}

void MainWindow::PreparePlaybackSelection()
{
    // The stream of the current subpicture, the whole of it: the follow-up finds every
    // unit the video passes.
    const int item = current_ ? int(current_->streamNumber) + 1 : 1;
    if (item < streamCombo_->count())
        streamCombo_->setCurrentIndex(item);
    ClearCharFilterAndRebuild();
}

void MainWindow::RefreshFollowTable()
{
    const bool automatic = clutCombo_->currentIndex() == 1;
    std::vector<FollowEntry> table;
    table.reserve(store_.selected.size());
    {
        const auto guard = overlay_.Lock();
        for (size_t i = 0; i < store_.selected.size(); ++i) {
            SpuRecord *r = store_.selected[i];
            const Clut *clut = nullptr;
            if (!automatic) {
                clut = store_.GetClut(r->vobId, r->cellId);
                if (!clut)
                    clut = r->clut;
            }
            table.push_back(MakeFollowEntry(*r, int(i), clut));
        }
    }
    if (overlay_.Following()) {
        overlay_.SetFollowTable(std::move(table));
        return;
    }
    overlay_.Follow(engine_, std::move(table), [this](SpuRecord *record, int position) {
        // On the DecodeThread: only queued.
        QMetaObject::invokeMethod(
            this, [this, record, position] { OnFollowed(record, position); }, Qt::QueuedConnection);
    });
}

void MainWindow::OnFollowed(SpuRecord *record, int position)
{
    if (shuttingDown_ || !playActive_)
        return;
    // The frame on screen is no longer the one asked for.
    framePosition_ = -1;
    // None on screen: the frame is drawn without one and the info stays.
    if (!record || position < 0 || position >= Count()
        || store_.selected[size_t(position)] != record || record == current_)
        return;
    {
        QSignalBlocker b(slider_);
        slider_->setValue(position);
    }
    ShowSubpic(position, !showVideo, true);
}

bool MainWindow::CanPlay() const
{
    // A .sup file has no video, and the engine shows no MPEG-1: it would only look for a
    // sequence, loop after loop.
    return !store_.supSource && store_.hasMpeg2Video && !jobRunning_;
}

void MainWindow::PlayCommand()
{
    if (engine_.IsPlaying() || playActive_) {
        StopPlayback(false);
        return;
    }
    if (!CanPlay())
        return;
    SetPlaybackButtons(true, false);
    SelectPlaybackAudio();
    PreparePlaybackSelection();
    loopSubpic_ = -1;
    pendingSeek_ = -1;
    engine_.SetLoopEndPts(-1);
    engine_.SetLoopEndPosition(-1);
    // From the frame the picture shows; when none was asked for (no video shown), from
    // the current subpicture's frame.
    engine_.WaitIdle();
    if (current_ && store_.hasMpeg2Video && framePosition_ != frameSlider_->value()) {
        engine_.ShowFrameAt(frameSlider_->value(), showVideo ? 1 : 0);
        engine_.WaitIdle();
    }
    playActive_ = true;
    RefreshFollowTable();
    StartEnginePlay();
}

bool MainWindow::StartEnginePlay()
{
    if (engine_.Play()) {
        ++playRuns_;
        return true;
    }
    playActive_ = false;
    overlay_.StopFollowing();
    loopSubpic_ = -1;
    SetPlaybackButtons(false, false);
    return false;
}

void MainWindow::LoopCommand()
{
    if (engine_.IsPlaying() || playActive_) {
        StopPlayback(false);
        return;
    }
    if (CanPlay())
        StartLoop(false);
}

void MainWindow::StartLoop(bool again)
{
    SetPlaybackButtons(false, true);
    engine_.SetLoopEndPts(-1);
    engine_.SetLoopEndPosition(-1);
    SelectPlaybackAudio();
    PreparePlaybackSelection();
    if (again && loopSubpic_ >= 0 && loopSubpic_ < Count()) {
        // The next round: the looped subpicture is the current one again.
        {
            QSignalBlocker b(slider_);
            slider_->setValue(loopSubpic_);
        }
        ShowSubpic(loopSubpic_, false, true);
    } else {
        loopSubpic_ = Position();
    }
    if (loopSubpic_ < 0 || loopSubpic_ >= Count()) {
        loopSubpic_ = -1;
        playActive_ = false;
        SetPlaybackButtons(false, false);
        return;
    }
    SpuRecord &spu = *store_.selected[size_t(loopSubpic_)];
    const int32_t vobu = spu.navLba >= 0 ? spu.navLba : int32_t(spu.packs[0].lba);
    const int32_t start = std::max(0, vobu - kLoopLeadSectors);
    // A frame the rebuilt selection asked for comes first; then the loop's start.
    pendingSeek_ = -1;
    engine_.WaitIdle();
    engine_.ShowFrameAt(start, 0);
    engine_.WaitIdle();
    // To the end of the subpicture: its stop, else the start of the next one of its stream.
    int32_t loopEnd = -1;
    if (HasStop(spu))
        loopEnd = int32_t(spu.rawPts + 90u * uint32_t(std::max(0, DelayMs(spu, -1))));
    else if (const SpuRecord *next = store_.NextInStream(int(spu.spuNumber)))
        loopEnd = int32_t(next->rawPts);
    engine_.SetLoopEndPts(loopEnd);
    playActive_ = true;
    ++loopRounds_;
    loopStart_ = start;
    DebugF("loop round %d: subpic %u from sector %d to PTS %d",
           loopRounds_,
           spu.spuNumber,
           start,
           loopEnd);
    RefreshFollowTable();
    StartEnginePlay();
}

void MainWindow::StopPlayback(bool keepPosition)
{
    const int32_t loopEnd = engine_.GetLoopEndPts();
    engine_.SetLoopEndPts(-1);
    playActive_ = false;
    // What the stopped runs still post (a loop end among it) is news no more.
    discardUpTo_ = playRuns_;
    engine_.Stop(false);
    engine_.WaitIdle();
    overlay_.StopFollowing();
    // The stop message will say the same; the buttons need not wait for it.
    SetPlaybackButtons(false, false);
    framePosition_ = -1;
    if (loopEnd != -1 && !keepPosition && loopSubpic_ >= 0 && loopSubpic_ < Count()) {
        {
            QSignalBlocker b(slider_);
            slider_->setValue(loopSubpic_);
        }
        ShowSubpic(loopSubpic_, true, true);
    }
    loopSubpic_ = -1;
}

bool MainWindow::OnPlaybackMessage(int code)
{
    switch (code) {
    case ID_PLAYBACK_STOPPED:
        DebugF("ID_PLAYBACK_STOPPED");
        if (++playRunsEnded_ <= discardUpTo_) {
            discarding_ = true;
            return false;
        }
        sawPlaybackStopped_ = true;
        SetPlaybackButtons(false, false);
        return false;
    case ID_SECTOR_HIT: {
        DebugF("ID_SECTOR_HIT");
        if (discarding_) {
            discarding_ = false;
            return false;
        }
        const bool played = sawPlaybackStopped_;
        sawPlaybackStopped_ = false;
        // A loop end, or the end of the data while playing: the loop goes on, or starts on
        // the current subpicture.
        if (played && playActive_ && CanPlay()) {
            StartLoop(loopSubpic_ >= 0);
            return true;
        }
        if (played) {
            playActive_ = false;
            overlay_.StopFollowing();
        }
        return false;
    }
    case ID_RUN_ENDED:
        if (discarding_) {
            discarding_ = false;
            return false;
        }
        if (sawPlaybackStopped_) {
            // Stopped: by the buttons, or by whoever stopped the engine.
            playActive_ = false;
            overlay_.StopFollowing();
            loopSubpic_ = -1;
        }
        sawPlaybackStopped_ = false;
        return false;
    default:
        return false;
    }
}

} // namespace qm::ui
