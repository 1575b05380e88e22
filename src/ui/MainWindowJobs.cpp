// The main window's job frame: one job thread at a time, the 200 ms timer, the progress
// window, and the jobs that scan, fast-open, save and revert.
#include "MainWindow.h"
#include "PictureWidgets.h"
#include "PreferencesDialog.h"
#include "ProgressDialog.h"
#include "app/Paths.h"
#include "app/ReportHooks.h"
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

namespace {

QString Caption(int state)
{
    switch (state) {
    case 1:
        return "Scanning VOB file(s)";
    case 2:
        return "Done...";
    case 3:
        return "Aborted";
    case 4:
        return "Applying modifications";
    case 5:
        return "Reverting";
    case 6:
        return "Saving modifications";
    case 7:
        return "Re-timing";
    case 8:
        return "Updating trick-play pointers";
    case 9:
        return "Running OCR... (GOCR, the open-source OCR library by Joerg Schulenburg)";
    case 10:
        return "Loading file(s) from MRU";
    case 12:
        return "Erasing Hearing-Impaired text";
    default:
        return "";
    }
}

} // namespace

void MainWindow::SaveAllCommand()
{
    if (jobRunning_ || !writable
        || !prompts_->OkCancel(this,
                               "This will save all your changes to file. No undo...\nProceed?"))
        return;
    if (supSource) {
        // In place, on this thread, without a job; the CLUTs into the IFO read for it.
        SaveSup(std::string());
        if (!supIfoPath.empty())
            SaveCluts();
    } else {
        // The changed CLUTs go into the IFO and its .BUP here, the units in the job.
        SaveCluts();
        StartJob([this] {
            JobStarted();
            scanState = kSaving;
            SetStatusText("Saving changes");
            RunOnUi([this] { progress_->SetProgress(0, "Saving changes", "Saving changes"); });
            SaveAll(); // reopens the files when it is done
            JobEnded();
            if (shuttingDown_)
                return;
            RunOnUi([this] {
                if (shuttingDown_ || !scannedFromVobs)
                    return;
                mru_->SaveCacheForSet(*this);
                RebuildMruMenu();
            });
        });
    }
    modifiedOnly_->setChecked(false);
    RebuildSelection(true);
}

void MainWindow::RevertAllCommand()
{
    if (jobRunning_ || !reloadAllowed
        || !prompts_->OkCancel(this, "This will undo all your changes... Proceed?"))
        return;
    const std::vector<SpuRecord *> units = selected;
    StartJob([this, units] {
        JobStarted();
        scanState = 5; // "Reverting"
        SetStatusText("Reverting changes");
        RunOnUi([this] { progress_->SetProgress(0, "Reverting changes", "Reverting changes"); });
        // Run to the end: a half-reverted selection would be worse than waiting.
        for (size_t i = 0; i < units.size(); ++i) {
            units[i]->Reload();
            progress = int(i * 100 / units.size());
        }
        RunOnUi([this] {
            if (!shuttingDown_)
                RebuildSelection(false);
        });
        JobEnded();
    });
    modifiedOnly_->setChecked(false);
}

void MainWindow::FastOpenFromMru(int entry)
{
    if (entry < 0 || entry >= mru_->Count() || jobRunning_ || !CanDiscard())
        return;
    if (entry > 0)
        mru_->MoveToFront(entry);
    RebuildMruMenu();
    const std::filesystem::path cache = mru_->EntryPath(0);
    abortRequested = false;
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
        FastOpen(*this, cache);
        JobEnded();
        if (shuttingDown_)
            return;
        RunOnUi([this] {
            if (shuttingDown_)
                return;
            setWindowTitle(QString("%1 ... -- %2 Subpics found")
                               .arg(files.count() ? Q(files.file(0).path) : QString())
                               .arg(Total()));
            ClearCharFilterAndRebuild();
            EnableControls(true, false);
        });
    });
}

void MainWindow::StartScan()
{
    if (jobRunning_) {
        abortRequested = true;
        return;
    }
    abortRequested = false;
    OpenLogFile(logPath_);
    // A set that was scanned before can be loaded from its cache instead.
    const int cached = mru_->FindCache(*this, false);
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
        Scan({});
        SleepUnlessShuttingDown(1000); // "Done..." or "Aborted" stays visible
        JobEnded();
        if (shuttingDown_)
            return;
        RunOnUi([this] {
            if (shuttingDown_)
                return;
            if (scannedFromVobs)
                mru_->SaveCacheForSet(*this);
            RebuildMruMenu();
            UpdateMenus();
            setWindowTitle(QString("%1 ... -- %2 Subpics found")
                               .arg(files.count() ? Q(files.file(0).path) : QString())
                               .arg(Total()));
            ClearCharFilterAndRebuild();
            raise();
        });
    });
}

void MainWindow::RunOnUi(const std::function<void()> &fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    if (shuttingDown_)
        return;
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void MainWindow::WaitForJobThread(int timeoutMs)
{
    if (!jobThread_.joinable())
        return;
    // The thread may be waiting for a call on this thread: keep handling them. After the
    // timeout the thread has been asked to stop and is still waited for, because it
    // works on this object.
    const auto start = std::chrono::steady_clock::now();
    while (!jobThreadDone_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            abortRequested = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    jobThread_.join();
}

void MainWindow::SleepUnlessShuttingDown(int ms)
{
    for (int waited = 0; waited < ms && !shuttingDown_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void MainWindow::StartJob(std::function<void()> body)
{
    WaitForJobThread(1000); // the previous job's thread may still finish its last steps
    jobRunning_ = true;
    jobThreadDone_ = false;
    jobThread_ = std::thread([this, body = std::move(body)] {
        body();
        jobThreadDone_ = true;
    });
}

void MainWindow::JobStarted()
{
    RunOnUi([this] {
        jobTimer_.start(200);
        tickCount_ = 0;
        setAcceptDrops(false);
        jobRunning_ = true;
        progress_->show();
    });
    abortRequested = false;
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
        scanState = kScanIdle;
        ShowSubpic(Position(), true, true);
        idle_ = true;
        progress = 0;
        UpdateMenus();
    });
    jobRunning_ = false;
}

void MainWindow::OnJobTimer()
{
    if (shuttingDown_)
        return;
    const int state = scanState;
    const QString caption = Caption(state);
    if (state != kScanIdle) {
        if (state != kScanning)
            LogF(0, "%d%% done", progress.load());
        progress_->SetProgress(progress, caption, Q(StatusText()));
    }
    if (state == kScanning || state == kFastOpenPreparing) {
        if (++tickCount_ % 5 == 0) {
            if (Total() < 2)
                ClearCharFilterAndRebuild();
            else
                RebuildSelection(false);
        }
    }
}

void MainWindow::EnableControls(bool enable, bool withSelection)
{
    runOcr_->setEnabled(enable);
    eraseText_->setEnabled(enable && textAvailable);
    findPrev_->setEnabled(enable && textAvailable);
    findNext_->setEnabled(enable && textAvailable);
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
        charsCheck_->setEnabled(enable && textAvailable);
    }
}

} // namespace qm::ui
