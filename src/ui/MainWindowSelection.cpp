// The main window's selection: the filters, navigation through the selection, the
// keyboard, showing a subpicture, and the info and OCR panels.
#include "MainWindow.h"
#include "PictureWidgets.h"
#include "PreferencesDialog.h"
#include "ProgressDialog.h"
#include "base/OsFile.h"
#include "base/Paths.h"
#include "base/ReportHooks.h"
#include "ocr/TextSearch.h"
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

// Turns the filter controls into the list store_.selected and puts one entry of it on screen. A
// filter change ends in RebuildSelection, which fills a SelectFilter, has store_.Select build the
// list and calls ShowSubpic when another subpicture becomes current; ShowSubpic sets current_ and
// refreshes the panels and the picture. The slider's value is the position in that list: the code
// here moves it with its signals blocked and then calls ShowSubpic itself, so the two steps belong
// together. Keys arrive through eventFilter and are carried out by HandleKey.
void MainWindow::RebuildSupStreamCombo()
{
    QSignalBlocker b(streamCombo_);
    streamCombo_->clear();
    streamCombo_->addItem("All Streams");
    // Item i + 1 stands for stream i, as item 0 is "All Streams"; RebuildSelection takes the 1 off
    // again.
    for (int i = 0; i <= HighestStream() && i < kStreams; ++i)
        streamCombo_->addItem(QString("0x%1").arg(0x20 + i, 0, 16));
    // With the signals blocked no rebuild starts here, so streamChoice_ is set by hand to agree
    // with the box.
    streamCombo_->setCurrentIndex(1);
    streamChoice_ = 1;
}

int MainWindow::Position() const
{
    return slider_->value();
}

int MainWindow::HighestStream() const
{
    // The lock covers just this read; the caller gets a copy that later changes do not touch.
    std::lock_guard guard(store_.lock);
    return store_.highestStream;
}

// Brings the item into the range of streams found and items present: with highest stream 2 and
// four items, a request for 7 selects item 3. The selection is rebuilt even when the index stays
// the same.
void MainWindow::SetStreamChoice(int item)
{
    int limit = std::min(HighestStream() + 1, streamCombo_->count() - 1);
    // An empty box makes the limit -1; std::clamp needs an upper bound no lower than the lower
    // one, hence the max.
    item = std::clamp(item, 0, std::max(limit, 0));
    streamCombo_->setCurrentIndex(item);
    ClearCharFilterAndRebuild();
}

void MainWindow::SetVcidChoice(int item)
{
    int limit = std::min(int(store_.VcidsSnapshot().size()), vcidCombo_->count() - 1);
    item = std::clamp(item, 0, std::max(limit, 0));
    vcidCombo_->setCurrentIndex(item);
    ClearCharFilterAndRebuild();
}

// The character filter goes off first, because RebuildSelection reads the check box.
void MainWindow::ClearCharFilterAndRebuild()
{
    charsCheck_->setChecked(false);
    RebuildSelection(false);
    // For an empty selection ShowSubpic returns before it reaches the info panel, so the old text
    // and lines are cleared here.
    if (Count() == 0) {
        infoPanel_->clear();
        lastInfo_ = {};
    }
}

