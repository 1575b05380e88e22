// The main window: start-up, workspace, selection and navigation, the job frame, the
// info panels and the picture area.
#include "MainWindow.h"

#include "ApplyAllDialog.h"
#include "GuiReportHooks.h"
#include "PictureWidgets.h"
#include "PreferencesDialog.h"
#include "ProgressDialog.h"
#include "base/Paths.h"
#include "base/ReportHooks.h"
#include "spu/BitmapFile.h"
#include "spu/DisplayState.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "subfiles/SupFile.h"
#include "subfiles/VobSubFile.h"
#include "ui/AppIcon.h"
#include "ui/UiText.h"

#include <chrono>
#include <cstdio>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace qm::ui {

namespace {

constexpr const char *kVersionText = QM_VERSION_TEXT;

// A letter beside the colour tiles: held down, only its pixel type is shown.
class PixelLetter : public QLabel
{
public:
    using QLabel::QLabel;
    // Gets true when the left button goes down on the letter and false when it comes up.
    // BuildControls turns this into a mask for SetRenderOnly. An empty function is allowed: both
    // handlers test it first.
    std::function<void(bool)> onHold;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // The event is left accepted and the base class is not called, so Qt keeps sending the
        // mouse to this label until the button is released. The release therefore arrives here
        // even when the pointer has left the letter, and the view does not stay on one pixel type.
        if (event->button() == Qt::LeftButton && onHold)
            onHold(true);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && onHold)
            onHold(false);
    }
};

QPushButton *SmallButton(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedWidth(26);
    // With autoDefault off and no focus policy, a click leaves the keyboard focus where it was,
    // and Enter does not press the button.
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// A path given to be opened that is not there is said so, as the command line does.
bool ExistsOrSay(const std::string &path)
{
    // Reports the missing file itself, so a caller only has to stop on false. OpenVobFiles runs it
    // over its paths before the reset, which keeps the open workspace when one of them is missing.
    if (FileExists(path))
        return true;
    AlertF(0, "Error opening %s: no such file", path.c_str());
    return false;
}

// A .sup file that is there but cannot be opened for reading and writing.
bool SupOpened(int result, const std::string &path)
{
    // Takes the result of workspace_.OpenSup, where 0 means success. Callers put it behind
    // ExistsOrSay in one || condition, so a missing file gives the "no such file" message alone
    // and OpenSup is not called for it.
    if (result == 0)
        return true;
    AlertF(0, "Error opening %s\nIs the file readable and writable?", path.c_str());
    return false;
}

} // namespace

// Where the engine presents: each finished frame is copied and handed to the interface
// thread by a queued call; nothing here waits for that thread.
class VideoSurface : public EngineWindow
{
public:
    explicit VideoSurface(MainWindow &window)
        : window_(window)
    {}
    void Place(int left, int top, int, int) override
    {
        // Only the position is kept, since the size arrives with each frame in Show. The two
        // values are atomic because placing and showing may happen on different threads.
        left_ = left;
        top_ = top;
    }
    void Show(const uint8_t *pixels, int width, int height) override
    {
        // A null buffer or an empty size is dropped here; the image built below would have no
        // valid pixels to read.
        if (!pixels || width <= 0 || height <= 0)
            return;
        // The rows are tightly packed, 3 bytes a pixel: a frame 720 wide has rows of 2160 bytes.
        // QImage only wraps the engine's buffer; mirrored() turns the rows upside down and yields
        // an image with pixels of its own. That copy is what lets the queued call run after the
        // engine has reused its buffer.
        QImage frame = QImage(pixels, width, height, width * 3, QImage::Format_BGR888).mirrored();
        const QPoint at(left_, top_);
        MainWindow *window = &window_;
        // The window is the context object of the call, so Qt discards calls still queued when the
        // window is destroyed. The frame and its position are captured by value, because this
        // function has returned by the time they are used.
        QMetaObject::invokeMethod(
            window, [window, frame, at] { window->OnVideoFrame(frame, at); }, Qt::QueuedConnection);
    }

private:
    MainWindow &window_;
    std::atomic<int> left_{0}, top_{0};
};

namespace {

// The hooks of every window alive, the newest installed. The program has one window; a
// second one (tests) hands the hooks back to the first when it goes.
std::vector<ReportHooks *> &WindowHooks()
{
    // The order is that of construction, so back() is the newest window's hooks. The destructor
    // relies on this when it chooses which ones to install next.
    static std::vector<ReportHooks *> hooks;
    return hooks;
}

} // namespace

// The order of the steps matters. The controls must exist before the reset, which clears them. The
// preferences must be bound before ApplyEnginePreferences reads them, and the layout must be
// computed before the engine is created with its scale and offset.
MainWindow::MainWindow(CommandLine commandLine, const char *argv0)
    : commandLine_(std::move(commandLine))
{
    setObjectName("mainWindow");
    // The observer has to be set before the first ResetWorkspace: store_.Reset() comes back
    // through RunReset, and that is what clears the controls along with the records.
    store_.SetObserver(this);
    // An edit and the preview's painting of the same unit while it plays take turns.
    workspace_.SetUnitLock(&overlay_.Mutex());
    hooks_ = std::make_unique<GuiReportHooks>(*this);
    WindowHooks().push_back(hooks_.get());
    // Installed early, so that alerts raised during the rest of the start-up already become
    // message boxes.
    InstallReportHooks(hooks_.get());
    prefsFile_ = std::make_unique<PreferencesFile>(ProgramBaseName(argv0), ConfigDir());

    // 1. Icon, menus, drops, tooltips.
    setWindowIcon(AppIcon());
    BuildMenus();
    BuildControls();
    setAcceptDrops(true);

    // 2. The window can shrink to what its layout needs (the picture keeps its aspect and
    // shrinks, the control column scrolls), so that it fits small screens and large
    // scale factors. Without a saved position it starts larger, for the picture's sake.
    setMinimumSize(minimumSizeHint());
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // At most 85 % of the free screen is used. With 1920x1040 free the limit is 1632x884, so a
        // smaller window grows to 1200x860; with 1366x728 free it is about 1161x619.
        // expandedTo(minimumSize()) comes last, so the minimum wins even on a screen too small for
        // it.
        const QSize room = screen->availableGeometry().size() * 0.85;
        resize(size().expandedTo(QSize(1200, 860)).boundedTo(room).expandedTo(minimumSize()));
    }

    // 3. Position and size (unless NoSize).
    BindMainWindowPos(*prefsFile_, prefs_, &mainGeometry_);

    // 4. The progress window.
    progress_ = new ProgressDialog(this);
    progress_->hide();
    // This only raises a flag in the store and does not wait for the job to stop.
    progress_->onAbort = [this] { store_.abortRequested = true; };
    progress_->onKey = [this](QKeyEvent *e) { return HandleKey(e); };
    progressGeometry_ = std::make_unique<WidgetGeometry>(progress_);
    BindScanWindowPos(*prefsFile_, progressGeometry_.get());

    // 5. Directories, border presets, the general settings; the recent files.
    BindGeneralPreferences(*prefsFile_, prefs_);
    // Needs the menus from BuildMenus: the entries are inserted before exitAction_, and
    // UpdateMenus at its end touches the other actions.
    RebuildMruMenu();

    // 6. The auxiliary windows.
    prefsDialog_ = new PreferencesDialog(
        prefs_, [this]() -> Prompts & { return *prompts_; }, this);
    prefsDialog_->onApplied = [this] { ApplyEnginePreferences(); };
    // ApplyEnginePreferences stores the colours but does not draw, so a new background shows only
    // after the explicit RenderPicture.
    prefsDialog_->onBackgroundChanged = [this] {
        ApplyEnginePreferences();
        RenderPicture();
    };
    zoom_ = new ZoomWindow(this);
    zoom_->hide();
    zoomGeometry_ = std::make_unique<WidgetGeometry>(zoom_);
    applyAllGeometry_ = std::make_unique<WidgetGeometry>(applyAllDialog_);
    BindAuxWindowPos(*prefsFile_, applyAllGeometry_.get(), zoomGeometry_.get());

    // 7. The settings the engine parts use.
    BindEnginePreferences(*prefsFile_, prefs_);
    ApplyEnginePreferences();

    // 8. Layout and an empty workspace.
    RecomputeLayout();
    // This runs before engine_.Create, so Stop, WaitIdle and overlay_.Clear are called here on an
    // engine that has not been created yet. They must go on accepting that.
    ResetWorkspace();

    // 9. The preview engine inside the picture area, with the hooks that draw the current
    // unit and its border lines into its frames.
    surface_ = std::make_unique<VideoSurface>(*this);
    engine_.SetMaxScale(4.0f);
    engine_.Create(this,
                   surface_.get(),
                   float(layout_.hScale),
                   float(layout_.vScale),
                   layout_.left,
                   layout_.top);
    overlay_.Install(engine_);

    // 10. Nothing is open yet; the log file is created when a scan starts.
    // (The edit controls that need a workspace arrive with the edit commands; the
    // selection and picture controls act on an empty selection.)
    logPath_ = LogFilePath();
    showVideo_->setChecked(false);
    clutCombo_->setCurrentIndex(0);

    connect(&jobTimer_, &QTimer::timeout, this, [this] { OnJobTimer(); });
    // The filter sees the events of the whole application, not just of this window. The destructor
    // takes it out again before it starts pulling the parts down.
    qApp->installEventFilter(this);

    // 11. The command line, once the event loop runs.
    if (!commandLine_.paths.empty())
        QTimer::singleShot(0, this, [this] { OpenCommandLine(); });
}

