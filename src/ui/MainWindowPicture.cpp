// The main window's picture area: layout and display modes, the CLUT choice, drawing
// without video, the video frame from the preview engine, the zoom window, the colour
// tiles and dragging the subpicture.
#include "MainWindow.h"
#include "PictureWidgets.h"
#include "PreferencesDialog.h"
#include "ProgressDialog.h"
#include "base/Paths.h"
#include "base/ReportHooks.h"
#include "spu/BitmapFile.h"
#include "spu/DisplayState.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "ui/UiText.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>

namespace qm::ui {

// The engine has to be stopped and idle before its files are replaced. The remembered sector, the
// waiting seek and the last frame belong to the old files and are dropped, so that none of them is
// used with the new ones; -1 stands for none.
void MainWindow::OpenFilesInEngine()
{
    engine_.Stop(false);
    engine_.WaitIdle();
    framePosition_ = -1;
    pendingSeek_ = -1;
    videoFrame_ = {};
    if (store_.files.count() > 0)
        engine_.OpenFiles(store_.files.file(0).path, store_.files.count() > 1, 0);
}

// The right and bottom edges lie outside: with left 10 and right 730, x = 729 is inside and 730 is
// not.
bool MainWindow::InDisplay(const QPoint &at) const
{
    return at.x() >= layout_.left && at.x() < layout_.right && at.y() >= layout_.top
           && at.y() < layout_.bottom;
}

// Starts a drag and remembers the offsets the unit has now. OnPictureMove() works out each new
// offset from these and the start point, not from the previous event, so rounding does not add up
// over a long drag.
void MainWindow::OnPicturePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !current_ || jobRunning_
        || !InDisplay(event->position().toPoint()))
        return;
    dragging_ = true;
    dragStart_ = event->position().toPoint();
    dragVertical_ = current_->verticalMove;
    dragHorizontal_ = current_->horizontalMove;
}

// Also sets the pointer's shape when nothing is being dragged. Leaving the display area only
// pauses a drag: dragging_ stays set, and the drag goes on when the pointer comes back.
void MainWindow::OnPictureMove(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (!current_ || !InDisplay(at))
        picture_->setCursor(Qt::ArrowCursor);
    else
        picture_->setCursor(CanMoveHorizontally(*current_) ? Qt::SizeAllCursor : Qt::SizeVerCursor);
    if (!dragging_ || !current_ || !InDisplay(at))
        return;
    // Alt keeps the vertical position, Ctrl the horizontal one; down is down.
    const int dx = int((at.x() - dragStart_.x()) / layout_.hScale);
    // Divides by the scale to get from window pixels to picture pixels: at a vScale of 1.5, 30
    // pixels down give dy = 20. The cast cuts toward zero, so less than one picture pixel in
    // either direction moves nothing.
    const int dy = int((at.y() - dragStart_.y()) / layout_.vScale);
    const Qt::KeyboardModifiers keys = event->modifiers();
    // Each change is the last modification, as a move with the sliders is.
    bool changed = false;
    // verticalMove grows upwards and the window's y downwards, hence the minus: from 10, a dy of
    // 20 leads to -10. The comparison keeps events that would not change the offset from being
    // recorded.
    if (!(keys & Qt::AltModifier) && current_->verticalMove != dragVertical_ - dy) {
        workspace_.Move(*current_, ThreadPixelMap(), dragVertical_ - dy, std::nullopt);
        Record(ModificationKind::Vertical, dragVertical_ - dy);
        changed = true;
    }
    if (!(keys & Qt::ControlModifier) && CanMoveHorizontally(*current_)
        && current_->horizontalMove != dragHorizontal_ + dx) {
        workspace_.Move(*current_, ThreadPixelMap(), std::nullopt, dragHorizontal_ + dx);
        Record(ModificationKind::Horizontal, dragHorizontal_ + dx);
        changed = true;
    }
    if (changed)
        ShowSubpic(Position(), true, true);
}

// Besides ending the drag, this clears the render-only bits, whether or not a drag was going on,
// so that a view limited to some pixel types ends with the release.
void MainWindow::OnPictureRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    SetRenderOnly(0);
}