// Rebuilds the list from the controls and keeps the slider on the place store_.Select returns.
// With force the subpicture is shown again even if it is still the same one; otherwise only when
// the current one changed.
void MainWindow::RebuildSelection(bool force)
{
    // While the stream list is dropped down nothing is rebuilt, and the old selection stays in
    // force.
    if (streamCombo_->view()->isVisible())
        return;
    const int oldPosition = slider_->value();
    // The old record and its number are read before store_.Select replaces the list; the position
    // alone could not tell later whether the same subpicture is still current.
    const SpuRecord *old = oldPosition < Count() ? store_.selected[size_t(oldPosition)] : nullptr;
    const int64_t oldNumber = old ? int64_t(old->spuNumber) : -1;
    streamChoice_ = std::max(streamCombo_->currentIndex(), 0);

    SelectFilter f;
    f.currentPosition = old ? oldPosition : -1;
    f.stream = streamChoice_ > 0 ? streamChoice_ - 1 : -1;
    const int vcidChoice = vcidCombo_->currentIndex();
    if (vcidChoice > 0) {
        auto table = store_.VcidsSnapshot();
        // The snapshot may be shorter than the box's list; then the VOB and cell of the filter
        // keep their defaults.
        if (vcidChoice - 1 < int(table.size())) {
            uint32_t v = table[size_t(vcidChoice - 1)];
            // The cell is the low byte and the VOB the 16 bits above it: 0x0203 gives VOB 2, cell
            // 3.
            f.vobId = uint16_t(v >> 8);
            f.cellId = uint8_t(v & 0xFF);
        }
    }
    f.modifiedOnly = modifiedOnly_->isChecked();
    if (charsCheck_->isChecked())
        f.textFilter = CharacterFilter(charsEdit_->text().toStdString());
    f.forcedCode = forcedOnly_->isChecked() ? 0 : -1;
    f.transparentOnly = transparentOnly_->isChecked();
    const int newPosition = store_.Select(f);
    const int count = Count();
    // The follow table pairs records with positions in the list, and OnFollowed drops a pair that
    // no longer matches, so a new list needs a new table.
    if (playActive_)
        RefreshFollowTable();

    {
        QSignalBlocker b(slider_);
        // Setting the range can itself change the value, which the blocker also keeps quiet. An
        // empty list gets the range 0 to 0.
        slider_->setRange(0, std::max(count - 1, 0));
        if (newPosition != -1)
            slider_->setValue(newPosition);
    }
    slider_->setVisible(count > 1);
    prev_->setVisible(count > 1);
    next_->setVisible(count > 1);
    frameSlider_->setVisible(count > 1 && showVideo);
    charsCheck_->setEnabled(store_.textAvailable && !jobRunning_);
    findPrev_->setEnabled(store_.textAvailable);
    findNext_->setEnabled(store_.textAvailable);
    eraseText_->setEnabled(store_.textAvailable && !jobRunning_);
    saveSrt_->setEnabled(store_.textAvailable && !jobRunning_);
    countField_->setText(QString("%1 SPUs").arg(count));

    if (!store_.supSource && prefs_.autoDisplayMode && newPosition != -1) {
        // ShowSubpic may be skipped below, so current_ is moved to the new list's record here
        // before the display mode is adapted.
        current_ = store_.selected[size_t(newPosition)];
        AdaptDisplayMode();
    }
    // The test for -1 must come before the list is indexed. If subpicture 17 merely moves from
    // position 40 to 5, nothing is drawn again unless forced.
    if (force || newPosition == -1
        || int64_t(store_.selected[size_t(newPosition)]->spuNumber) != oldNumber)
        ShowSubpic(slider_->value(), true, true);
}