// Tears down in dependency order: first no new work (timer, flags, event filter), then the engine
// and the job are waited for, then the observer, the engine and the report hooks go. Moving a
// release above the waits would let a running thread use something already gone.
MainWindow::~MainWindow()
{
    jobTimer_.stop();
    // Raised before the waits. From here on alerts are dropped, questions are answered with no,
    // queued notifications do nothing and a store reset from a job runs on the job's own thread.
    // Otherwise the job could wait for this thread while this thread waits for the job.
    shuttingDown_ = true;
    store_.abortRequested = true;
    qApp->removeEventFilter(this);
    // The engine's hooks stop pointing at records before a job may still free them.
    overlay_.Clear();
    engine_.Stop(false);
    engine_.WaitIdle();
    // Comes before the observer and the hooks are taken away, because a job still running may
    // notify the window or report through them.
    WaitForJobThread(1000);
    store_.SetObserver(nullptr);
    engine_.Destroy();
    overlay_.Clear();
    auto &all = WindowHooks();
    // Takes out this window's hooks wherever they stand in the list, then installs the newest that
    // remain. With windows A and B, closing B brings back A's hooks, and closing A first leaves
    // B's in place. With none left the hooks become null.
    all.erase(std::remove(all.begin(), all.end(), hooks_.get()), all.end());
    InstallReportHooks(all.empty() ? nullptr : all.back());
    CloseLogFile();
}

void MainWindow::SetPrompts(Prompts *prompts)
{
    // Null goes back to the window's own prompts. The preferences dialog asks for the prompts
    // through a function instead of keeping a pointer, so a change made here reaches it too. The
    // window does not take ownership.
    prompts_ = prompts ? prompts : &defaultPrompts_;
}

// ---------------------------------------------------------------------------------------
// Construction of the menus and controls.

void MainWindow::BuildMenus()
{
    fileMenu_ = menuBar()->addMenu("&File");
    openVob_ = fileMenu_->addAction("Open VOB file(s)", this, [this] { OpenVobFilesCommand(); });
    openVob_->setObjectName("openVobAction");
    openDomain_
        = fileMenu_->addAction("Open full domain", this, [this] { OpenFullDomainCommand(); });
    openDomain_->setObjectName("openDomainAction");
    openSup_
        = fileMenu_->addAction("Open .SUP file \t(Ctrl-U)", this, [this] { OpenSupCommand(); });
    openSup_->setObjectName("openSupAction");
    openSup_->setShortcut(QKeySequence("Ctrl+U"));
    openVobSub_ = fileMenu_->addAction("Open VobSub (.idx/.sub) file", this, [this] {
        OpenVobSubCommand();
    });
    openVobSub_->setObjectName("openVobSubAction");
    openIfo_ = fileMenu_->addAction("Open IFO \t(Ctrl-J)", this, [this] { OpenIfoCommand(); });
    openIfo_->setObjectName("openIfoAction");
    openIfo_->setShortcut(QKeySequence("Ctrl+J"));
    fileMenu_->addSeparator();
    saveAll_ = fileMenu_->addAction("Save all modifications \t(Ctrl-S)", this, [this] {
        SaveAllCommand();
    });
    saveAll_->setObjectName("saveAllAction");
    saveAll_->setShortcut(QKeySequence("Ctrl+S"));
    undoSave_ = fileMenu_->addAction("Undo last save", this, [this] { UndoLastSaveCommand(); });
    undoSave_->setObjectName("undoSaveAction");
    saveSup_ = fileMenu_->addAction("Save selected subpics as .SUP file", this, [this] {
        SaveSelectionAsSupCommand();
    });
    saveSup_->setObjectName("saveSupAction");
    saveVobSub_ = fileMenu_->addAction("Save selected subpics as VobSub…", this, [this] {
        SaveSelectionAsVobSubCommand();
    });
    saveVobSub_->setObjectName("saveVobSubAction");
    fileMenu_->addSeparator();
    // The actions gathered in bitmapActions_ work on the current subpicture; UpdateMenus enables
    // them only when idle and with a current unit. An action that needs a unit belongs in this
    // list.
    bitmapActions_ << fileMenu_->addAction("Save current subpic as a bitmap", this, [this] {
        SaveSubpicAsBitmapCommand();
    });
    bitmapActions_ << fileMenu_->addAction("Save current video frame as .BMP", this, [this] {
        SaveVideoFrameCommand();
    });
    bitmapActions_ << fileMenu_->addAction("Replace current subpic with .BMP file", this, [this] {
        ReplaceBitmapCommand();
    });
    // The shortcut is the window's key (Ctrl-Shift-E), not the item's.
    bitmapActions_ << fileMenu_->addAction("Edit subpic bitmap with external tool\t(Ctrl-Shift-E)",
                                           this,
                                           [this] { EditWithExternalToolCommand(); });
    fileMenu_->addSeparator();
    preferencesAction_ = fileMenu_->addAction("Preferences", this, [this] { OpenPreferences(); });
    preferencesAction_->setObjectName("preferencesAction");
    mruSeparator_ = fileMenu_->addSeparator();
    // RebuildMruMenu inserts the recent files in front of this action, so they appear between the
    // separator above and Exit.
    exitAction_ = fileMenu_->addAction("Exit", this, [this] { close(); });

    QMenu *edit = menuBar()->addMenu("&Edit");
    BuildEditMenu(edit);
    reloadOne_ = edit->addAction("Reload this SPU from file \t(Ctrl-Z)", this, [this] {
        ReloadCurrentCommand();
    });
    reloadOne_->setObjectName("reloadOneAction");
    reloadOne_->setShortcut(QKeySequence("Ctrl+Z"));
    reloadAll_ = edit->addAction("Reload all SPUs from file", this, [this] { RevertAllCommand(); });
    reloadAll_->setObjectName("reloadAllAction");

    BuildOcrMenu();

    QMenu *help = menuBar()->addMenu("&Help");
    help->addAction("View Log File", this, [this] {
        if (!logPath_.empty())
            prompts_->OpenUrl(QString::fromStdString(logPath_.string()));
    });
    QAction *manual = help->addAction("User Manual\t(F1)", this, [this] { ShowManual(); });
    manual->setObjectName("manualAction");
    help->addAction("Guide: Remove hearing impaired text", this, [this] {
        ShowGuide("guide-hearing-impaired");
    });
    help->addAction("Guide: Changing subtitle colors", this, [this] {
        ShowGuide("guide-changing-colours");
    });
    help->addSeparator();
    help->addAction("About Quillmarch", this, [this] { ShowAbout(); });
}