// Queues the message and returns at once, unlike RunOnUi(). If the caller is the engine's thread,
// a blocking call could lock up against the window's thread waiting in WaitIdle().
void MainWindow::PostEngineMessage(int code)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (shuttingDown_)
                return;
            // A loop that goes on comes before a frame that was asked for meanwhile.
            if (OnPlaybackMessage(code))
                return;
            // A frame asked for while the engine was busy is asked for now.
            if ((code == ID_RUN_ENDED || code == ID_SECTOR_HIT) && pendingSeek_ >= 0
                && !engine_.IsBusy()) {
                // The sector is taken out before the call, because SeekEngine() puts it back into
                // pendingSeek_ if the engine has become busy again; clearing it afterwards would
                // lose that request.
                const int32_t sector = pendingSeek_;
                pendingSeek_ = -1;
                SeekEngine(sector);
            }
        },
        Qt::QueuedConnection);
}

void MainWindow::ApplyShowVideo()
{
    showVideo = showVideo_->isChecked();
    frameSlider_->setVisible(showVideo && Count() > 1);
    if (!showVideo)
        videoVisible_ = false;
    // With no known position, the next ShowVideoFrame() asks the engine for the frame anew and
    // does not merely repaint.
    framePosition_ = -1;
    ShowSubpic(Position(), true, true);
}

void MainWindow::UpdateFrameSlider(const SpuRecord &spu)
{
    // From the unit's VOBU to the VOBU of the next unit of its stream, scaled by the share
    // of the gap to it that the unit is shown for.
    const int32_t start = spu.navLba >= 0 ? spu.navLba : int32_t(spu.packs[0].lba);
    // Without a next unit in the stream, a stop command or a later sector, the range stays a
    // single position.
    int32_t end = start;
    const SpuRecord *next = store_.NextInStream(int(spu.spuNumber));
    const bool hasStop
        = spu.SequenceCount() > 1 && spu.FindCommand(kStpDsp, spu.SequenceCount() - 1) >= 0;
    if (next && hasStop && next->navLba > start) {
        // The duration slider's position over its maximum, as the edit limits give it.
        const int maximum = std::max(DurationLimits(spu, -1).maximumMs, 1);
        const int position = std::clamp(DelayMs(spu, -1), 0, maximum);
        // With start 1000, the next unit at 1600 and 3000 ms of at most 4000, the end is 1000 +
        // 3000 * 600 / 4000 = 1450. The product is formed in 64 bits: 10000 ms times 300000
        // sectors would already overflow 32.
        end = start + int32_t(int64_t(position) * (next->navLba - start) / maximum);
    }
    // A new range can move the slider's value, and that would otherwise be signalled as if the
    // user had moved it.
    QSignalBlocker b(frameSlider_);
    frameSlider_->setRange(start, end);
}

// The overlay and the display state are set first, so that the engine draws the new unit into
// whatever frame it paints next. RenderPicture() at the end uses the frame at hand; a new one
// arrives later through OnVideoFrame().
void MainWindow::ShowVideoFrame()
{
    SpuRecord *spu = current_;
    overlay_.SetSubpic(spu, ChooseClut(), videoMode_, float(layout_.vScale));
    SyncDisplayState();
    // With this box checked, the frame at the end of the slider's range is shown, not the one at
    // its present value.
    if (showFrame_->isChecked()) {
        QSignalBlocker b(frameSlider_);
        frameSlider_->setValue(frameSlider_->maximum());
    }
    const int32_t sector = frameSlider_->value();
    videoVisible_ = true;
    // The right frame is already there and only the subpicture over it may differ, so a repaint is
    // enough.
    if (sector == framePosition_ && !engine_.IsBusy())
        engine_.Repaint();
    else
        SeekEngine(sector);
    RenderPicture();
}

