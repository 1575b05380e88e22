// The program's one long-lived window. It holds the workspace (the store with its source,
// the settings, the recent files) and observes the store's notifications to keep its
// controls current.
//
// Threads: everything here runs on the interface thread except the job bodies, which
// run on one std::thread at a time. The store's notifications arrive on that thread and
// are passed on as queued calls (the scan never waits for the interface); the job frame
// (JobStarted, JobEnded and the steps after a job) and the report hooks reach the widgets
// through blocking queued calls, so the job thread waits until the interface thread has
// done them (called on the interface thread, they run at once). Whoever waits for the
// job thread on the interface thread keeps handling those calls meanwhile. The preview
// engine's DecodeThread draws the current unit into its frames through PreviewOverlay
// and hands each finished frame over by a queued call; its run-end notifications are
// queued too. While playing, the overlay picks the unit on screen itself from a table
// this thread gives it and tells this thread which one it is, again by a queued call;
// the interface thread decodes and paints units under the overlay's lock.
#pragma once

#include "app/CommandLine.h"
#include "app/InfoText.h"
#include "app/Preferences.h"
#include "app/PreferencesFile.h"
#include "app/PreviewOverlay.h"
#include "app/Workspace.h"
#include "base/Paths.h"
#include "ocr/OcrDriver.h"
#include "preview/EngineParent.h"
#include "preview/PreviewEngine.h"
#include "spu/Render.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "ui/PictureLayout.h"
#include "ui/Prompts.h"
#include "ui/WidgetGeometry.h"
#include "vob/FastOpenCache.h"
#include "vob/SpuStore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QMainWindow>
#include <QTimer>

class QAbstractSpinBox;
class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTextEdit;
class QVBoxLayout;

namespace qm::ui {

class ApplyAllDialog;
class ColorPickDialog;
class ColourTile;
class MoveDialog;
class PictureArea;
class PreferencesDialog;
class ProgressDialog;
class ZoomWindow;
class GuiReportHooks;

class VideoSurface;

class MainWindow : public QMainWindow, public StoreObserver, public EngineParent
{
    Q_OBJECT
public:
    // argv0 names the settings file; the command line is opened once the window is up.
    explicit MainWindow(CommandLine commandLine = {}, const char *argv0 = nullptr);
    ~MainWindow() override;

    Workspace &workspace() { return workspace_; }
    SpuStore &store() { return store_; }
    const SpuStore &store() const { return store_; }

    // Tests replace the dialogs; null restores the real ones.
    void SetPrompts(Prompts *prompts);
    Prompts &prompts() { return *prompts_; }

    // Workspace (start-up, opening, discarding).
    bool CanDiscard();
    void ResetWorkspace();
    void StartScan();
    void OpenVobFilesCommand();
    void OpenFullDomainCommand();
    void OpenFullDomain(const QString &path);
    void OpenVobFiles(const QStringList &paths);
    // The drop handling, also for tests: the paths in the order dropped.
    void DropFiles(const QStringList &paths);
    void FastOpenFromMru(int entry);
    void RebuildMruMenu();
    const FastOpenCache &Mru() const { return workspace_.mru(); }
    void OpenSupCommand();
    // Loads a .sup file as the workspace (the part every way of opening one shares).
    bool OpenSup(const QString &path);
    void OpenIfoCommand();
    void OpenVobSubCommand();
    // Opens a VobSub (its .idx or its .sub) as the workspace and scans it; false when it
    // could not be opened (reported).
    bool OpenVobSub(const QString &path);

    // The jobs that write or reload (their confirmations first).
    void SaveAllCommand();
    // "Undo last save": the files as they were before their last save or re-timing,
    // then read again.
    void UndoLastSaveCommand();
    // The outcome of a save in the status bar.
    void ShowSaveReport(const SaveReport &report);
    void RevertAllCommand();
    void ReloadCurrentCommand();

    // Selection and navigation.
    void RebuildSelection(bool force);
    void ClearCharFilterAndRebuild();
    void ShowSubpic(int position, bool updateVideo, bool updateInfo);
    void MoveBy(int delta);
    void MoveHome();
    void MoveEnd();
    void GotoSubpic();
    // The window's key handler; true when the key was used.
    bool HandleKey(QKeyEvent *event);