void MainWindow::BuildControls()
{
    auto *central = new QWidget(this);
    central->setObjectName("central");
    setCentralWidget(central);
    // Where finished work says how it went (a save, a re-timing).
    statusBar()->setObjectName("statusBar");
    auto *top = new QHBoxLayout(central);

    // Left: the picture, its slider and options, the two text panels.
    auto *left = new QVBoxLayout;
    picture_ = new PictureArea(central);
    // The layout comes first, because the picture is drawn with the scale and offsets it computes.
    picture_->onResized = [this] {
        RecomputeLayout();
        RenderPicture();
    };
    picture_->onPress = [this](QMouseEvent *e) { OnPicturePress(e); };
    picture_->onMove = [this](QMouseEvent *e) { OnPictureMove(e); };
    picture_->onRelease = [this](QMouseEvent *e) { OnPictureRelease(e); };
    left->addWidget(picture_, 1);

    auto *sliderRow = new QHBoxLayout;
    frameSlider_ = new QSlider(Qt::Horizontal, central);
    frameSlider_->setObjectName("frameSlider");
    frameSlider_->setToolTip("Picks the video frame shown behind the subpic, from the start of its "
                             "VOBU to its end");
    frameSlider_->setFocusPolicy(Qt::NoFocus);
    frameSlider_->hide();
    sliderRow->addWidget(frameSlider_, 1);
    // The slider's value is a sector. Picking a frame by hand ends the "Show frame" choice.
    // setChecked does not emit clicked, so ApplyShowVideo does not run here and only the seek
    // follows.
    connect(frameSlider_, &QSlider::valueChanged, this, [this](int sector) {
        showFrame_->setChecked(false);
        SeekEngine(sector);
    });
    prev_ = SmallButton("<", "prevButton", central);
    prev_->setToolTip("Previous subpic of the selection");
    next_ = SmallButton(">", "nextButton", central);
    next_->setToolTip("Next subpic of the selection");
    slider_ = new QSlider(Qt::Horizontal, central);
    slider_->setObjectName("subpicSlider");
    slider_->setToolTip("Picks a subpic in the current selection");
    slider_->setFocusPolicy(Qt::NoFocus);
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(prev_);
    sliderRow->addWidget(next_);
    BuildPlaybackControls(central, sliderRow);
    left->addLayout(sliderRow);
    // A value equal to lastShown_ is ignored, so setting the slider to the subpicture already on
    // show does not draw it again. Otherwise playback is stopped first, so that it does not run on
    // while another subpicture is shown.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (value == lastShown_)
            return;
        if (playActive_ || engine_.IsPlaying())
            StopPlayback(true);
        ShowSubpic(value, true, true);
    });
    connect(prev_, &QPushButton::clicked, this, [this] { MoveBy(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { MoveBy(1); });

    // The picture options in two rows, so that the column stays narrow.
    auto *options = new QHBoxLayout;
    auto *checks = new QHBoxLayout;
    displayMode_ = new QComboBox(central);
    displayMode_->setObjectName("displayModeCombo");
    displayMode_->setToolTip("How a player shows the picture: 4:3, 16:9 widescreen, or 16:9 "
                             "letterboxed or panned and scanned on a 4:3 screen");
    displayMode_->addItems({"4:3", "16:9 Widescreen", "16:9 Letterboxed", "16:9 Pan & Scan", ""});
    // Starts with no entry chosen.
    displayMode_->setCurrentIndex(-1);
    connect(displayMode_, &QComboBox::activated, this, [this](int item) { ApplyDisplayMode(item); });
    zoomCombo_ = new QComboBox(central);
    zoomCombo_->setObjectName("zoomCombo");
    zoomCombo_->setToolTip("Shows the subpic bitmap in a window of its own, at 1x or 2x");
    zoomCombo_->addItems({"No zoom window", "1x zoom", "2x zoom"});
    connect(zoomCombo_, &QComboBox::activated, this, [this](int item) { OnZoomChosen(item); });
    clutCombo_ = new QComboBox(central);
    clutCombo_->setObjectName("clutCombo");
    clutCombo_->addItems({"Use IFO CLUT", "Use automatic CLUT"});
    clutCombo_->setToolTip("Use CLUT found in IFO, or use custom CLUT adjusted to best show text");
    // activated fires for the user's choices only. Code that calls setCurrentIndex, as the open
    // commands do, does not reach OnClutChosen and has to redraw the picture itself.
    connect(clutCombo_, &QComboBox::activated, this, [this](int item) { OnClutChosen(item); });
    ignoreTransparency_ = new QCheckBox("Ignore transparency", central);
    ignoreTransparency_->setObjectName("ignoreTransparency");
    ignoreTransparency_->setToolTip(
        "Ignore pixel transparencies, except for background pixel. Useful to see menu "
        "highlights");
    connect(ignoreTransparency_, &QCheckBox::clicked, this, [this] { ApplyShowVideo(); });
    showVideo_ = new QCheckBox("Show Video Frame", central);
    showVideo_->setObjectName("showVideo");
    showVideo_->setEnabled(false);
    connect(showVideo_, &QCheckBox::clicked, this, [this] { ApplyShowVideo(); });
    showFrame_ = new QCheckBox("Show frame", central);
    showFrame_->setObjectName("showFrame");
    showFrame_->setToolTip("Show I-frame nearest to the selected subpic end time.");
    connect(showFrame_, &QCheckBox::clicked, this, [this] { ApplyShowVideo(); });
    options->addWidget(displayMode_);
    options->addWidget(zoomCombo_);
    options->addWidget(clutCombo_);
    options->addStretch(1);
    checks->addWidget(ignoreTransparency_);
    checks->addWidget(showVideo_);
    checks->addWidget(showFrame_);
    checks->addStretch(1);
    static const char *letters[4] = {"b", "p", "e1", "e2"};
    for (int k = 0; k < 4; ++k) {
        auto *letter = new PixelLetter(letters[k], central);
        letter->setObjectName(QString("letter%1").arg(k));
        // Each letter has one bit: b is 1, p is 2, e1 is 4 and e2 is 8. Releasing the letter
        // passes 0, which lifts the restriction.
        letter->onHold = [this, k](bool down) { SetRenderOnly(down ? (1 << k) : 0); };
        letters_[k] = letter;
        tiles_[k] = new ColourTile(central);
        tiles_[k]->setObjectName(QString("tile%1").arg(k));
        tiles_[k]->onClick = [this, k] { PickTileColour(k); };
        options->addWidget(letter);
        options->addWidget(tiles_[k]);
    }
    left->addLayout(options);
    left->addLayout(checks);

    auto *panels = new QHBoxLayout;
    auto *infoGroup = new QGroupBox("Current subpic info: ", central);
    auto *infoLayout = new QVBoxLayout(infoGroup);
    infoPanel_ = new QTextEdit(infoGroup);
    infoPanel_->setObjectName("infoPanel");
    infoPanel_->setReadOnly(true);
    infoPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    infoPanel_->setMinimumHeight(150);
    connect(infoPanel_, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // Without a current subpicture there is nothing to save, and no menu opens.
        if (!current_)
            return;
        QMenu menu(this);
        menu.addAction("Save all subpic info as text file", this, [this] { SaveInfoAsText(); });
        menu.exec(infoPanel_->mapToGlobal(at));
    });
    infoLayout->addWidget(infoPanel_);
    auto *ocrGroup = new QGroupBox("Optical Character Recognition (OCR)", central);
    auto *ocrLayout = new QVBoxLayout(ocrGroup);
    ocrPanel_ = new QTextEdit(ocrGroup);
    ocrPanel_->setObjectName("ocrPanel");
    ocrPanel_->setReadOnly(true);
    ocrLayout->addWidget(ocrPanel_);
    BuildOcrControls(ocrGroup);
    panels->addWidget(infoGroup, 3);
    panels->addWidget(ocrGroup, 2);
    left->addLayout(panels);
    top->addLayout(left, 1);

    // Right: the selection group and the edit controls, in a column that scrolls when the
    // window is lower than the controls.
    auto *scroll = new QScrollArea(central);
    scroll->setObjectName("controlColumn");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, a column wider than its viewport would be cut off. The minimum width
    // set further down prevents that.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *column = new QWidget(scroll);
    column->setObjectName("controlColumnContents");
    auto *right = new QVBoxLayout(column);
    right->setContentsMargins(0, 0, 0, 0);
    auto *selection = new QGroupBox("Subpic selection", column);
    selection->setObjectName("selectionGroup");
    auto *g = new QGridLayout(selection);
    streamPrev_ = SmallButton("<", "streamPrev", selection);
    streamPrev_->setToolTip("Previous subpic stream");
    streamNext_ = SmallButton(">", "streamNext", selection);
    streamNext_->setToolTip("Next subpic stream");
    streamCombo_ = new QComboBox(selection);
    streamCombo_->setObjectName("streamCombo");
    g->addWidget(streamPrev_, 0, 0);
    g->addWidget(streamNext_, 0, 1);
    g->addWidget(streamCombo_, 0, 2, 1, 2);
    vcidPrev_ = SmallButton("<", "vcidPrev", selection);
    vcidPrev_->setToolTip("Previous VOB/cell");
    vcidNext_ = SmallButton(">", "vcidNext", selection);
    vcidNext_->setToolTip("Next VOB/cell");
    vcidCombo_ = new QComboBox(selection);
    vcidCombo_->setObjectName("vcidCombo");
    g->addWidget(vcidPrev_, 1, 0);
    g->addWidget(vcidNext_, 1, 1);
    g->addWidget(vcidCombo_, 1, 2, 1, 2);
    modifiedOnly_ = new QCheckBox("Only show modified subpics", selection);
    modifiedOnly_->setObjectName("modifiedOnly");
    forcedOnly_ = new QCheckBox("Only show forced subpics", selection);
    forcedOnly_->setObjectName("forcedOnly");
    transparentOnly_ = new QCheckBox("Only show fully transparent subpics", selection);
    transparentOnly_->setObjectName("transparentOnly");
    charsCheck_ = new QCheckBox("Select subpics with these chars", selection);
    charsCheck_->setObjectName("charsCheck");
    charsCheck_->setToolTip("Only show subpics containing one of the following characters");
    charsCheck_->setEnabled(false); // no recognised text yet
    charsEdit_ = new QLineEdit(selection);
    charsEdit_->setObjectName("charsEdit");
    charsEdit_->setToolTip("Type characters to be found in subpics");
    charsEdit_->setMaxLength(127);
    charsEdit_->setMaximumWidth(90);
    g->addWidget(modifiedOnly_, 2, 0, 1, 4);
    g->addWidget(forcedOnly_, 3, 0, 1, 4);
    g->addWidget(transparentOnly_, 4, 0, 1, 4);
    g->addWidget(charsCheck_, 5, 0, 1, 3);
    g->addWidget(charsEdit_, 5, 3);
    countField_ = new QLineEdit(selection);
    countField_->setObjectName("countField");
    countField_->setReadOnly(true);
    countField_->setFocusPolicy(Qt::NoFocus);
    countField_->setToolTip("Number of subpics in the selection");
    g->addWidget(countField_, 6, 0, 1, 2);
    g->addWidget(new QLabel("Goto subpic:", selection), 6, 2, Qt::AlignRight);
    gotoEdit_ = new QLineEdit(selection);
    gotoEdit_->setObjectName("gotoEdit");
    gotoEdit_->setMaximumWidth(70);
    g->addWidget(gotoEdit_, 6, 3);
    right->addWidget(selection);
    BuildEditControls(right, column);
    right->addStretch(1);
    // The edit controls have to be in the column by now, since the minimum width is measured from
    // its contents just below. The scroll area takes ownership of the column.
    scroll->setWidget(column);
    // As wide as the controls need (and the scroll bar), as low as a few rows.
    scroll->setMinimumWidth(column->minimumSizeHint().width()
                            + scroll->verticalScrollBar()->sizeHint().width());
    scroll->setMinimumHeight(160);
    top->addWidget(scroll, 0);

    // Choosing a stream or a cell also drops the character filter, while the check boxes below
    // rebuild the selection with their filters kept.
    connect(streamCombo_, &QComboBox::activated, this, [this] { ClearCharFilterAndRebuild(); });
    connect(vcidCombo_, &QComboBox::activated, this, [this] { ClearCharFilterAndRebuild(); });
    // The wanted index is passed on unchecked: -1 from the first entry here, and one past the end
    // from the last entry in the "next" handler. SetStreamChoice, like SetVcidChoice, has to cope
    // with both.
    connect(streamPrev_, &QPushButton::clicked, this, [this] {
        SetStreamChoice(streamCombo_->currentIndex() - 1);
    });
    connect(streamNext_, &QPushButton::clicked, this, [this] {
        SetStreamChoice(streamCombo_->currentIndex() + 1);
    });
    connect(vcidPrev_, &QPushButton::clicked, this, [this] {
        SetVcidChoice(vcidCombo_->currentIndex() - 1);
    });
    connect(vcidNext_, &QPushButton::clicked, this, [this] {
        SetVcidChoice(vcidCombo_->currentIndex() + 1);
    });
    for (QCheckBox *box : {modifiedOnly_, forcedOnly_, transparentOnly_, charsCheck_})
        connect(box, &QCheckBox::clicked, this, [this] { RebuildSelection(false); });
    // textEdited fires only for typing, so the clear() in the reset does not start a rebuild. The
    // box follows the text: one character ticks it, deleting the last one unticks it. setChecked
    // does not emit clicked, so there is one rebuild for each edit.
    connect(charsEdit_, &QLineEdit::textEdited, this, [this](const QString &text) {
        charsCheck_->setChecked(!text.isEmpty());
        RebuildSelection(false);
    });
    // editingFinished comes with Enter and also when the field loses the focus, so GotoSubpic can
    // run without Enter having been pressed.
    connect(gotoEdit_, &QLineEdit::editingFinished, this, [this] { GotoSubpic(); });
}