// Asks for one frame, or puts the request off while the engine is busy. Only the latest request is
// kept: a new one replaces the one waiting, and PostEngineMessage() sends it once the engine is
// free.
void MainWindow::SeekEngine(int32_t sector)
{
    if (!showVideo || !store_.hasMpeg2Video)
        return;
    engine_.SetLoopEndPts(-1);
    engine_.SetLoopEndPosition(-1);
    if (engine_.IsBusy()) {
        pendingSeek_ = sector;
        return;
    }
    framePosition_ = sector;
    engine_.ShowFrameAt(sector, 1);
}

void MainWindow::OnVideoFrame(const QImage &frame, const QPoint &at)
{
    if (shuttingDown_)
        return;
    // Stored even while the video is hidden; only the drawing depends on videoVisible_.
    videoFrame_ = frame;
    videoPos_ = at;
    if (videoVisible_)
        RenderPicture();
}

// Copies the window's choices into the display state that the drawing code reads. It has to run
// before CurrentDisplayState() is used for drawing, or a changed checkbox or render-only choice
// would show up one redraw late.
void MainWindow::SyncDisplayState()
{
    DisplayState state = CurrentDisplayState();
    // Only the transparency bit follows the checkbox; the render-only bits set by SetRenderOnly()
    // are kept.
    renderFlags_ = (renderFlags_ & ~kIgnoreTransparency)
                   | (ignoreTransparency_->isChecked() ? kIgnoreTransparency : 0);
    state.displayMode = renderFlags_;
    state.selectedButton = highlightButton_;
    state.highlightKind = highlightState_;
    SetDisplayState(state);
}

// Recomputes where the picture lies in the widget and tells the engine. Drawing, InDisplay() and
// dragging all use layout_, so this must run before them whenever the aspect or the display mode
// changes.
void MainWindow::RecomputeLayout()
{
    if (displayMode_->currentIndex() < 0 || displayMode_->currentIndex() > 3) {
        displayMode_->setCurrentIndex(store_.aspectCode == 3 || store_.aspectCode == 4 ? 1 : 0);
        videoMode_ = kVideoNormal;
    }
    layout_ = ComputePictureLayout(0,
                                   0,
                                   picture_->width(),
                                   picture_->height(),
                                   store_.pictureWidth > 0 ? store_.pictureWidth : kFrameWidth,
                                   PictureHeight(store_.GetVideoFormat()),
                                   store_.aspectCode);
    showVideo_->setEnabled(store_.hasMpeg2Video);
    if (store_.hasMpeg2Video) {
        if (videoVisible_ && current_)
            overlay_.SetSubpic(current_, ChooseClut(), videoMode_, float(layout_.vScale));
        engine_.SetDisplayMode(videoMode_);
        engine_.SetPosition(layout_.left, layout_.top, false);
        engine_.SetScale(float(layout_.hScale), float(layout_.vScale), !engine_.IsBusy());
    }
}

// The item numbers are also the bit numbers in spModes that AdaptDisplayMode() tests, so the two
// have to keep the same order. Items 0, 2 and 3 share aspect code 2 and differ only in videoMode_.
// Another number changes nothing.
void MainWindow::ApplyDisplayMode(int item)
{
    switch (item) {
    case 0:
        store_.aspectCode = 2;
        videoMode_ = kVideoNormal;
        break;
    case 1:
        store_.aspectCode = 3;
        videoMode_ = kVideoNormal;
        break;
    case 2:
        store_.aspectCode = 2;
        videoMode_ = kVideoLetterbox;
        break;
    case 3:
        store_.aspectCode = 2;
        videoMode_ = kVideoPanScan;
        break;
    default:
        return;
    }
    if (displayMode_->currentIndex() != item)
        displayMode_->setCurrentIndex(item);
    RecomputeLayout();
    RenderPicture();
}

// Switches the display mode only if the unit's stream is not marked for the present one. Without a
// current unit, an IFO for a .sup source or an entry for the cell, the mode stays as it is.
void MainWindow::AdaptDisplayMode()
{
    if (!current_ || (store_.supSource && store_.supIfoPath.empty()))
        return;
    const VcidInfo *info = store_.FindVcidInfo(current_->vobId, current_->cellId);
    if (!info)
        return;
    const uint8_t bits = info->spModes[current_->streamNumber];
    const int item = displayMode_->currentIndex();
    if (item >= 0 && item <= 3 && (bits & (1 << item)))
        return;
    // The lowest mode marked wins: bits 0x0C with item 0 chosen lead to item 2. With no bit set at
    // all, item 3 is used.
    int choice = 3;
    for (int b = 0; b < 4; ++b)
        if (bits & (1 << b)) {
            choice = b;
            break;
        }
    ApplyDisplayMode(choice);
}