    // Info panel.
    void SaveInfoAsText();
    void RefreshOcrPanel();

    // Character recognition and the text commands.
    void OcrCurrentCommand();
    void OcrSelectedCommand();
    void HideHearingImpairedCurrentCommand();
    void HideHearingImpairedSelectedCommand();
    // Steps through the selection to the next (+1) or previous (-1) unit whose text holds
    // the "Find string:" text; beeps when none does.
    void FindSubpic(int direction);
    // Erases the characters selected in the OCR panel (or the one before the caret) from
    // the bitmap and recognises the unit again.
    void EraseSelectedText();
    // Ctrl-E, Ctrl-H: the background cropped to the text, the bitmap made invisible.
    void CropBackgroundCommand();
    void HideSubpicCommand();
    // Ctrl-Shift-S: the unit as a PPM, with the OCR pre-pass drawn in.
    void SaveSubpicAsPpmCommand();
    // Ctrl-Shift-E: the unit as a BMP, the external tool run on it, the result imported.
    void EditWithExternalToolCommand();
    // The File menu's bitmap and .sup exports and the bitmap import.
    void SaveSubpicAsBitmapCommand();
    void SaveVideoFrameCommand();
    void ReplaceBitmapCommand();
    void SaveSelectionAsSupCommand();
    void SaveSelectionAsVobSubCommand();

    // The edit commands (MainWindowEdit.cpp). Ctrl-V: the last modification on the current
    // subpicture; Ctrl-A: the apply-to-all dialog preset from it, then as "Apply to all
    // selected": the dialog, and on "DO IT!" the apply-to-all job.
    void ApplyLastModificationCommand();
    void PresetApplyAllCommand();
    void ApplyToAllCommand();
    // "Re-time this subpic" (single) and "Re-time selected subpics".
    void RetimeCommand(bool single);
    // "Save as .srt": the recognised text of the selection.
    void SaveSrtCommand();
    ApplyAllDialog *applyAllDialog() const { return applyAllDialog_; }
    MoveDialog *moveDialog() const { return moveDialog_; }
    ColorPickDialog *colorPickDialog() const { return colorPick_; }

    // Jobs.
    bool JobRunning() const { return jobRunning_; }
    bool Idle() const { return idle_; }
    void EnableControls(bool enable, bool withSelection);

    // Picture.
    void RenderPicture();
    void ApplyDisplayMode(int item);
    const PictureLayout &Layout() const { return layout_; }
    const TypeColours &TileColours() const { return tileColours_; }
    const Clut *ChooseClut();
    int ZoomMode() const { return zoomMode_; }
    int HighlightedButton() const { return highlightButton_; }
    int HighlightState() const { return highlightState_; }

    // The video frame behind the subpicture.
    void ApplyShowVideo();
    bool VideoShown() const { return videoVisible_ && !videoFrame_.isNull(); }
    const QImage &VideoFrame() const { return videoFrame_; }
    int32_t FramePosition() const { return framePosition_; }
    PreviewEngine &engine() { return engine_; }
    // The engine's notifications: queued to the interface thread.
    void PostEngineMessage(int code) override;

    // Playback (MainWindowPlayback.cpp). The first "P" button and Space start or stop
    // playback; the second "P" button loops over the current subpicture, from 300 sectors
    // before its VOBU to its end, until stopped. While playing, the subpicture on screen
    // becomes the current one.
    void PlayCommand();
    void LoopCommand();
    // The slider, "<", ">" and the arrow keys keep the position; the play buttons go back
    // to the looped subpicture.
    void StopPlayback(bool keepPosition);
    // Ctrl-M: the audio stream id one up (or down).
    void StepAudio(int delta);
    bool PlaybackActive() const { return playActive_; }
    int LoopRounds() const { return loopRounds_; }
    int32_t LoopStartSector() const { return loopStart_; }

    // Help.
    void ShowManual();
    void ShowGuide(const QString &name);
    void ShowAbout();
    void OpenPreferences();