// ---------------------------------------------------------------------------------------
// Preferences and start-up.

void MainWindow::ApplyEnginePreferences()
{
    // Crop borders to the codec, colours to the rendering, the closed-caption note to the
    // scanner. The hearing-impaired brackets, the retiming range and the playback rate
    // are taken from prefs_ by their users when they run.
    workspace_.ApplyPreferences(prefs_);
    DisplayState state = CurrentDisplayState();
    // The state is read, changed and written back whole, so the fields not set here keep their
    // values. The mask leaves the low 24 bits of each stored int: 0xFF102030 becomes 0x102030, and
    // -1 becomes 0xFFFFFF.
    state.autoColours.text = uint32_t(prefs_.defaultAutoPixColor) & 0xFFFFFF;
    state.autoColours.background = uint32_t(prefs_.defaultAutoBkgColor) & 0xFFFFFF;
    state.autoColours.antiAlias1 = uint32_t(prefs_.defaultAutoAA1Color) & 0xFFFFFF;
    state.autoColours.antiAlias2 = uint32_t(prefs_.defaultAutoAA2Color) & 0xFFFFFF;
    state.autoColours.displayBackground = uint32_t(prefs_.defaultBackgdColor) & 0xFFFFFF;
    SetDisplayState(state);
    store_.alertClosedCaptions = prefs_.alertIfClosedCaptions != 0;
    // A stored value outside the range is brought to the nearest end: 7 gives 4, -1 gives 0. The
    // preference itself is left unchanged.
    engine_.SetDownSampling(std::clamp(prefs_.frameDownSampling, 0, 4));
}

// The first path decides how to open. Further paths count only in the last case, a plain list of
// VOB files. The constructor schedules this call only when there is at least one path, so paths[0]
// exists.
void MainWindow::OpenCommandLine()
{
    const auto &paths = commandLine_.paths;
    const std::string ext = LowerExtension(paths[0]);
    // Tested before the extension check below, which would turn a VobSub path away.
    if (IsVobSubPath(paths[0])) {
        OpenVobSub(Q(paths[0]));
        return;
    }
    if (ext != ".sup" && ext != ".vob") {
        AlertMessage("Error, Quillmarch can only open sup or vob files");
        return;
    }
    if (ext == ".sup") {
        // The reset comes before the file is tested, so a failure here ends with an empty
        // workspace.
        ResetWorkspace();
        if (!ExistsOrSay(paths[0]) || !SupOpened(workspace_.OpenSup(paths[0]), paths[0]))
            return;
        RebuildSelection(true);
        SetTitle(Q(paths[0]));
        // Entry 1 is the automatic CLUT. It is chosen before ShowSubpic, so that the first picture
        // is already drawn with it.
        clutCombo_->setCurrentIndex(1);
        ShowSubpic(Position(), true, true);
        UpdateMenus();
        return;
    }
    if (commandLine_.fullDomain) {
        OpenFullDomain(Q(paths[0]));
        return;
    }
    QStringList list;
    for (const auto &p : paths)
        list << Q(p);
    OpenVobFiles(list);
}