// Null stands for the automatic colours. The entry for the unit's VOB and cell comes first, then
// the CLUT of the unit itself. If both are absent the combo box is switched to automatic, so this
// getter can change a widget and belongs on the window's thread.
const Clut *MainWindow::ChooseClut()
{
    if (!current_ || clutCombo_->currentIndex() == 1)
        return nullptr;
    const Clut *clut = store_.GetClut(current_->vobId, current_->cellId);
    if (!clut)
        clut = current_->clut;
    if (!clut)
        clutCombo_->setCurrentIndex(1);
    return clut;
}

// Item 0 asks for the IFO's colours. If there are none, the user is told why before the box goes
// back to automatic; ChooseClut() would make the same change without a word.
void MainWindow::OnClutChosen(int item)
{
    if (item == 0 && current_ && !store_.GetClut(current_->vobId, current_->cellId)
        && !current_->clut) {
        if (store_.supSource)
            AlertMessage("No CLUT! You loaded a SUP file and didn't load an IFO\n"
                         "so there's no CLUT to be found.\n"
                         "Either load the IFO or use the automatic CLUT");
        else
            AlertMessage("There is no IFO associated with the VOB file you loaded.\n"
                         "Reverting to the automatic CLUT");
        clutCombo_->setCurrentIndex(1);
    }
    ShowSubpic(Position(), true, true);
}

// Showing the zoom window may take the focus, so the main window is activated again. The zoom
// picture itself is drawn by RenderPicture().
void MainWindow::OnZoomChosen(int item)
{
    zoomMode_ = item;
    zoom_->setVisible(item != 0);
    lastZoomSize_ = {};
    activateWindow();
    ShowSubpic(Position(), true, true);
}

void MainWindow::RebuildStreamCombo(const VcidInfo &info)
{
    std::vector<std::string> names;
    uint8_t modes[kStreams] = {};
    // The key holds the VOB id above the low eight bits and the cell id in them: 0x0203 means VOB
    // 2, cell 3.
    store_.GetClut(uint16_t(info.key >> 8), uint8_t(info.key & 0xFF), &names, modes);
    const int highest = HighestStream();
    QStringList items{"All Streams"};
    for (int i = 0; i <= highest && i < kStreams; ++i)
        items << Q(names[size_t(i)]) + " " + ModesText(modes[i]);
    // Unchanged lists are left alone, and so is an open one.
    bool same = streamCombo_->count() == items.size();
    // RenderPicture() calls this on each redraw with an IFO entry while nothing plays, so the
    // lists are compared first and the box is refilled only when a text differs.
    for (int i = 0; same && i < items.size(); ++i)
        same = streamCombo_->itemText(i) == items[i];
    if (same || streamCombo_->view()->isVisible())
        return;
    // Clearing and refilling would otherwise be signalled as a new choice of stream.
    QSignalBlocker b(streamCombo_);
    const int keep = streamChoice_;
    streamCombo_->clear();
    streamCombo_->addItems(items);
    // A remembered choice beyond the new list falls back to its last entry: choice 5 with 3 items
    // selects index 2.
    streamCombo_->setCurrentIndex(std::min(keep, streamCombo_->count() - 1));
}

// Sets only the tooltips, by pixel type; the tiles' colours come from RenderPicture(), which knows
// what was really drawn.
void MainWindow::UpdateTiles()
{
    static const char *letters[4] = {"b", "p", "e1", "e2"};
    for (int k = 0; k < 4; ++k) {
        bool used = current_ && current_->pixelCount[k] > 0;
        tiles_[k]->setToolTip(
            used ? QString("Shows color used for %1 pixels. Click on letter to see only these "
                           "pixels")
                       .arg(letters[k])
                 : QString("Pixel not used in subpic"));
    }
}