    SpuRecord *CurrentRecord() const { return current_; }
    int Position() const;
    int Count() const { return int(store_.selected.size()); }
    Preferences &prefs() { return prefs_; }
    PreferencesDialog *preferencesDialog() const { return prefsDialog_; }
    ProgressDialog *progressDialog() const { return progress_; }
    ZoomWindow *zoomWindow() const { return zoom_; }
    const InfoText &LastInfo() const { return lastInfo_; }
    const EditSettings &editSettings() const { return workspace_.settings().edit; }
    QList<QAction *> MruActions() const { return mruActions_; }
    bool Dragging() const { return dragging_; }

protected:
    // Store notifications: called on the scan thread.
    void RunReset(const std::function<void()> &resetStore) override;
    void OnSpuFound(int stream, int indexInStream) override;
    void OnStreamFound(int stream) override;
    void OnVcidFound(uint32_t vcid) override;
    void OnVideoFormat() override;
    void OnFilesOpened(const VobFileSet &files) override;

    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class GuiReportHooks;
    friend class VideoSurface;

    // The workspace reset: the engine and the widgets let go of the records, the store
    // drops them (resetStore), the lists are emptied. On the interface thread.
    void ResetWorkspaceWith(const std::function<void()> &resetStore);
    void BuildMenus();
    void BuildControls();
    void BuildOcrControls(QGroupBox *group);
    void BuildOcrMenu();
    void BuildEditMenu(QMenu *edit);
    void BuildEditControls(QVBoxLayout *column, QWidget *parent);
    // The edit controls at a workspace reset (with the last modification and the
    // apply-to-all boxes), and in line with the current subpicture (ShowSubpic).
    void ResetEditControls();
    void SyncEditControls();
    void EnableEditCommands(bool enable);
    bool CanEdit() const;
    void Record(ModificationKind kind, int value, int choice = 0);
    void SetVerticalOffset(int v);
    void SetHorizontalOffset(int v);
    // presetItem: the border preset item to show (0 for a value of its own).
    void SetBorder(int lines, int presetItem);
    void SetContrastValue(int value);
    void SetStartChoice(int item);
    void SetDurationMs(int ms);
    void RemoveStopCommand();
    void FadeCommand(bool add);
    // The question for a unit without a timed stop when its duration is touched.
    void OfferStop();
    void ChooseSequence(int item);
    // A colour tile with the IFO's CLUT: the CLUT dialog for pixel type `type`.
    void PickClutIndex(int type);
    void PreviewRetimeTarget(double seconds);
    bool EditEventFilter(QObject *watched, QEvent *event);
    // The title, with an asterisk while there are unsaved changes.
    void SetTitle(const QString &title);
    void UpdateTitle();
    // Starts the OCR or the hearing-impaired job over the selection.
    void StartTextJob(bool hearingImpaired);
    void ApplyEnginePreferences();
    void OpenCommandLine();
    void ShowProgressAndScan();
    void UpdateMenus();
    void RecomputeLayout();
    void RebuildStreamCombo(const VcidInfo &info);
    void AdaptDisplayMode();
    void UpdateTiles();
    void OnClutChosen(int item);
    void OnZoomChosen(int item);
    void PickTileColour(int type);
    void SetRenderOnly(int bits);
    void WriteHelpFile(const QString &resource, const QString &fileName);
    int HighestStream() const;
    void SetStreamChoice(int item);
    void SetVcidChoice(int item);
    void OpenFilesInEngine();
    void UpdateFrameSlider(const SpuRecord &spu);
    void ShowVideoFrame();
    void SeekEngine(int32_t sector);
    void OnVideoFrame(const QImage &frame, const QPoint &at);
    void SyncDisplayState();
    void Notify(std::function<void()> fn);
    void RebuildSupStreamCombo();
    void ReplaceBitmap(const QString &path);
    void BuildPlaybackControls(QWidget *parent, QBoxLayout *row);
    // True when the message started the next round of a loop.
    bool OnPlaybackMessage(int code);
    void StartLoop(bool again);
    void RebuildAudioCombo(const VcidInfo &info);
    void SelectPlaybackAudio();
    void PreparePlaybackSelection();
    void RefreshFollowTable();
    void OnFollowed(SpuRecord *record, int position);
    void SetPlaybackButtons(bool playing, bool looping);
    // There is MPEG-2 video to play and no job runs.
    bool CanPlay() const;
    // Starts the engine's PlayRun; false (and the buttons back) when it refused.
    bool StartEnginePlay();
    void OnPicturePress(QMouseEvent *event);
    void OnPictureMove(QMouseEvent *event);
    void OnPictureRelease(QMouseEvent *event);
    bool InDisplay(const QPoint &at) const;
    QString SubpicFileName() const;