void MainWindow::OpenPreferences()
{
    prefsDialog_->OpenDialog();
}

// ---------------------------------------------------------------------------------------
// Workspace.

void MainWindow::RunReset(const std::function<void()> &resetStore)
{
    // While the window goes away nobody shows the workspace: a job that resets the store
    // (a fast open) does it on its own thread, the engine is already stopped.
    bool done = false;
    // The closure captures locals by reference, so RunOnUi must not return while it could still
    // run. "done" is set inside it, because a call given up during shutdown leaves no other trace.
    if (!shuttingDown_ || QThread::currentThread() == thread())
        RunOnUi([&] {
            ResetWorkspaceWith(resetStore);
            done = true;
        });
    // Reached without "done" when the call was skipped or not carried out. The store is then reset
    // on the caller's thread, so resetStore runs exactly once on either path.
    if (!done)
        resetStore();
}

void MainWindow::ResetWorkspace()
{
    store_.Reset(); // comes back through RunReset
}

// Runs on the interface thread in three stages: silence the engine and the overlay, let the store
// drop its records, then bring the controls and the window's own state back to empty. The drawing
// and the menus come last, because they read what the earlier stages set.
void MainWindow::ResetWorkspaceWith(const std::function<void()> &resetStore)
{
    // The engine's hooks point at a record: stop it before the records go.
    overlay_.Clear();
    playActive_ = false;
    loopSubpic_ = -1;
    engine_.Stop(false);
    // Stop alone is not enough: the engine must be idle before the records are freed, because a
    // frame being finished could still be drawn from one of them.
    engine_.WaitIdle();
    videoVisible_ = false;
    framePosition_ = -1;
    pendingSeek_ = -1;
    // current_ points into the records that go here. It is set to null straight afterwards, before
    // anything below can draw or update the menus.
    resetStore();
    current_ = nullptr;
    lastShown_ = -1;
    SetTitle(kVersionText);
    {
        QSignalBlocker b1(streamCombo_), b2(vcidCombo_);
        streamCombo_->clear();
        // Entry 0 stands for no restriction, so the streams found later start at index 1.
        // SaveSelectionAsSupCommand counts on this.
        streamCombo_->addItem("All Streams");
        vcidCombo_->clear();
        vcidCombo_->addItem("All VCID");
    }
    streamChoice_ = 0;
    {
        QSignalBlocker b(audioCombo_);
        audioCombo_->clear();
        audioCombo_->setEnabled(false);
        audioEntry_ = 0xFFFFFFFF;
    }
    infoPanel_->clear();
    ocrPanel_->clear();
    lastInfo_ = {};
    {
        // Without the blocker, a slider standing at 5 would emit valueChanged(0) when its range
        // shrinks. As lastShown_ is already -1, the handler would not take 0 as shown and would
        // call ShowSubpic on an empty selection.
        QSignalBlocker b(slider_);
        slider_->setRange(0, 0);
        slider_->setValue(0);
    }
    slider_->hide();
    prev_->hide();
    next_->hide();
    // The boxes are connected through clicked, which setChecked does not emit, so clearing them
    // does not rebuild the selection once for each box.
    modifiedOnly_->setChecked(false);
    charsCheck_->setChecked(false);
    forcedOnly_->setChecked(false);
    transparentOnly_->setChecked(false);
    showFrame_->setChecked(false);
    charsEdit_->clear();
    countField_->clear();
    warned43_ = false;
    highlightButton_ = 0;
    ResetEditControls();
    RenderPicture();
    UpdateMenus();
}

bool MainWindow::CanDiscard()
{
    // True means the caller may go on. A source that cannot be written, or one without changes, is
    // given up without asking. The callers ask before they reset or load anything, since a reset
    // cannot be taken back.
    if (!store_.writable || !store_.HasModifications())
        return true;
    return prompts_->YesNo(this,
                           "You have modified some of the subpics or some of the CLUTs... \n"
                           "Do you want to close without saving?");
}

void MainWindow::UpdateMenus()
{
    // Works out the menu state afresh from idle_, the store's flags and current_. It has to be
    // called again after a change to any of these; nothing here watches them.
    const bool idle = idle_;
    openVob_->setEnabled(idle);
    openDomain_->setEnabled(idle);
    openSup_->setEnabled(idle);
    openVobSub_->setEnabled(idle);
    // An IFO can be loaded separately only for a .sup source; OpenIfoCommand makes the same test.
    openIfo_->setEnabled(idle && store_.supSource);
    saveAll_->setEnabled(idle && store_.writable);
    undoSave_->setEnabled(idle && workspace_.CanUndo());
    reloadOne_->setEnabled(idle && store_.reloadAllowed);
    reloadAll_->setEnabled(idle && store_.reloadAllowed);
    for (QAction *a : {ocrCurrent_, ocrSelected_, hiCurrent_, hiSelected_, saveSup_, saveVobSub_})
        a->setEnabled(idle);
    for (QAction *a : bitmapActions_)
        a->setEnabled(idle && current_);
    for (QAction *a : mruActions_)
        a->setEnabled(idle);
    applyLastAll_->setEnabled(idle);
    applyLast_->setEnabled(idle);
    UpdateTitle();
}

void MainWindow::SetTitle(const QString &title)
{
    baseTitle_ = title;
    UpdateTitle();
}

void MainWindow::UpdateTitle()
{
    // The star is derived each time and not kept in baseTitle_, so it goes away by itself once the
    // changes are saved or reverted. The title is set only if it differs, which spares the window
    // system repeated updates.
    const QString title = store_.HasModifications() ? baseTitle_ + " *" : baseTitle_;
    if (windowTitle() != title)
        setWindowTitle(title);
}

void MainWindow::OpenVobFilesCommand()
{
    if (!CanDiscard())
        return;
    QStringList chosen = prompts_->OpenFileNames(this,
                                                 "Open VOB file",
                                                 Q(prefs_.lastVOBDir),
                                                 "VOB Files (*.vob *.VOB)");
    if (chosen.isEmpty())
        return;
    OpenVobFiles(chosen);
}

void MainWindow::OpenVobFiles(const QStringList &paths)
{
    // The job works on the store: nothing is reset under it.
    if (jobRunning_ || paths.isEmpty())
        return;
    // Every path is tested before the reset, so one missing file leaves the open workspace as it
    // is.
    for (const QString &p : paths)
        if (!ExistsOrSay(p.toStdString()))
            return;
    ResetWorkspace();
    // Files are added one by one. If one fails, the second reset removes those already added, so
    // that no part of the list stays behind looking like an open source.
    for (const QString &p : paths)
        if (store_.files.AddFile(p.toStdString()) != 0) {
            AlertF(0, "Error opening %s\nIs the file readable?", p.toStdString().c_str());
            ResetWorkspace();
            return;
        }
    // Must come after the last file is added and before the scan starts reading them.
    store_.files.SortAndCheck();
    ShowProgressAndScan();
    prefs_.lastVOBDir = QFileInfo(paths.front()).absolutePath().toStdString() + "/";
}

void MainWindow::OpenFullDomainCommand()
{
    if (!CanDiscard())
        return;
    QString path = prompts_->OpenFileName(this,
                                          "Open Full Domain",
                                          Q(prefs_.lastVOBDir),
                                          "VOB Files (*.vob *.VOB)");
    if (path.isEmpty())
        return;
    OpenFullDomain(path);
}