// Makes the entry at this position current. updateInfo rebuilds the info panel and the frame
// slider; updateVideo refreshes the OCR panel and the picture, and is left off when the picture is
// not to be touched. The slider is the caller's to move.
void MainWindow::ShowSubpic(int position, bool updateVideo, bool updateInfo)
{
    // An empty selection ends up here too, since the slider then still reads 0. current_ becomes
    // null before the controls, picture and menus are updated from it.
    if (position < 0 || position >= Count()) {
        current_ = nullptr;
        lastShown_ = position;
        SyncEditControls();
        RenderPicture();
        UpdateMenus();
        return;
    }
    SpuRecord *spu = store_.selected[size_t(position)];
    current_ = spu;
    if (prefs_.autoDisplayMode)
        AdaptDisplayMode();
    if (updateInfo) {
        lastInfo_ = BuildInfoText(*spu);
        // The panel shows the lines in their colours; its plain text is the lines.
        infoPanel_->clear();
        QTextCursor cursor(infoPanel_->document());
        for (size_t i = 0; i < lastInfo_.lines.size(); ++i) {
            const InfoLine &line = lastInfo_.lines[i];
            int rgb[3];
            InfoColourRgb(line.colour, rgb);
            QTextCharFormat format;
            format.setFontFamilies({"Tahoma", "DejaVu Sans"});
            format.setForeground(QColor(rgb[0], rgb[1], rgb[2]));
            format.setFontUnderline(line.underline);
            if (line.bold) {
                format.setFontWeight(QFont::Bold);
                format.setFontPointSize(8);
            }
            // The break goes before every line but the first, so no empty paragraph is left at the
            // end.
            if (i > 0)
                cursor.insertBlock();
            cursor.insertText(Q(line.text), format);
        }
        UpdateFrameSlider(*spu);
        // Only a move to another position resets the highlighted button and the frame. Showing the
        // same position again must keep them, or Ctrl with a digit, N or P would lose its choice.
        // lastShown_ is therefore updated after this test.
        if (position != lastShown_) {
            highlightButton_ = 0;
            QSignalBlocker b(frameSlider_);
            frameSlider_->setValue(frameSlider_->minimum());
        }
    }
    lastShown_ = position;
    UpdateMenus();
    {
        // The engine's thread may be painting the same unit (playback).
        const auto guard = overlay_.Lock();
        Analyse(*spu, ThreadPixelMap());
        spu->SelectSequence(spu->currentSequence);
    }
    SyncEditControls();
    // RefreshFollowTable takes the overlay lock itself, so it is called after the block above has
    // released it.
    if (playActive_)
        RefreshFollowTable();
    UpdateTiles();
    if (updateVideo) {
        RefreshOcrPanel();
        if (showVideo && store_.hasMpeg2Video) {
            ShowVideoFrame();
        } else {
            videoVisible_ = false;
            RenderPicture();
        }
    }
}

void MainWindow::MoveBy(int delta)
{
    // Keeping the position stops StopPlayback from jumping back to the looped subpicture, so the
    // step counts from where the slider stands now.
    if (playActive_ || engine_.IsPlaying())
        StopPlayback(true);
    {
        QSignalBlocker b(slider_);
        // The slider holds the value within its range: a step left from 0 stays at 0 and shows
        // that entry again.
        slider_->setValue(slider_->value() + delta);
    }
    ShowSubpic(slider_->value(), true, true);
}

void MainWindow::MoveHome()
{
    {
        QSignalBlocker b(slider_);
        slider_->setValue(0);
    }
    ShowSubpic(0, true, true);
}

void MainWindow::MoveEnd()
{
    // Twelve entries give 11; an empty list gives 0, which ShowSubpic treats as out of range.
    const int last = std::max(Count() - 1, 0);
    {
        QSignalBlocker b(slider_);
        slider_->setValue(last);
    }
    ShowSubpic(last, true, true);
}

void MainWindow::GotoSubpic()
{
    const QString text = gotoEdit_->text().trimmed();
    if (text.isEmpty())
        return;
    const long number = text.toLong(); // text that is not a number reads as 0
    const bool inStream = streamChoice_ > 0 && HighestStream() != 0;
    for (int i = 0; i < Count(); ++i) {
        const SpuRecord *r = store_.selected[size_t(i)];
        // With one stream chosen among several, the number counts within that stream; otherwise it
        // is the overall number. Only the current selection is searched, and the first match wins.
        long n = inStream ? long(r->indexInStream) : long(r->spuNumber);
        if (n == number) {
            {
                QSignalBlocker b(slider_);
                slider_->setValue(i);
            }
            ShowSubpic(i, true, true);
            return;
        }
    }
    prompts_->Beep();
}

