// The main window's text commands: recognising the current subpicture or the selection
// (a job), hiding hearing-impaired text, "Find string:" and the OCR group's controls.
#include "MainWindow.h"
#include "ProgressDialog.h"
#include "base/ReportHooks.h"
#include "ocr/HearingImpaired.h"
#include "ocr/TextSearch.h"
#include "spu/BitmapFile.h"
#include "spu/DisplayState.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace qm::ui {

// Builds the OCR menu and controls and carries out their commands. Commands for the current
// subpicture work directly on the window's thread and then redraw it; commands for the selection
// go through StartTextJob, which runs recognition, and if asked the hearing-impaired removal, on
// the job thread. Recognition leaves box records in each unit, and the text panel, the erasing of
// selected text and the removal depend on them. Commands that change a unit refuse to start while
// a job is running, since both would work on the same records.
void MainWindow::BuildOcrMenu()
{
    QMenu *menu = menuBar()->addMenu("&OCR");
    ocrCurrent_
        = menu->addAction("OCR current subpic \t(Ctrl-T)", this, [this] { OcrCurrentCommand(); });
    ocrCurrent_->setObjectName("ocrCurrentAction");
    ocrCurrent_->setShortcut(QKeySequence("Ctrl+T"));
    ocrSelected_ = menu->addAction("OCR selected subpics \t(Ctrl-Shift-T)", this, [this] {
        OcrSelectedCommand();
    });
    ocrSelected_->setObjectName("ocrSelectedAction");
    ocrSelected_->setShortcut(QKeySequence("Ctrl+Shift+T"));
    menu->addSeparator();
    hiCurrent_ = menu->addAction("Hide hearing impaired text in current subpic \t(Ctrl+W)",
                                 this,
                                 [this] { HideHearingImpairedCurrentCommand(); });
    hiCurrent_->setObjectName("hiCurrentAction");
    hiCurrent_->setShortcut(QKeySequence("Ctrl+W"));
    hiSelected_
        = menu->addAction("Hide hearing impaired text in all selected subpics \t(Ctrl-Shift-W)",
                          this,
                          [this] { HideHearingImpairedSelectedCommand(); });
    hiSelected_->setObjectName("hiSelectedAction");
    hiSelected_->setShortcut(QKeySequence("Ctrl+Shift+W"));
}