void MainWindow::OpenFullDomain(const QString &path)
{
    if (jobRunning_)
        return;
    ResetWorkspace();
    store_.files.ExpandFullDomain(path.toStdString());
    // No part of the domain there (or none readable): nothing to scan.
    if (store_.files.count() == 0) {
        // Three cases get three messages. The named file is gone but its title set's IFO is there:
        // the VOBs are missing. The file is gone and there is no such IFO: ExistsOrSay reports it
        // and returns false. The file exists: it could not be read. Title set 0 is left out of the
        // first case.
        const std::string file = path.toStdString();
        const auto name = ParseDvdName(file);
        if (!FileExists(file) && name && name->titleSet > 0
            && FileExists(VobFileSet::IfoPathFor(file)))
            // An IFO kept without its VOBs.
            AlertF(0,
                   "There are no VOB files of title set %d in %s",
                   name->titleSet,
                   QFileInfo(path).absolutePath().toStdString().c_str());
        else if (ExistsOrSay(file))
            AlertF(0, "Error opening %s\nIs the file readable?", file.c_str());
        return;
    }
    // Set after the reset and before the scan. OpenVobFiles starts the same scan without raising
    // it, so a plain list of VOB files is not marked for re-timing here.
    store_.retimeAllowed = true;
    ShowProgressAndScan();
    prefs_.lastVOBDir = path.toStdString();
}

// The shared last step of opening VOB files. The files must already be in the store, as both the
// engine and the scan work from there.
void MainWindow::ShowProgressAndScan()
{
    progress_->SetProgress(0, "", "");
    progress_->show();
    // The preference can only switch the video on; when it is off, the box keeps the user's
    // choice. The member showVideo and the frame slider are then brought in line with the box.
    if (prefs_.autoForceDisplayVideo)
        showVideo_->setChecked(true);
    showVideo = showVideo_->isChecked();
    frameSlider_->setVisible(showVideo);
    videoVisible_ = false;
    // The engine gets its files before the scan thread starts, so the list is not read here while
    // a job is working on the store.
    OpenFilesInEngine();
    StartScan();
}

void MainWindow::OpenSupCommand()
{
    // The job is tested first, so that the user is not asked about unsaved changes for a command
    // that would be refused.
    if (jobRunning_ || !CanDiscard())
        return;
    const QString path = prompts_->OpenFileName(this,
                                                "Load .sup file",
                                                Q(prefs_.lastSUPDir),
                                                "sup Files (*.sup *.SUP)");
    if (path.isEmpty())
        return;
    if (!OpenSup(path))
        return;
    // Kept for the IFO dialog, which then opens beside the .sup file. It has to be set before the
    // call to OpenIfoCommand below.
    ifoDir_ = QFileInfo(path).absolutePath();
    prefs_.lastSUPDir = ifoDir_.toStdString() + "/";
    if (prefs_.askForIFOs)
        OpenIfoCommand();
}

bool MainWindow::OpenSup(const QString &path)
{
    videoVisible_ = false;
    // The || stops at the first failure, so one message appears at most. On failure the title, the
    // selection and the CLUT choice are left alone.
    if (!ExistsOrSay(path.toStdString())
        || !SupOpened(workspace_.OpenSup(path.toStdString()), path.toStdString()))
        return false;
    modifiedOnly_->setChecked(false);
    RebuildSelection(true);
    showVideo_->setChecked(false);
    showVideo = false;
    frameSlider_->hide();
    SetTitle(path);
    // Entry 1 is the automatic CLUT. OpenIfoCommand moves the choice to entry 0 once an IFO has
    // been loaded.
    clutCombo_->setCurrentIndex(1);
    UpdateMenus();
    ShowSubpic(Position(), true, true);
    return true;
}

void MainWindow::OpenVobSubCommand()
{
    if (jobRunning_ || !CanDiscard())
        return;
    const QString path = prompts_->OpenFileName(this,
                                                "Open VobSub file",
                                                Q(prefs_.lastSUPDir),
                                                "VobSub Files (*.idx *.IDX *.sub *.SUB)");
    if (path.isEmpty())
        return;
    if (OpenVobSub(path))
        prefs_.lastSUPDir = QFileInfo(path).absolutePath().toStdString() + "/";
}

// True means that the scan has started, not that it has finished; the units arrive later through
// the store's notifications. False means that nothing was started.
bool MainWindow::OpenVobSub(const QString &path)
{
    if (jobRunning_)
        return false;
    if (workspace_.PrepareVobSub(path.toStdString()) != 0)
        return false;
    // The .sub holds no video: the picture shows the units over the background.
    setWindowTitle(path);
    showVideo_->setChecked(false);
    showVideo = false;
    frameSlider_->hide();
    videoVisible_ = false;
    // The .idx's palette is the IFO CLUT of its units; without one the colours are automatic.
    const SourceIndex *index = store_.sourceIndex();
    // The first entry if the index exists and has a palette; a missing index or one without a
    // palette gives the second.
    clutCombo_->setCurrentIndex(index && index->hasPalette ? 0 : 1);
    progress_->SetProgress(0, "", "");
    progress_->show();
    StartScan();
    return true;
}

void MainWindow::OpenIfoCommand()
{
    if (!store_.supSource || jobRunning_)
        return;
    const QString path
        = prompts_->OpenFileName(this, "Load IFO file", ifoDir_, "IFO Files (*.IFO *.ifo)");
    if (path.isEmpty())
        return;
    // When loading fails, the CLUT choice stays as it was; entry 0 is selected only when there is
    // an IFO to take it from.
    if (store_.LoadIfoForSup(path.toStdString()) != 0)
        return;
    clutCombo_->setCurrentIndex(0);
    ShowSubpic(Position(), true, true);
}

// A round trip: the unit is analysed, written as a bitmap, edited by the tool and read back into
// the same unit. The window blocks meanwhile, so current_ cannot change between the export and the
// import.
void MainWindow::EditWithExternalToolCommand()
{
    if (!current_ || jobRunning_)
        return;
    // The choice may be switched to the automatic CLUT for the export. It is put back when the
    // save fails and after the import, so the user's setting outlives the edit.
    const int clutChoice = clutCombo_->currentIndex();
    if (prefs_.bmpEditPath.empty()) {
        AlertMessage("You haven't indicated which tool to use to edit the subpic bitmap\n"
                     "I will open the preference dialog to let you do that");
        OpenPreferences();
        // The dialog may have been closed without a tool being entered; the command then ends
        // quietly.
        if (prefs_.bmpEditPath.empty())
            return;
    }
    const std::filesystem::path temp = TempDir();
    if (temp.empty())
        return;
    const QString file = QString::fromStdString((temp / "tempbitmap.bmp").string());
    SpuRecord &spu = *current_;
    // One pixel map serves the whole command: Analyse fills it, SaveBmp writes it and ImportBitmap
    // gets it again.
    PixelMap &map = ThreadPixelMap();
    if (Analyse(spu, map) != 0)
        return;
    spu.SelectSequence(spu.currentSequence);
    const DisplayState state = CurrentDisplayState();
    // Two types in one colour could not be told apart on the way back.
    if (!AllColoursDistinct(spu, ChooseClut(), nullptr, state)) {
        if (prefs_.warnOnBitmapImport)
            AlertMessage("At least 2 pixel types have the same color!\nThis could create "
                         "problems when the bitmap is re-imported into Quillmarch.\nI will use "
                         "the \"Automatic Clut\" instead of the IFO Clut");
        clutCombo_->setCurrentIndex(1);
    }
    // Asked for again, because the combo may just have been switched. The same clut and state go
    // to the export and to the import: the pixel types can be recognised on the way back only by
    // the colours they were written with.
    const Clut *clut = ChooseClut();
    if (SaveBmp(spu,
                map,
                file.toStdString(),
                prefs_.editBitmapAs24BitBMP ? 24 : 4,
                clut,
                nullptr,
                state)
        != 0) {
        AlertMessage("Couldn't save subpic as BMP! sorry... ");
        clutCombo_->setCurrentIndex(clutChoice);
        return;
    }
    // The tool, its arguments split into words, the file; no shell. The window waits.
    const QString tool = Q(prefs_.bmpEditPath);
    // splitCommand honours double quotes: -a "b c" gives the two arguments -a and b c. The file is
    // appended after the split, so a temporary path with spaces remains one argument.
    QStringList args = QProcess::splitCommand(Q(prefs_.bmpEditPathArgs));
    args << file;
    QProcess process;
    process.setWorkingDirectory(QFileInfo(tool).absolutePath());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(tool, args);
    // -1 means no time limit. If the tool cannot be started, the second wait is skipped and the
    // import reads the bitmap back as it was written.
    if (process.waitForStarted(-1))
        process.waitForFinished(-1);
    workspace_.ImportBitmap(spu, map, file.toStdString(), clut, state);
    // Restored after the import, which still needs the export's colours, and before ShowSubpic, so
    // that the picture is drawn with the user's choice.
    clutCombo_->setCurrentIndex(clutChoice);
    QFile::remove(file);
    ShowSubpic(Position(), true, true);
}