// Returns true when the key is used up; eventFilter passes that on, and the focused widget then
// never sees the key.
bool MainWindow::HandleKey(QKeyEvent *event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QWidget *focus = QApplication::focusWidget();
    const bool inPanelOrGoto = focus == ocrPanel_ || focus == gotoEdit_;

    if (key == Qt::Key_Escape) {
        store_.abortRequested = true;
        return true;
    }
    if (key == Qt::Key_F1) {
        ShowManual();
        return true;
    }
    if (key == Qt::Key_F3) {
        FindSubpic(event->modifiers() & Qt::ShiftModifier ? -1 : 1);
        return true;
    }
    if (key == Qt::Key_F5) {
        RenderPicture();
        update();
        return true;
    }
    // In the OCR panel and the number field these keys move the cursor or type a blank, so they
    // are left to the widget.
    if (!ctrl && !inPanelOrGoto) {
        switch (key) {
        case Qt::Key_Home:
            MoveHome();
            return true;
        case Qt::Key_End:
            MoveEnd();
            return true;
        case Qt::Key_Left:
            MoveBy(-1);
            return true;
        case Qt::Key_Right:
            MoveBy(1);
            return true;
        case Qt::Key_Space:
            // The playback key: it never toggles the focused check box or button.
            PlayCommand();
            return true;
        default:
            break;
        }
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The hidden default button: the focus goes to the window, so that an edit field
        // applies its value.
        if (focus == charsEdit_) {
            // An empty field switches the filter off, any text switches it on; the box must be set
            // before the rebuild reads it.
            charsCheck_->setChecked(!charsEdit_->text().isEmpty());
            RebuildSelection(false);
        }
        if (focus && focus != centralWidget())
            centralWidget()->setFocus();
        return true;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // This stands before the return for keys without Ctrl, since Backspace and Delete come without
    // it.
    if (focus == ocrPanel_
        && (key == Qt::Key_Backspace || key == Qt::Key_Delete || (ctrl && key == Qt::Key_X))) {
        EraseSelectedText();
        return true;
    }
    if (!ctrl)
        return false;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Button numbers start at 0: Ctrl-1 gives 0, Ctrl-9 gives 8 and Ctrl-0 gives 9.
        highlightButton_ = key == Qt::Key_0 ? 9 : key - Qt::Key_1;
        ShowSubpic(Position(), true, true);
        return true;
    }
    switch (key) {
    case Qt::Key_A:
        PresetApplyAllCommand();
        return true;
    case Qt::Key_V:
        ApplyLastModificationCommand();
        return true;
    case Qt::Key_D:
        zoomCombo_->setCurrentIndex(zoomCombo_->currentIndex() == 0 ? 1 : 0);
        OnZoomChosen(zoomCombo_->currentIndex());
        return true;
    case Qt::Key_E:
        if (shift)
            EditWithExternalToolCommand();
        else
            CropBackgroundCommand();
        return true;
    case Qt::Key_H:
        HideSubpicCommand();
        return true;
    case Qt::Key_M:
        StepAudio(shift ? -1 : 1);
        return true;
    case Qt::Key_S:
        if (!shift)
            return false; // the menu's "Save all modifications"
        SaveSubpicAsPpmCommand();
        return true;
    case Qt::Key_G:
        gotoEdit_->setFocus();
        gotoEdit_->clear();
        return true;
    case Qt::Key_N:
    case Qt::Key_P:
        if (current_ && current_->buttonCount > 0) {
            int n = int(current_->buttonCount);
            // Adding n - 1 steps back without going negative: with four buttons, P at 0 gives 3
            // and N at 3 gives 0. The check for a button count above 0 keeps the division valid.
            highlightButton_ = (highlightButton_ + (key == Qt::Key_N ? 1 : n - 1)) % n;
            ShowSubpic(Position(), true, true);
        }
        return true;
    case Qt::Key_Q:
        // Switches between states 1 and 2; any other value becomes 1.
        highlightState_ = highlightState_ == 1 ? 2 : 1;
        ShowSubpic(Position(), true, true);
        return true;
    default:
        return false;
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A click on the disabled "Show Video Frame" says why it is disabled.
    if (event->type() == QEvent::MouseButtonPress && watched == showVideo_
        && !showVideo_->isEnabled() && !store_.hasMpeg2Video && !store_.supSource
        && store_.files.count() > 0) {
        AlertMessage("The background video seems to be of type MPEG-1\n"
                     "Quillmarch can't display MPEG-1 video at this point");
        return true;
    }
    // The editing code gets the event before the keyboard commands do, mouse events included.
    if (EditEventFilter(watched, event))
        return true;
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Only keys sent to this window; the progress window forwards its own.
    if (widget->window() != this)
        return false;
    // Keys typed into the character field or the search field go to it.
    if (widget == findEdit_ || QApplication::focusWidget() == findEdit_)
        return false;
    // The character field keeps its keys except Return and Enter, which apply the filter, and
    // Escape, which requests an abort. The focus is tested as well because Qt offers a key the
    // field ignored to its parent widgets.
    if (widget == charsEdit_ || QApplication::focusWidget() == charsEdit_) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter
            && key->key() != Qt::Key_Escape)
            return false;
    }
    return HandleKey(static_cast<QKeyEvent *>(event));
}