// Creates the widgets of the OCR group, connects them and adds them to the group's layout. The
// group must already have a QVBoxLayout, because the cast below is not checked.
void MainWindow::BuildOcrControls(QGroupBox *group)
{
    auto *layout = static_cast<QVBoxLayout *>(group->layout());
    auto *row = new QGridLayout;
    runOcr_ = new QPushButton("Run OCR", group);
    runOcr_->setObjectName("runOcr");
    runOcr_->setAutoDefault(false);
    connect(runOcr_, &QPushButton::clicked, this, [this] { OcrSelectedCommand(); });
    showOriginal_ = new QCheckBox("Show original", group);
    showOriginal_->setObjectName("showOriginal");
    showOriginal_->setToolTip("Show OCR of saved subtitle");
    // Connected to clicked, which Qt emits for a user's action but not for setChecked, so changing
    // the box from code does not refresh the panel.
    connect(showOriginal_, &QCheckBox::clicked, this, [this] { RefreshOcrPanel(); });
    findEdit_ = new QLineEdit(group);
    findEdit_->setObjectName("findEdit");
    findEdit_->setToolTip("Type search string");
    findEdit_->setMaxLength(int(kMaxSearchText));
    findPrev_ = new QPushButton("<", group);
    findPrev_->setObjectName("findPrev");
    findPrev_->setToolTip("Find previous occurence of search string in subpics");
    findNext_ = new QPushButton(">", group);
    findNext_->setObjectName("findNext");
    findNext_->setToolTip("Find next occurence of search string in subpics");
    for (QPushButton *b : {findPrev_, findNext_}) {
        b->setFixedWidth(26);
        b->setAutoDefault(false);
    }
    connect(findPrev_, &QPushButton::clicked, this, [this] { FindSubpic(-1); });
    connect(findNext_, &QPushButton::clicked, this, [this] { FindSubpic(1); });
    // Return searches forward and moves the focus to the ">" button, where the space bar repeats
    // the search.
    connect(findEdit_, &QLineEdit::returnPressed, this, [this] {
        findNext_->setFocus();
        FindSubpic(1);
    });
    eraseText_ = new QPushButton("Erase selected text", group);
    eraseText_->setObjectName("eraseText");
    eraseText_->setAutoDefault(false);
    eraseText_->setToolTip("Erase selected text from OCR output and bitmap. (shortcut: Del or "
                           "Backspace or Ctlr-X)");
    connect(eraseText_, &QPushButton::clicked, this, [this] { EraseSelectedText(); });
    saveSrt_ = new QPushButton("Save as .srt", group);
    saveSrt_->setObjectName("saveSrtButton");
    saveSrt_->setAutoDefault(false);
    saveSrt_->setToolTip("Save subpics as .srt file");
    connect(saveSrt_, &QPushButton::clicked, this, [this] { SaveSrtCommand(); });
    // Until a scan has recognised text there is none to find, erase or save.
    for (QPushButton *b : {findPrev_, findNext_, eraseText_, saveSrt_})
        b->setEnabled(false);
    // Positions are given as row and column, so the order of the calls does not matter. The .srt
    // button spans columns 2 and 3, above the two narrow search buttons.
    row->addWidget(runOcr_, 0, 0);
    row->addWidget(eraseText_, 0, 1);
    row->addWidget(saveSrt_, 0, 2, 1, 2);
    row->addWidget(showOriginal_, 2, 0, 1, 2);
    row->addWidget(new QLabel("Find string:", group), 1, 0);
    row->addWidget(findEdit_, 1, 1);
    row->addWidget(findPrev_, 1, 2);
    row->addWidget(findNext_, 1, 3);
    layout->addLayout(row);
}

// Recognises the current unit on this thread and refreshes the panel before the selection is
// rebuilt. Without a current unit, or during a job, nothing happens.
void MainWindow::OcrCurrentCommand()
{
    if (jobRunning_ || !current_)
        return;
    ocr_.RunOcr(*current_, ThreadPixelMap(), workspace_.settings().ocr);
    RefreshOcrPanel();
    // The text changes what the text controls can do; the picture is decoded afresh.
    RebuildSelection(true);
}

// The check for a running job is left to StartTextJob.
void MainWindow::OcrSelectedCommand()
{
    StartTextJob(false);
}

// Removes hearing-impaired text from the current unit on this thread, with the settings in force
// now.
void MainWindow::HideHearingImpairedCurrentCommand()
{
    if (jobRunning_ || !current_)
        return;
    {
        // The overlay stays locked while the unit is edited. The inner block releases the lock
        // before ShowSubpic draws the result.
        const auto guard = overlay_.Lock();
        HideHearingImpaired(*current_,
                            ThreadPixelMap(),
                            ocr_,
                            workspace_.settings().hearingImpaired);
    }
    ShowSubpic(Position(), true, true);
}

void MainWindow::HideHearingImpairedSelectedCommand()
{
    if (store_.selected.empty())
        return;
    StartTextJob(true);
}