QString MainWindow::SubpicFileName() const
{
    // "%ssubpic_0x%02x_%03d": the bitmap directory, the stream id, the index in the stream.
    if (!current_)
        return {};
    // Stream 1 with index 7 gives subpic_0x21_007: 0x20 is added to the stream number, and the
    // index is padded to three digits. The directory is expected to end in a slash, as the save
    // commands store it. No extension is added.
    return Q(prefs_.lastPPMDir)
           + QString::asprintf("subpic_0x%02x_%03u",
                               0x20 + current_->streamNumber,
                               current_->indexInStream);
}

void MainWindow::SaveSubpicAsBitmapCommand()
{
    if (!current_)
        return;
    // The index follows the filter list below: 0 is 24 bit, 1 is 4 bit, 2 is ppm. It is clamped
    // before the dialog, as the stored value may be out of range, and again afterwards before it
    // is kept.
    int type = std::clamp(prefs_.bitmapSaveType, 0, 2);
    const QString path = prompts_->SaveFileNameOfType(this,
                                                      "Save subpic as bitmap file",
                                                      SubpicFileName(),
                                                      {"24bit bmp Files (*.bmp)",
                                                       "4bit bmp Files (*.bmp)",
                                                       "ppm Files (*.ppm)"},
                                                      type);
    if (path.isEmpty())
        return;
    prefs_.bitmapSaveType = std::clamp(type, 0, 2);
    SpuRecord &spu = *current_;
    PixelMap &map = ThreadPixelMap();
    if (Analyse(spu, map) != 0)
        return;
    // The sequence is selected again after the analysis, so that the colours written are those of
    // the sequence now on show.
    spu.SelectSequence(spu.currentSequence);
    const Clut *clut = ChooseClut();
    const DisplayState state = CurrentDisplayState();
    if (prefs_.bitmapSaveType == 2)
        SavePpm(spu, map, path.toStdString(), clut, 1.0, 1.0, nullptr, state);
    else
        SaveBmp(spu,
                map,
                path.toStdString(),
                prefs_.bitmapSaveType == 0 ? 24 : 4,
                clut,
                nullptr,
                state);
    prefs_.lastPPMDir = QFileInfo(path).absolutePath().toStdString() + "/";
}

void MainWindow::SaveVideoFrameCommand()
{
    if (!current_)
        return;
    const QString path = prompts_->SaveFileName(this,
                                                "Save video frame as bitmap (.bmp) file",
                                                Q(prefs_.lastPPMDir),
                                                "bmp Files (*.bmp)");
    if (path.isEmpty())
        return;
    engine_.SaveFrame(path.toStdString(), 1.0f, 1.0f, false);
    prefs_.lastPPMDir = QFileInfo(path).absolutePath().toStdString() + "/";
}

void MainWindow::ReplaceBitmapCommand()
{
    if (!current_ || jobRunning_)
        return;
    const QString path = prompts_->OpenFileName(this,
                                                "Load replacement bitmap (.bmp) file",
                                                SubpicFileName(),
                                                "bmp Files (*.bmp)");
    if (!path.isEmpty())
        ReplaceBitmap(path);
}

void MainWindow::SaveSelectionAsSupCommand()
{
    if (jobRunning_)
        return;
    // Entry 0 is "All Streams", so a count above 2 means at least two real streams. With a single
    // stream the count is 2, "All" can only mean that one, and the save goes ahead.
    if (streamCombo_->currentIndex() == 0 && streamCombo_->count() > 2) {
        AlertMessage("You did not select a specific subpicture stream.\nSelect one first before "
                     "saving as sup file.");
        return;
    }
    const QString path = prompts_->SaveFileName(this,
                                                "Save subpics as .sup file",
                                                Q(prefs_.lastSaveSUPDir),
                                                "sup Files (*.sup)");
    if (path.isEmpty())
        return;
    SaveSup(store_, path.toStdString());
    prefs_.lastSaveSUPDir = QFileInfo(path).absolutePath().toStdString() + "/";
}

void MainWindow::SaveSelectionAsVobSubCommand()
{
    if (jobRunning_)
        return;
    const QString path = prompts_->SaveFileName(this,
                                                "Save subpics as VobSub",
                                                Q(prefs_.lastSaveSUPDir),
                                                "VobSub Files (*.idx)");
    if (path.isEmpty())
        return;
    // Every stream of the selection goes into the pair, each with its own "id:".
    if (ExportVobSub(store_, store_.selected, path.toStdString()) == 0)
        prefs_.lastSaveSUPDir = QFileInfo(path).absolutePath().toStdString() + "/";
}

// Shared by the menu command and by dropped bitmaps. The import works with the CLUT chosen in the
// combo at this moment, so a caller wanting another one must set the combo first.
void MainWindow::ReplaceBitmap(const QString &path)
{
    if (!current_)
        return;
    workspace_.ImportBitmap(*current_,
                            ThreadPixelMap(),
                            path.toStdString(),
                            ChooseClut(),
                            CurrentDisplayState());
    prefs_.lastPPMDir = QFileInfo(path).absolutePath().toStdString() + "/";
    ShowSubpic(Position(), true, true);
}

void MainWindow::ReloadCurrentCommand()
{
    if (!store_.reloadAllowed || jobRunning_ || !current_)
        return;
    // Rebuilding the selection fills the text panel again, which would lose the cursor's place, so
    // it is kept here and set again at the end.
    QTextCursor keep = ocrPanel_->textCursor();
    // Read before Revert, which may take the recognised text away with the edit. Units that had no
    // text are not sent through the recognition.
    const bool hadText = current_->HasText();
    workspace_.Revert(*current_);
    // The text of the unit as it was saved, for the panel, the search, the filter and
    // the .srt.
    if (hadText)
        ocr_.RunOcr(*current_, ThreadPixelMap(), workspace_.settings().ocr);
    framePosition_ = -1;
    workspace_.lastModification().Clear();
    RebuildSelection(true);
    ocrPanel_->setTextCursor(keep);
}