    // The job frame. StartJob runs on the interface thread; the rest on the job thread.
    void StartJob(std::function<void()> body);
    void JobStarted();
    void JobEnded();
    void OnJobTimer();
    void RunOnUi(const std::function<void()> &fn);
    // Waits until the job thread has ended, handling the calls it makes meanwhile.
    void WaitForJobThread(int timeoutMs);
    void SleepUnlessShuttingDown(int ms);

    // The workspace first: the members after it (the engine, the overlay) point into it.
    Workspace workspace_{ConfigDir()};
    SpuStore &store_ = workspace_.store();

    // Dialogs and preferences.
    Prompts defaultPrompts_;
    Prompts *prompts_ = &defaultPrompts_;
    std::unique_ptr<GuiReportHooks> hooks_;
    Preferences prefs_;
    std::unique_ptr<PreferencesFile> prefsFile_;
    WidgetGeometry mainGeometry_{this};
    std::unique_ptr<WidgetGeometry> progressGeometry_, zoomGeometry_;
    CommandLine commandLine_;
    QString ifoDir_;
    std::filesystem::path logPath_;

    // Widgets.
    PictureArea *picture_ = nullptr;
    ProgressDialog *progress_ = nullptr;
    ZoomWindow *zoom_ = nullptr;
    PreferencesDialog *prefsDialog_ = nullptr;
    QComboBox *streamCombo_ = nullptr, *vcidCombo_ = nullptr;
    QPushButton *streamPrev_ = nullptr, *streamNext_ = nullptr;
    QPushButton *vcidPrev_ = nullptr, *vcidNext_ = nullptr;
    QCheckBox *modifiedOnly_ = nullptr, *forcedOnly_ = nullptr, *transparentOnly_ = nullptr;
    QCheckBox *charsCheck_ = nullptr;
    QLineEdit *charsEdit_ = nullptr, *countField_ = nullptr, *gotoEdit_ = nullptr;
    QSlider *slider_ = nullptr;
    QPushButton *prev_ = nullptr, *next_ = nullptr;
    QComboBox *displayMode_ = nullptr, *zoomCombo_ = nullptr, *clutCombo_ = nullptr;
    QCheckBox *ignoreTransparency_ = nullptr;
    ColourTile *tiles_[4] = {};
    QLabel *letters_[4] = {};
    QCheckBox *showVideo_ = nullptr, *showFrame_ = nullptr;
    QSlider *frameSlider_ = nullptr;
    QTextEdit *infoPanel_ = nullptr, *ocrPanel_ = nullptr;
    QPushButton *runOcr_ = nullptr, *findPrev_ = nullptr, *findNext_ = nullptr;
    QPushButton *eraseText_ = nullptr;
    QLineEdit *findEdit_ = nullptr;
    QCheckBox *showOriginal_ = nullptr;
    QAction *ocrCurrent_ = nullptr, *ocrSelected_ = nullptr;
    QAction *hiCurrent_ = nullptr, *hiSelected_ = nullptr;
    QMenu *fileMenu_ = nullptr;
    QAction *openVob_ = nullptr, *openDomain_ = nullptr, *preferencesAction_ = nullptr;
    QAction *openSup_ = nullptr, *openIfo_ = nullptr, *saveAll_ = nullptr;
    QAction *undoSave_ = nullptr;
    QAction *reloadOne_ = nullptr, *reloadAll_ = nullptr;
    QAction *saveSup_ = nullptr;
    QAction *openVobSub_ = nullptr, *saveVobSub_ = nullptr;
    QList<QAction *> bitmapActions_; // need a current subpicture
    QAction *mruSeparator_ = nullptr, *exitAction_ = nullptr;
    QAction *applyLastAll_ = nullptr, *applyLast_ = nullptr;
    QPushButton *saveSrt_ = nullptr;

