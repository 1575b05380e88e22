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
// queued too.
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

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTextEdit;

namespace qm::ui {

class ColourTile;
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

    // The jobs that write or reload (their confirmations first).
    void SaveAllCommand();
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
    QAction *reloadOne_ = nullptr, *reloadAll_ = nullptr;
    QAction *saveSup_ = nullptr;
    QList<QAction *> bitmapActions_; // need a current subpicture
    QAction *mruSeparator_ = nullptr, *exitAction_ = nullptr;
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

    // Dragging the subpicture with the mouse.
    bool dragging_ = false;
    QPoint dragStart_;
    int dragVertical_ = 0, dragHorizontal_ = 0;
};

} // namespace qm::ui