// The extension of the first file decides what the drop means: a .sup, a VobSub pair, a bitmap for
// the current unit, or else a set of VOB files. Only that last case uses the other files.
void MainWindow::DropFiles(const QStringList &paths)
{
    raise();
    activateWindow();
    // Drops are refused while a job runs.
    if (paths.isEmpty() || jobRunning_)
        return;
    // This applies to a dropped bitmap too: ReplaceBitmap then works with the IFO CLUT. The .sup
    // and VobSub branches choose again for themselves.
    clutCombo_->setCurrentIndex(0);
    const std::string firstExt = LowerExtension(paths.front().toStdString());
    if (firstExt == ".sup") {
        if (!CanDiscard())
            return;
        videoVisible_ = false;
        const std::string sup = paths.front().toStdString();
        if (!ExistsOrSay(sup) || !SupOpened(workspace_.OpenSup(sup), sup))
            return;
        SetTitle(paths.front());
        ifoDir_ = QFileInfo(paths.front()).absolutePath();
        if (prefs_.askForIFOs)
            OpenIfoCommand();
        clutCombo_->setCurrentIndex(1);
        ApplyDisplayMode(0);
        RebuildSelection(true);
        UpdateMenus();
        return;
    }
    if (IsVobSubPath(paths.front().toStdString())) {
        if (!CanDiscard())
            return;
        OpenVobSub(paths.front());
        return;
    }
    if (firstExt == ".bmp" || firstExt == ".ppm") {
        ReplaceBitmap(paths.front());
        return;
    }
    // Every file must be a VOB file of one title set; nothing opens otherwise.
    constexpr int kSlots = 64;
    std::vector<std::string> bySlot(kSlots);
    int titleSet = -1;
    // All extensions are checked before CanDiscard, so the user is not asked about unsaved changes
    // for a drop that is refused anyway.
    for (int i = 0; i < int(paths.size()); ++i) {
        const std::string p = paths[i].toStdString();
        if (LowerExtension(p) != ".vob") {
            AlertMessage("Error: I can only open VOB or SUP files");
            return;
        }
    }
    if (!CanDiscard())
        return;
    // Sorts the files by part number, whatever order they were dropped in. Parts 2 and 1 go to
    // slots 2 and 1 and are later added as 1, 2. A name that does not parse keeps its position in
    // the drop. The first name that parses sets the title set that the others must match.
    for (int i = 0; i < int(paths.size()); ++i) {
        const std::string p = paths[i].toStdString();
        auto name = ParseDvdName(p);
        int slot = i;
        if (name) {
            if (titleSet < 0)
                titleSet = name->titleSet;
            else if (name->titleSet != titleSet) {
                AlertMessage("All the VOB files must come from the same VTS");
                return;
            }
            // Part numbers beyond the slots keep their place in the drop.
            if (name->part >= 0 && name->part < kSlots)
                slot = name->part;
        }
        if (slot < kSlots)
            bySlot[size_t(slot)] = p;
    }
    // Reset only now, when the whole drop has passed its checks; a mix of title sets has returned
    // above with the open workspace untouched.
    ResetWorkspace();
    for (const std::string &p : bySlot) {
        // Slots without a file are skipped, so gaps in the part numbers do no harm.
        if (p.empty())
            continue;
        if (store_.files.AddFile(p) != 0) {
            AlertF(0, "Error opening %s\nIs the file writeable?", p.c_str());
            return;
        }
        SetTitle(Q(p));
    }
    ShowProgressAndScan();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    // Refused here as well as in DropFiles, so that the program the files come from learns that
    // the drop was not taken.
    if (jobRunning_) {
        event->ignore();
        return;
    }
    QStringList paths;
    // Web addresses and other URLs that are not local files are passed over. If none is left,
    // DropFiles gets an empty list and returns.
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    DropFiles(paths);
}

void MainWindow::RebuildMruMenu()
{
    for (QAction *a : mruActions_) {
        fileMenu_->removeAction(a);
        // Deleted later and not at once: the rebuild may run while one of these actions is still
        // delivering its triggered signal.
        a->deleteLater();
    }
    mruActions_.clear();
    workspace_.mru().RebuildMru();
    const auto &entries = workspace_.mru().Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        QString text = Q(FastOpenCache::MenuText(entries[i]));
        if (i == 0)
            text += " \t(Ctrl-O)";
        auto *action = new QAction(text, fileMenu_);
        action->setObjectName(QString("mru%1").arg(i));
        if (i == 0)
            action->setShortcut(QKeySequence("Ctrl+O"));
        // The action remembers its position in the list, not the entry. That holds only until the
        // list changes, so a change to it has to be followed by another rebuild.
        const int index = int(i);
        connect(action, &QAction::triggered, this, [this, index] { FastOpenFromMru(index); });
        fileMenu_->insertAction(exitAction_, action);
        mruActions_ << action;
    }
    prefs_.numMRU = workspace_.mru().Count();
    // The new actions start out enabled; this brings them in line with a job that may be running.
    UpdateMenus();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!CanDiscard()) {
        event->ignore();
        return;
    }
    // Written only after the user has agreed to close, so a cancelled close saves nothing.
    WritePreferences(*prefsFile_, prefs_);
    if (engine_.IsPlaying())
        engine_.Stop(false);
    zoom_->hide();
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
    // Hides a progress window left standing after its job when the activation changes. progress_
    // is tested because such an event can arrive before the constructor has created it.
    if (event->type() == QEvent::ActivationChange && !jobRunning_ && progress_)
        progress_->hide();
    QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------------------
// Store notifications (scan thread) → queued calls.

void MainWindow::Notify(std::function<void()> fn)
{
    // From the scan thread a queued call, so that the scan never waits for this thread;
    // from this thread (a .sup file is loaded here) at once.
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    // The function runs later, so it must own what it needs; OnVcidFound captures its number by
    // value for this reason. shuttingDown_ is tested when the call is delivered, not when it is
    // queued, since the window may start to close in between.
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            if (!shuttingDown_)
                fn();
        },
        Qt::QueuedConnection);
}

void MainWindow::OnSpuFound(int, int)
{
    // Builds the selection when it is empty and the store has units, which lets the first unit
    // found appear at once. While the selection has entries, further finds do nothing here. The
    // store is asked at delivery, so the arguments are not used.
    Notify([this] {
        if (Count() == 0 && store_.Total() >= 1)
            ClearCharFilterAndRebuild();
    });
}

void MainWindow::OnStreamFound(int)
{
    // A .sup source lists its streams as they are found; VOB files list them from the
    // IFO when the picture is drawn.
    Notify([this] {
        if (store_.supSource)
            RebuildSupStreamCombo();
    });
}

void MainWindow::OnVcidFound(uint32_t vcid)
{
    // Appended behind "All VCID" in the order of discovery.
    Notify([this, vcid] { vcidCombo_->addItem(VcidText(vcid)); });
}

void MainWindow::OnVideoFormat()
{
    // The scale depends on the video format, so the layout is computed anew before drawing.
    Notify([this] {
        RecomputeLayout();
        RenderPicture();
    });
}

void MainWindow::OnFilesOpened(const VobFileSet &)
{
    // Uses RunOnUi and not Notify: the calling thread goes on only after the engine has been given
    // the files, or the window is closing.
    RunOnUi([this] {
        if (!shuttingDown_)
            OpenFilesInEngine();
    });
}

// ---------------------------------------------------------------------------------------
// Help.

void MainWindow::WriteHelpFile(const QString &resource, const QString &fileName)
{
    // An empty path means that there is no temporary directory. The target then stays empty, which
    // leads to the first of the two messages below.
    const std::filesystem::path dir = TempDir();
    const QString target = dir.empty() ? QString() : QDir(Q(dir.string())).filePath(fileName);
    if (!target.isEmpty()) {
        QFile source(resource);
        // Both files are local to this block, so the output is flushed and closed before the
        // viewer is asked to open it.
        QFile out(target);
        if (source.open(QIODevice::ReadOnly)
            && out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextDocument doc;
            // The help texts are stored as Markdown and converted to HTML here, so that the
            // desktop's browser can show them.
            doc.setMarkdown(QString::fromUtf8(source.readAll()));
            out.write(doc.toHtml().toUtf8());
        }
    }
    if (target.isEmpty()) {
        AlertMessage("Can't open help!!\nThere is no private temporary folder to write it to.");
    } else if (!prompts_->OpenUrl(target)) {
        // Without a desktop opener the file is still there to be read.
        LogF(0, "The help file is %s", target.toLocal8Bit().constData());
        AlertF(0, "Can't open help!!\nIt was written to %s", target.toLocal8Bit().constData());
    }
}

void MainWindow::ShowManual()
{
    WriteHelpFile(":/docs/manual.md", "Temp1.html");
}

void MainWindow::ShowGuide(const QString &name)
{
    // One name gives both ends: guide-hearing-impaired is read from
    // :/docs/guide-hearing-impaired.md and written as guide-hearing-impaired.html. A name passed
    // here must therefore match a built-in document.
    WriteHelpFile(":/docs/" + name + ".md", name + ".html");
}

void MainWindow::ShowAbout()
{
    QMessageBox box(this);
    box.setWindowTitle("About Quillmarch");
    box.setIconPixmap(AppIcon().pixmap(64, 64));
    box.setText(QString(kVersionText)
                + "\n\nAn editor for the subtitles and menu highlights of DVD-Video discs.\n\n"
                  "Video decoding: libmpeg2. Audio: liba52. Character recognition: GOCR.\n"
                  "Toolkit: Qt.");
    QPushButton *manual = box.addButton("User Manual", QMessageBox::HelpRole);
    box.addButton(QMessageBox::Ok);
    box.exec();
    // The manual opens after the box has closed, so its own messages do not appear on top of a
    // modal box.
    if (box.clickedButton() == manual)
        ShowManual();
}

} // namespace qm::ui