// Collects the text by showing each selected subpicture in turn and reading the lines ShowSubpic
// leaves in lastInfo_, then goes back to the starting position. An empty selection writes an empty
// file.
void MainWindow::SaveInfoAsText()
{
    const QString path = prompts_->SaveFileName(this,
                                                "Save all selected subpic info as a text file",
                                                QString(),
                                                "(*.txt)");
    if (path.isEmpty())
        return;
    std::string text;
    const int keep = slider_->value();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int p = 0; p < Count(); ++p) {
        {
            QSignalBlocker b(slider_);
            slider_->setValue(p);
        }
        // No video frame is fetched and the OCR panel stays as it is during the walk; the full
        // update follows once at the end.
        ShowSubpic(p, false, true);
        // The panel's lines, each ending in a blank where the panel has a carriage return.
        for (const InfoLine &line : lastInfo_.lines)
            text += line.text + " \n";
        text += "\n";
    }
    {
        QSignalBlocker b(slider_);
        slider_->setValue(keep);
    }
    ShowSubpic(keep, true, true);
    // The normal cursor returns before a failed save can open its message.
    QApplication::restoreOverrideCursor();
    const std::string file = path.toLocal8Bit().constData();
    if (const int written = SaveWholeFile(file, text.data(), text.size()); written != 0)
        AlertMessage(SaveFailureText(written, file));
}

void MainWindow::RefreshOcrPanel()
{
    // Clearing the panel loses the cursor, so both ends of the selection are noted first.
    QTextCursor cursor = ocrPanel_->textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    ocrPanel_->clear();
    if (!current_)
        return;
    const OcrText &text = showOriginal_->isChecked() ? current_->savedOcrText : current_->ocrText;
    if (text[0][0] == '\0')
        return;
    QStringList lines;
    for (const auto &slot : text) {
        // The first empty slot ends the text; slots after it are not read.
        if (slot[0] == '\0')
            break;
        // strnlen stops at the slot's size, so a slot filled to its last byte without a terminator
        // is still read within bounds.
        QString line = QString::fromLatin1(slot.data(), int(strnlen(slot.data(), slot.size())));
        int lf = line.indexOf('\n');
        // Cutting at a line feed keeps one panel line for each slot, so line numbers and slot
        // numbers agree.
        if (lf >= 0)
            line.truncate(lf);
        lines << line;
    }
    ocrPanel_->setPlainText(lines.join('\n'));
    // The font applies to the selected text, so everything is selected first and the user's
    // selection is put back after.
    ocrPanel_->selectAll();
    ocrPanel_->setFontFamily("Tahoma");
    QTextCursor restore = ocrPanel_->textCursor();
    const int end = int(ocrPanel_->toPlainText().size());
    // The anchor is set first, then the position with the anchor kept, which preserves the
    // direction. Both are cut to the new length: 10 to 25 in a text of 18 characters becomes 10 to
    // 18.
    restore.setPosition(std::min(anchor, end));
    restore.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
    ocrPanel_->setTextCursor(restore);
}

} // namespace qm::ui