// Runs recognition over the selection or, with hearingImpaired, recognition where it is needed
// followed by the removal. The window is locked here, before StartJob, so nothing can change the
// selection in between.
void MainWindow::StartTextJob(bool hearingImpaired)
{
    if (jobRunning_)
        return;
    // These jobs change the text the filters look at: the selection controls wait too.
    EnableControls(false, true);
    idle_ = false;
    UpdateMenus();
    jobRunning_ = true;
    LogMessage("");
    // Set before the job starts its timer, so the first tick already finds the right state for its
    // caption.
    store_.scanState = hearingImpaired ? kErasingHearingImpaired : kRecognising;
    // The job walks its own copy of the list, but the pointers still refer to the store's records,
    // which must stay in place meanwhile.
    const std::vector<SpuRecord *> units = store_.selected;
    // The job takes the settings as they are now.
    const OcrSettings ocrSettings = workspace_.settings().ocr;
    const HearingImpairedSettings hiSettings = workspace_.settings().hearingImpaired;
    // Kept in a member because OnJobTimer needs it to name the engine in the caption.
    textJobEngine_ = ocr_.EngineFor(hearingImpaired ? hiSettings.ocr : ocrSettings);
    StartJob([this, units, hearingImpaired, ocrSettings, hiSettings] {
        JobStarted();
        const QString title = hearingImpaired ? "Erasing Hearing-Impaired subpics" : "Running OCR";
        RunOnUi([this, title] { progress_->SetProgress(0, title, QString()); });
        // The recognition runs on every core the engine allows, as the CLI's does; the
        // removal edits one unit at a time afterwards, with the records it left.
        std::vector<SpuRecord *> toRecognise;
        // Plain OCR recognises each selected unit again. The removal only needs box records, so
        // units that already have some are left out here and keep them.
        for (SpuRecord *r : units)
            if (!hearingImpaired || r->ocrBoxCount <= 0)
                toRecognise.push_back(r);
        // One scale covers both passes. With 10 units of which 4 lack boxes there are 14 steps:
        // recognition ends at 4 * 100 / 14 = 28, the removal starts at 28 and its last unit shows
        // 13 * 100 / 14 = 92.
        const size_t steps = toRecognise.size() + (hearingImpaired ? units.size() : 0);
        RecogniseUnits(toRecognise,
                       ocr_,
                       hearingImpaired ? hiSettings.ocr : ocrSettings,
                       0,
                       &store_.abortRequested,
                       [this, steps](size_t done) { store_.progress = int(done * 100 / steps); });
        if (hearingImpaired) {
            PixelMap &map = ThreadPixelMap();
            // An abort is noticed between units, so a unit whose removal has begun is finished.
            // Units already edited stay edited.
            for (size_t i = 0; i < units.size() && !store_.abortRequested; ++i) {
                store_.progress = int((toRecognise.size() + i) * 100 / steps);
                HideHearingImpaired(*units[i], map, ocr_, hiSettings);
            }
        }
        // Only plain OCR rebuilds the selection, and does so before JobEnded redraws the current
        // subpicture from it.
        if (!hearingImpaired)
            RunOnUi([this] {
                if (!shuttingDown_)
                    RebuildSelection(false);
            });
        JobEnded();
    });
}

// Erases the boxes behind the text selected in the panel, then recognises the unit again so that
// text and picture agree. It is refused while "Show original" is ticked, because the positions are
// used as box numbers of the current unit.
void MainWindow::EraseSelectedText()
{
    if (!current_ || showOriginal_->isChecked() || jobRunning_)
        return;
    // Panel positions are box numbers: each line end counts as one, as a box does.
    const QTextCursor cursor = ocrPanel_->textCursor();
    // A selection made backwards has its anchor after its position: dragging from 9 to 4 gives
    // start 4 and end 9, the same as dragging forwards.
    const int start = std::min(cursor.anchor(), cursor.position());
    const int end = std::max(cursor.anchor(), cursor.position());
    int first = 0, last = 0;
    // Translates the text range into the first and last box; when it yields no range the unit
    // stays untouched.
    if (!SelectedRecords(start, end, current_->ocrBoxCount, first, last))
        return;
    PixelMap &map = ThreadPixelMap();
    {
        const auto guard = overlay_.Lock();
        EraseRecords(*current_, map, first, last, workspace_.settings().hearingImpaired.erase);
    }
    // textCursor returns a copy, so the moved caret has to be set back. Setting a plain position
    // also drops the selection, whose boxes are now gone.
    QTextCursor caret = ocrPanel_->textCursor();
    caret.setPosition(first);
    ocrPanel_->setTextCursor(caret);
    // Uses the same pixel map that was just erased, so the new text is read from what is left of
    // the picture.
    ocr_.RunOcr(*current_, map, workspace_.settings().ocr);
    RefreshOcrPanel();
    ShowSubpic(Position(), true, true);
}