    // The edit controls and their dialogs.
    QSlider *verticalSlider_ = nullptr, *horizontalSlider_ = nullptr, *borderSlider_ = nullptr;
    QSlider *transparencySlider_ = nullptr, *durationSlider_ = nullptr;
    QLineEdit *verticalField_ = nullptr, *horizontalField_ = nullptr, *borderField_ = nullptr;
    QLineEdit *contrastField_ = nullptr, *durationField_ = nullptr;
    QComboBox *borderPreset_ = nullptr, *pixelCombo_ = nullptr, *dcsqtCombo_ = nullptr;
    QComboBox *startCombo_ = nullptr;
    QCheckBox *flush_ = nullptr;
    QAbstractSpinBox *verticalSpin_ = nullptr, *horizontalSpin_ = nullptr;
    QAbstractSpinBox *borderSpin_ = nullptr, *dcsqtSpin_ = nullptr;
    QPushButton *cropButton_ = nullptr, *hideButton_ = nullptr, *infiniteButton_ = nullptr;
    QPushButton *addFade_ = nullptr, *delFade_ = nullptr;
    QPushButton *retimeOne_ = nullptr, *retimeSelected_ = nullptr, *applyAll_ = nullptr;
    QPushButton *revertOne_ = nullptr, *revertAll_ = nullptr, *saveAllButton_ = nullptr;
    ApplyAllDialog *applyAllDialog_ = nullptr;
    MoveDialog *moveDialog_ = nullptr;
    ColorPickDialog *colorPick_ = nullptr;
    std::unique_ptr<WidgetGeometry> applyAllGeometry_;
    // "There is NO undo..." is asked once per run and button.
    bool askedRetimeOne_ = false, askedRetimeSelected_ = false;
    bool editEnabled_ = true; // no job holds the units (EnableControls)
    QString baseTitle_;
    QList<QAction *> mruActions_;

    // Workspace, selection and picture state (interface thread).
    std::atomic<bool> jobRunning_{false};
    std::atomic<bool> idle_{true};
    std::atomic<bool> shuttingDown_{false};
    std::atomic<bool> jobThreadDone_{true};
    std::thread jobThread_;
    QTimer jobTimer_;
    int tickCount_ = 0;
    SpuRecord *current_ = nullptr;
    int lastShown_ = -1;
    int streamChoice_ = 0;
    int highlightButton_ = 0;
    int highlightState_ = 0;
    int zoomMode_ = 0;
    int renderFlags_ = 0;
    int videoMode_ = kVideoNormal;
    bool warned43_ = false;
    PictureLayout layout_;
    TypeColours tileColours_{};
    PaintTables tables_, zoomTables_;
    InfoText lastInfo_;
    QSize lastZoomSize_;

    // The preview. The overlay draws the current unit into the engine's frames on its
    // DecodeThread; the surface hands each finished frame to this thread by a queued call.
    // Thread-safe: the interface and a job may recognise at once (the second waits).
    OcrDriver ocr_;
    // The engine of the running (or last) OCR or hearing-impaired job, for its caption.
    OcrEngineKind textJobEngine_ = kDefaultOcrEngine;

    PreviewOverlay overlay_;
    std::unique_ptr<VideoSurface> surface_;
    PreviewEngine engine_;
    bool showVideo = false;     // "Show Video Frame" applied
    bool videoVisible_ = false; // the engine's picture is the one shown
    QImage videoFrame_;
    QPoint videoPos_;
    int32_t framePosition_ = -1; // sector of the frame asked for last; -1 none
    int32_t pendingSeek_ = -1;   // asked for while the engine was busy

    // Playback.
    QPushButton *playButton_ = nullptr, *loopButton_ = nullptr;
    QComboBox *audioCombo_ = nullptr;
    uint32_t audioEntry_ = 0xFFFFFFFF; // the VCID whose audio streams the box lists
    bool playActive_ = false;          // started here and not stopped
    bool sawPlaybackStopped_ = false;  // the run ending now was a PlayRun
    // The PlayRuns started here and those whose end was heard of; the runs up to
    // discardUpTo_ were stopped here, and their late messages change nothing.
    int playRuns_ = 0, playRunsEnded_ = 0, discardUpTo_ = 0;
    bool discarding_ = false;
    int loopSubpic_ = -1; // position of the looped subpicture, -1 none
    int loopRounds_ = 0;
    int32_t loopStart_ = -1;

    // Dragging the subpicture with the mouse.
    bool dragging_ = false;
    QPoint dragStart_;
    int dragVertical_ = 0, dragHorizontal_ = 0;
};

} // namespace qm::ui
