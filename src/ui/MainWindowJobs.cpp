// The main window's job frame: one job thread at a time, the 200 ms timer, the progress
// window, and the jobs that scan, fast-open, save and revert.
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
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>

namespace qm::ui {

namespace {

// Runs the window's long work on a single job thread while the window's own thread keeps drawing
// and answering. A command checks that no job is running, copies what the job needs and hands a
// body to StartJob; the body calls JobStarted, does its work and calls JobEnded. Widgets are
// reached from the body through RunOnUi, which blocks the job until the window's thread has run
// the call. Progress travels the other way: the job writes scanState and progress in the store,
// and OnJobTimer reads them and turns the state into a caption here, empty for a state without
// one.
QString Caption(int state, OcrEngineKind engine)
{
    switch (state) {
    case kScanning:
        return "Scanning VOB file(s)";
    case kScanFinished:
        return "Done...";
    case kScanAborted:
        return "Aborted";
    case kApplyingToAll:
        return "Applying modifications";
    case kReverting:
        return "Reverting";
    case kSaving:
        return "Saving modifications";
    case kRetiming:
        return "Re-timing";
    case kUpdatingSearchPointers:
        return "Updating trick-play pointers";
    case kRecognising:
        if (engine == OcrEngineKind::Tesseract)
            return "Running OCR... (Tesseract)";
        return "Running OCR... (GOCR, the open-source OCR library by Joerg Schulenburg)";
    case kFastOpenPreparing:
        return "Loading file(s) from MRU";
    case kErasingHearingImpaired:
        return "Erasing Hearing-Impaired text";
    default:
        return "";
    }
}

} // namespace

// The conditions are tested left to right, so the question appears only when no job runs and the
// store is writable. A SUP source is saved directly on this thread; other sources go through a job
// that hands its report back.
void MainWindow::SaveAllCommand()
{
    if (jobRunning_ || !store_.writable
        || !prompts_->OkCancel(this,
                               "This will save all your changes to file. No undo...\nProceed?"))
        return;
    if (store_.supSource) {
        // In place, on this thread, without a job.
        ShowSaveReport(workspace_.SaveAll());
    } else {
        // The body runs on the job thread, so the progress text and the final report both go
        // through RunOnUi.
        StartJob([this] {
            JobStarted();
            store_.scanState = kSaving;
            SetStatusText("Saving changes");
            RunOnUi([this] { progress_->SetProgress(0, "Saving changes", "Saving changes"); });
            // The CLUTs, the units, the files reopened, the fast-open cache.
            const SaveReport report = workspace_.SaveAll();
            // Ends the job before the report is shown: JobEnded hides the progress window and
            // restores the controls, and the status message then comes last.
            JobEnded();
            // The report is captured by value. The flag is tested inside the call as well, because
            // shutdown can begin while the call waits in the window's queue.
            RunOnUi([this, report] {
                if (shuttingDown_)
                    return;
                RebuildMruMenu();
                ShowSaveReport(report);
            });
        });
    }
    modifiedOnly_->setChecked(false);
    RebuildSelection(true);
}

// Restores the files through the workspace and then loads them again by the route that fits the
// source: SUP, VobSub index or a list of VOB files. If the undo does not succeed, the message is
// shown and nothing is reloaded.
void MainWindow::UndoLastSaveCommand()
{
    if (jobRunning_ || !workspace_.CanUndo()
        || !prompts_->OkCancel(this,
                               "This puts the files back as they were before their last save "
                               "or re-timing.\nChanges not saved yet are lost. Proceed?"))
        return;
    // What the reload needs is copied out before the undo runs, so the choice below does not
    // depend on what the store holds afterwards. The index path stays empty when there is no
    // source index, and that emptiness later selects the VOB route.
    const bool sup = store_.supSource;
    const std::string supIfo = store_.supIfoPath;
    const std::string index = store_.sourceIndex() ? store_.sourceIndex()->path : std::string();
    QStringList paths;
    for (int i = 0; i < store_.files.count(); ++i)
        paths << Q(store_.files.file(i).path);
    const UndoReport report = workspace_.UndoLastSave();
    if (report.result != UndoResult::Undone) {
        prompts_->Alert(this, Q(report.message));
        UpdateMenus();
        return;
    }
    statusBar()->showMessage(Q(report.message));
    // The store no longer describes the files: they are read again.
    if (sup) {
        // The IFO is read again only if one was known for this SUP; the selection is rebuilt
        // either way.
        if (!supIfo.empty())
            store_.LoadIfoForSup(supIfo);
        RebuildSelection(true);
        UpdateMenus();
    } else if (!index.empty()) {
        OpenVobSub(Q(index));
    } else {
        OpenVobFiles(paths);
    }
}

// Turns the outcome of a save into one status line and refreshes the menus. It touches widgets, so
// the save job calls it through RunOnUi, while the SUP path calls it directly.
void MainWindow::ShowSaveReport(const SaveReport &report)
{
    QString text;
    switch (report.result) {
    case SaveResult::Saved:
        text = QString("Saved: %1 subpic(s) written").arg(report.unitsSaved);
        break;
    case SaveResult::NothingToSave:
        text = "Nothing to save";
        break;
    case SaveResult::ReadOnly:
        text = "Not saved: the files are open read-only";
        break;
    case SaveResult::Refused:
        text = "Not saved: an interrupted save waits to be rolled back";
        break;
    case SaveResult::Failed:
        // The third part is empty unless CLUTs failed. With 3 units written, 1 failed and a CLUT
        // failure the line reads "Saving failed: 3 subpic(s) written, 1 not, the CLUTs not
        // written".
        text = QString("Saving failed: %1 subpic(s) written, %2 not%3")
                   .arg(report.unitsSaved)
                   .arg(report.unitsFailed)
                   .arg(report.clutsFailed ? ", the CLUTs not written" : "");
        break;
    }
    statusBar()->showMessage(text);
    UpdateMenus();
}

// Reloads the units that are selected when the command is confirmed. Abort requests are not looked
// at in the loop, so a long selection keeps the job busy until its last unit.
void MainWindow::RevertAllCommand()
{
    if (jobRunning_ || !store_.reloadAllowed
        || !prompts_->OkCancel(this, "This will undo all your changes... Proceed?"))
        return;
    // A copy of the list, so that rebuilding store_.selected cannot disturb the loop. Only the
    // pointers are copied: the records themselves must stay in place until the job is done.
    const std::vector<SpuRecord *> units = store_.selected;
    workspace_.lastModification().Clear();
    StartJob([this, units] {
        JobStarted();
        store_.scanState = kReverting;
        SetStatusText("Reverting changes");
        RunOnUi([this] { progress_->SetProgress(0, "Reverting changes", "Reverting changes"); });
        // Run to the end: a half-reverted selection would be worse than waiting.
        for (size_t i = 0; i < units.size(); ++i) {
            units[i]->Reload();
            // The percentage counts units finished before this one: with 8 units it goes 0, 12, 25
            // and ends at 87, never 100. An empty selection skips the loop, so there is no
            // division by zero.
            store_.progress = int(i * 100 / units.size());
        }
        // Rebuilt before JobEnded, which redraws the subpicture at the current position and so
        // works with the new selection.
        RunOnUi([this] {
            if (!shuttingDown_)
                RebuildSelection(false);
        });
        JobEnded();
    });
    modifiedOnly_->setChecked(false);
}

// Loads a remembered set from its cache file in a job. An entry outside the list or a running job
// ends the call before CanDiscard is consulted.
void MainWindow::FastOpenFromMru(int entry)
{
    if (entry < 0 || entry >= workspace_.mru().Count() || jobRunning_ || !CanDiscard())
        return;
    // Moving the entry to the front makes it number 0, which is why the path below is read from 0
    // whatever was passed in. Reading it at the old number after the move would pick another set.
    if (entry > 0)
        workspace_.mru().MoveToFront(entry);
    RebuildMruMenu();
    const std::filesystem::path cache = workspace_.mru().EntryPath(0);
    store_.abortRequested = false;
    OpenLogFile(logPath_);
    if (prefs_.autoForceDisplayVideo)
        showVideo_->setChecked(true);
    showVideo = showVideo_->isChecked();
    progress_->SetProgress(0, "", "");
    progress_->show();
    StartJob([this, cache] {
        JobStarted();
        // Resets the store (the workspace, on this window's thread) and asks for the
        // files to be opened in the preview through OnFilesOpened.
        FastOpen(store_, cache);
        JobEnded();
        if (shuttingDown_)
            return;
        // Runs after JobEnded has reset the progress window and the controls. The title falls back
        // to an empty name when the store holds no file.
        RunOnUi([this] {
            if (shuttingDown_)
                return;
            SetTitle(QString("%1 ... -- %2 Subpics found")
                         .arg(store_.files.count() ? Q(store_.files.file(0).path) : QString())
                         .arg(store_.Total()));
            ClearCharFilterAndRebuild();
            EnableControls(true, false);
        });
    });
}

// Starts a scan or, if a job is already running, asks that job to stop, so the same command serves
// as start and abort. The stop is only a request; the call returns without waiting for it.
void MainWindow::StartScan()
{
    if (jobRunning_) {
        store_.abortRequested = true;
        return;
    }
    store_.abortRequested = false;
    OpenLogFile(logPath_);
    // A set that was scanned before can be loaded from its cache instead.
    const int cached = workspace_.mru().FindCache(store_, false);
    // A negative index means no cache was found, and then the question is skipped. On a yes,
    // FastOpenFromMru starts the job in place of the scan.
    if (cached >= 0
        && AskYesNo("The file(s) you want to open was previously analyzed,\nand you have the "
                    "possibility to do a \"fast open\" (which is a lot faster than "
                    "rescanning).\nYou won't be able to retime subpics, but everything else "
                    "will work normally.\nDo you want to do a fast open?")) {
        FastOpenFromMru(cached);
        return;
    }
    StartJob([this] {
        JobStarted();
        store_.Scan({});
        // The pause has to come before JobEnded, which sets the state to idle and hides the
        // progress window. With a 200 ms timer, one second leaves about five ticks to show the
        // final caption.
        SleepUnlessShuttingDown(1000); // "Done..." or "Aborted" stays visible
        JobEnded();
        if (shuttingDown_)
            return;
        RunOnUi([this] {
            if (shuttingDown_)
                return;
            // The set is remembered before the menu is rebuilt, so the menu is built from the
            // updated list.
            if (store_.scannedFromVobs)
                workspace_.RememberSet();
            RebuildMruMenu();
            UpdateMenus();
            SetTitle(QString("%1 ... -- %2 Subpics found")
                         .arg(store_.files.count() ? Q(store_.files.file(0).path) : QString())
                         .arg(store_.Total()));
            ClearCharFilterAndRebuild();
            raise();
        });
    });
}

// Runs fn on the window's thread and returns when it has finished, so callers may rely on its
// effects at once. From another thread the call is dropped during shutdown; on the window's own
// thread fn still runs, which is why many callers test the flag inside fn too.
void MainWindow::RunOnUi(const std::function<void()> &fn)
{
    // A blocking queued call to one's own thread would wait for itself forever, hence the direct
    // call.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    if (shuttingDown_)
        return;
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

// Waits for the last job's thread and joins it; without a joinable thread it returns at once. The
// timeout does not limit the wait, it only sets when the abort request is made.
void MainWindow::WaitForJobThread(int timeoutMs)
{
    if (!jobThread_.joinable())
        return;
    // The thread may be waiting for a call on this thread: keep handling them. After the
    // timeout the thread has been asked to stop and is still waited for, because it
    // works on this object.
    const auto start = std::chrono::steady_clock::now();
    while (!jobThreadDone_) {
        // Events must be handled here: a job blocked in RunOnUi could otherwise never finish, and
        // this loop would never end.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            store_.abortRequested = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    jobThread_.join();
}

// Sleeps in 10 ms slices so that shutdown is noticed quickly. The time is rounded up to whole
// slices: 25 becomes three slices, about 30 ms. Zero or less returns at once.
void MainWindow::SleepUnlessShuttingDown(int ms)
{
    for (int waited = 0; waited < ms && !shuttingDown_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Starts body on a new thread. The old thread has to be joined first, because assigning to a
// std::thread that is still joinable terminates the program. For the same reason body must not let
// an exception escape.
void MainWindow::StartJob(std::function<void()> body)
{
    WaitForJobThread(1000); // the previous job's thread may still finish its last steps
    // Both flags are set before the thread exists. Set later, jobThreadDone_ could overwrite the
    // true of a very short job, and WaitForJobThread would then wait without end.
    jobRunning_ = true;
    jobThreadDone_ = false;
    jobThread_ = std::thread([this, body = std::move(body)] {
        body();
        jobThreadDone_ = true;
    });
}

// The opening step of a job body, called on the job thread. It returns only after playback has
// stopped and the controls are locked, so the work that follows does not overlap with them.
void MainWindow::JobStarted()
{
    RunOnUi([this] {
        // A Qt timer has to be started on the thread it belongs to, so this goes through the
        // window's thread.
        jobTimer_.start(200);
        tickCount_ = 0;
        setAcceptDrops(false);
        jobRunning_ = true;
        progress_->show();
    });
    // Clears a stop request left from the previous job, which WaitForJobThread may have set.
    store_.abortRequested = false;
    RunOnUi([this] {
        if (engine_.IsPlaying()) {
            engine_.Stop(false);
            engine_.WaitIdle();
        }
        EnableControls(false, false);
        idle_ = false;
        UpdateMenus();
    });
}

// The closing step of a job body: it undoes on the window's thread what JobStarted set up and
// redraws the current subpicture.
void MainWindow::JobEnded()
{
    RunOnUi([this] {
        if (shuttingDown_)
            return;
        jobTimer_.stop();
        setAcceptDrops(true);
        EnableControls(true, false);
        progress_->hide();
        progress_->SetProgress(0, "", "");
        store_.scanState = kScanIdle;
        ShowSubpic(Position(), true, true);
        idle_ = true;
        store_.progress = 0;
        UpdateMenus();
    });
    // Cleared after the blocking call, so commands that test the flag are still refused while the
    // window is being restored.
    jobRunning_ = false;
}

// Reads the job's state and progress every 200 ms on the window's thread. An idle state leaves the
// progress window untouched.
void MainWindow::OnJobTimer()
{
    if (shuttingDown_)
        return;
    const int state = store_.scanState;
    const QString caption = Caption(state, textJobEngine_);
    if (state != kScanIdle) {
        if (state != kScanning)
            LogF(0, "%d%% done", store_.progress.load());
        progress_->SetProgress(store_.progress, caption, Q(StatusText()));
    }
    if (state == kScanning || state == kFastOpenPreparing) {
        // Every fifth tick, about once a second, the list is rebuilt so that newly found
        // subpictures appear while the job still runs. With fewer than two found so far the
        // character filter is reset as well.
        if (++tickCount_ % 5 == 0) {
            if (store_.Total() < 2)
                ClearCharFilterAndRebuild();
            else
                RebuildSelection(false);
        }
    }
}

// Enabling always includes the selection controls; disabling includes them only with
// withSelection. A job thus normally leaves them usable, StartTextJob locks them with (false,
// true), and the (true, false) of JobEnded unlocks them again.
void MainWindow::EnableControls(bool enable, bool withSelection)
{
    EnableEditCommands(enable);
    runOcr_->setEnabled(enable);
    playButton_->setEnabled(enable);
    loopButton_->setEnabled(enable);
    // Enabling is a permission, not a guarantee: the audio list also needs an entry, and the text
    // controls need recognised text.
    audioCombo_->setEnabled(enable && audioCombo_->count() > 0);
    eraseText_->setEnabled(enable && store_.textAvailable);
    findPrev_->setEnabled(enable && store_.textAvailable);
    findNext_->setEnabled(enable && store_.textAvailable);
    if (enable || withSelection) {
        for (QWidget *w : std::initializer_list<QWidget *>{streamCombo_,
                                                           streamPrev_,
                                                           streamNext_,
                                                           vcidCombo_,
                                                           vcidPrev_,
                                                           vcidNext_,
                                                           modifiedOnly_,
                                                           forcedOnly_,
                                                           charsEdit_})
            w->setEnabled(enable);
        charsCheck_->setEnabled(enable && store_.textAvailable);
    }
}

} // namespace qm::ui