// Crops the current unit through the workspace, records the modification and then redraws, so the
// picture shown is the cropped one.
void MainWindow::CropBackgroundCommand()
{
    if (!current_ || jobRunning_)
        return;
    workspace_.Crop(*current_, ThreadPixelMap());
    Record(ModificationKind::Crop, 1);
    ShowSubpic(Position(), true, true);
}

// Follows the same order as cropping: change the unit, record the modification, redraw.
void MainWindow::HideSubpicCommand()
{
    if (!current_ || jobRunning_)
        return;
    workspace_.Hide(*current_, ThreadPixelMap());
    Record(ModificationKind::Hide, 1);
    ShowSubpic(Position(), true, true);
}

// Writes the current unit as a picture file after marking the pre-pass pixels in the decoded map.
// A cancelled file dialog or a failed analysis ends the command before anything is written.
void MainWindow::SaveSubpicAsPpmCommand()
{
    if (!current_)
        return;
    const QString path = prompts_->SaveFileName(this,
                                                "Save subpic as PPM file",
                                                QString::fromStdString(prefs_.lastPPMDir),
                                                "ppm Files (*.ppm)");
    if (path.isEmpty())
        return;
    SpuRecord &spu = *current_;
    PixelMap &map = ThreadPixelMap();
    // Fills the map and the pixel counts used below, so it has to run before the fill is chosen;
    // any result but 0 stops here.
    if (Analyse(spu, map) != 0)
        return;
    spu.SelectSequence(spu.currentSequence);
    // The fill shows where the pre-pass would add pixels: the highest type the unit does
    // not use, 0 when it uses all four. It lasts until the unit is decoded again.
    int fill = 0;
    // Searches from 3 downwards and stops at the first unused type. With counts of 900, 0, 40 and
    // 0 for types 0 to 3 the fill is 3; if type 3 were used as well it would be 1.
    for (int t = 3; t >= 0; --t)
        if (spu.pixelCount[t] == 0) {
            fill = t;
            break;
        }
    OcrPrepass(map.data(),
               spu.width,
               PixelMap::RowsFor(spu.width, spu.height),
               spu.textType,
               spu.backgroundType,
               fill);
    SavePpm(spu, map, path.toStdString(), ChooseClut(), 1.0, 1.0, nullptr, CurrentDisplayState());
    // absolutePath leaves out the final slash, so one is added: for /tmp/a.ppm the directory kept
    // is "/tmp/". It becomes the starting point of the next dialog.
    prefs_.lastPPMDir = QFileInfo(path).absolutePath().toStdString() + "/";
}

// Looks through the selection from the current position, backwards for -1 and forwards for 1. With
// no match it beeps and the position stays as it was.
void MainWindow::FindSubpic(int direction)
{
    const std::string text = findEdit_->text().left(int(kMaxSearchText)).toStdString();
    // The qualifier is needed: inside this class the plain name means this method, which hides the
    // free function.
    const int found
        = qm::FindSubpic(store_.selected, Position(), direction, text, prefs_.ocrCaseSensitive != 0);
    if (found < 0) {
        prompts_->Beep();
        return;
    }
    {
        // The slider is moved with its signals blocked, so the move itself triggers no handler and
        // the subpicture is shown once, by the call below.
        QSignalBlocker b(slider_);
        slider_->setValue(found);
    }
    ShowSubpic(found, true, true);
}

} // namespace qm::ui