// Replaces the earlier render-only bits and keeps the transparency flag; 0 shows all the pixel
// types again. The state is published before the engine repaints, so that the video and the
// picture show the same choice.
void MainWindow::SetRenderOnly(int bits)
{
    renderFlags_ = (renderFlags_ & kIgnoreTransparency) | bits;
    SyncDisplayState();
    if (videoVisible_ && !engine_.IsBusy())
        engine_.Repaint();
    RenderPicture();
}

void MainWindow::PickTileColour(int type)
{
    // With the automatic colours a tile picks the colour of its role; with the IFO's
    // colours the CLUT entry the pixel type shows.
    if (!current_)
        return;
    if (clutCombo_->currentIndex() != 1) {
        PickClutIndex(type);
        return;
    }
    // Points to the preference that will be changed. It is written only after the dialog has
    // returned a valid colour, so cancelling leaves it alone.
    int *target;
    QString title;
    // The first role that matches wins if two roles share a pixel type, and a type that matches
    // none of the three is treated as the second anti-alias colour.
    if (type == current_->textType) {
        target = &prefs_.defaultAutoPixColor;
        title = "Pick color for text pixel. ";
    } else if (type == current_->backgroundType) {
        target = &prefs_.defaultAutoBkgColor;
        title = "Pick color for background pixel";
    } else if (type == current_->antiAlias1Type) {
        target = &prefs_.defaultAutoAA1Color;
        title = "Pick color for anti-alias pixel 1";
    } else {
        target = &prefs_.defaultAutoAA2Color;
        title = "Pick color for anti-alias pixel 2";
    }
    auto rgb = ColourToRgb(*target);
    QColor c = prompts_->PickColour(this, QColor(rgb[0], rgb[1], rgb[2]), title);
    if (!c.isValid())
        return;
    *target = RgbToColour(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    // The automatic colours are preferences, so the new one is applied before the unit is drawn
    // again.
    ApplyEnginePreferences();
    ShowSubpic(Position(), true, true);
}

// Builds a complete image, from the background through the video to the subpicture and its border
// lines, and hands it to the widget in one go. It also refreshes the stream and audio lists, the
// zoom window and the tiles, so it must run on the window's thread.
void MainWindow::RenderPicture()
{
    if (!picture_)
        return;
    const QSize size = picture_->size();
    if (size.isEmpty())
        return;
    QImage image(size, QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Window));
    auto bg = ColourToRgb(prefs_.defaultBackgdColor);
    const QColor background(bg[0], bg[1], bg[2]);
    const QRect display(layout_.left,
                        layout_.top,
                        layout_.right - layout_.left,
                        layout_.bottom - layout_.top);
    QPainter p(&image);
    p.fillRect(display, background);

    SpuRecord *spu = current_;
    // Until a first frame has arrived the picture counts as one without video, and the subpicture
    // is drawn here.
    const bool video = videoVisible_ && !videoFrame_.isNull();
    if (video) {
        p.setClipRect(display);
        p.drawImage(videoPos_, videoFrame_);
        p.setClipping(false);
    }
    if (spu && spu->loaded) {
        SyncDisplayState();
        // The stream and audio lists and the one-time 4:3 warning follow the IFO entry,
        // except while playing.
        if (const VcidInfo *info = store_.FindVcidInfo(spu->vobId, spu->cellId);
            info && info->clut && !playActive_ && !engine_.IsPlaying()) {
            // A .sup source keeps the list of its own streams.
            if (!store_.supSource)
                RebuildStreamCombo(*info);
            RebuildAudioCombo(*info);
            bool only43 = true;
            for (int s = 0; s <= HighestStream() && s < kStreams; ++s)
                if (info->spModes[size_t(s)] & ~kMode43)
                    only43 = false;
            if (only43 && prefs_.warnIfOnly4_3 && !warned43_) {
                // Set before the message is shown, so that a redraw while it is open does not
                // bring up a second one.
                warned43_ = true;
                AlertMessage("Warning! This VTS can only be displayed as a 4:3 aspect ratio\n"
                             "Don't move the subtitles in the black bar or you won't be able "
                             "to zoom on your TV.");
            }
        }
        const DisplayState state = CurrentDisplayState();
        const Clut *clut = ChooseClut();
        PixelMap &map = ThreadPixelMap();
        // The unit may be the one the engine's thread is painting into the video.
        const auto guard = overlay_.Lock();
        // The buffer has room for the scaled unit and 8 pixels more each way: a width of 400 at a
        // scale of 1.5 gives 608. The size is passed along with the buffer, and RenderAlone()
        // returns the columns and rows it really filled.
        const int w = int(spu->width * layout_.hScale) + 8;
        const int h = int(spu->height * layout_.vScale) + 8;
        std::vector<uint8_t> buffer(size_t(std::max(w, 4)) * size_t(std::max(h, 1)) * 3);
        int columns = 0, rows = 0;
        // The steps are the inverse of the scale: at a scale of 2, each output pixel advances 0.5
        // picture pixels.
        tileColours_ = RenderAlone(*spu,
                                   map,
                                   buffer.data(),
                                   buffer.size(),
                                   columns,
                                   rows,
                                   1.0 / layout_.hScale,
                                   1.0 / layout_.vScale,
                                   clut,
                                   nullptr,
                                   false,
                                   videoMode_,
                                   state,
                                   tables_);
        // Over the video the engine's hooks have drawn the unit and its border lines.
        if (video)
            tileColours_ = overlay_.TileColours();
        // The rows come bottom-up, hence the mirroring, which also makes a copy that no longer
        // needs the buffer. The line length of columns * 3 is given because QImage would otherwise
        // expect lines aligned to 4 bytes.
        if (columns > 0 && rows > 0 && !video) {
            QImage sub = QImage(buffer.data(), columns, rows, columns * 3, QImage::Format_BGR888)
                             .mirrored();
            p.setClipRect(display);
            p.drawImage(layout_.left + int(spu->area[0] * layout_.hScale),
                        layout_.top + int(spu->area[1] * layout_.vScale),
                        sub);
            p.setClipping(false);
        }
        if (spu->borderLines != 0 && !video) {
            const int d = int(spu->borderLines * layout_.vScale);
            p.setPen(QColor(255, 0, 0));
            p.drawLine(display.left(), display.top() + d, display.right(), display.top() + d);
            p.drawLine(display.left(),
                       layout_.bottom - 1 - d,
                       display.right(),
                       layout_.bottom - 1 - d);
        }

        // The zoom window: the useful part at 1x or 2x.
        if (zoomMode_ != 0 && !zoom_->isVisible())
            zoomMode_ = 0;
        // Independent of the window's scale: a unit 400 wide gets a buffer 408 wide at 1x and,
        // with a step of 0.5, 808 at 2x.
        if (zoomMode_ != 0) {
            const double step = zoomMode_ == 2 ? 0.5 : 1.0;
            const int zw = int(spu->width / step) + 8;
            const int zh = int(spu->height / step) + 8;
            std::vector<uint8_t> zbuf(size_t(zw) * size_t(zh) * 3);
            int zc = 0, zr = 0;
            RenderAlone(*spu,
                        map,
                        zbuf.data(),
                        zbuf.size(),
                        zc,
                        zr,
                        step,
                        step,
                        clut,
                        nullptr,
                        true,
                        videoMode_,
                        state,
                        zoomTables_);
            if (zc > 0 && zr > 0)
                zoom_->SetImage(QImage(zbuf.data(), zc, zr, zc * 3, QImage::Format_BGR888).mirrored(),
                                background);
        }
        // Brings the box back to its first entry after the user has closed the zoom window.
        if (zoomMode_ == 0 && zoomCombo_->currentIndex() != 0)
            zoomCombo_->setCurrentIndex(0);
        for (int k = 0; k < 4; ++k)
            tiles_[k]->SetColour(ToQColor(tileColours_[size_t(k)]));
    }
    // The painter has to let go of the image before it is handed on.
    p.end();
    picture_->SetImage(image);
}

} // namespace qm::ui
