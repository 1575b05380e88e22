// The main window: start-up, workspace, selection and navigation, the job frame, the
// info panels and the picture area.
#include "MainWindow.h"

#include "GuiReportHooks.h"
#include "PictureWidgets.h"
#include "PreferencesDialog.h"
#include "ProgressDialog.h"
#include "app/Paths.h"
#include "app/ReportHooks.h"
#include "spu/BitmapFile.h"
#include "spu/DisplayState.h"
#include "spu/Picture.h"
#include "spu/PixelMap.h"
#include "ui/AppIcon.h"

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
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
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

QString Q(const std::string &s)
{
    return QString::fromStdString(s);
}

QColor ToQColor(const Rgb &rgb)
{
    return QColor(rgb[0], rgb[1], rgb[2]);
}

QString ModesText(uint8_t bits)
{
    static const char *names[] = {"4:3", "WS", "LB", "P&S"};
    QStringList parts;
    for (int b = 0; b < 4; ++b)
        if (bits & (1 << b))
            parts << names[b];
    return parts.join('+');
}

QString VcidText(uint32_t v)
{
    return (v & 0xFF) ? QString("%1/%2").arg(v >> 8).arg(v & 0xFF) : QString("%1/*").arg(v >> 8);
}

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

// A letter beside the colour tiles: held down, only its pixel type is shown.
class PixelLetter : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void(bool)> onHold;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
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
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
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
        left_ = left;
        top_ = top;
    }
    void Show(const uint8_t *pixels, int width, int height) override
    {
        if (!pixels || width <= 0 || height <= 0)
            return;
        QImage frame = QImage(pixels, width, height, width * 3, QImage::Format_BGR888).mirrored();
        const QPoint at(left_, top_);
        MainWindow *window = &window_;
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
    static std::vector<ReportHooks *> hooks;
    return hooks;
}

} // namespace

MainWindow::MainWindow(CommandLine commandLine, const char *argv0)
    : commandLine_(std::move(commandLine))
{
    setObjectName("mainWindow");
    hooks_ = std::make_unique<GuiReportHooks>(*this);
    WindowHooks().push_back(hooks_.get());
    InstallReportHooks(hooks_.get());
    prefsFile_ = std::make_unique<PreferencesFile>(ProgramBaseName(argv0), ConfigDir());

    // 1. Icon, menus, drops, tooltips.
    setWindowIcon(AppIcon());
    BuildMenus();
    BuildControls();
    setAcceptDrops(true);

    // 2. The design size is the smallest the window can be.
    adjustSize();
    setMinimumSize(size());

    // 3. Position and size (unless NoSize).
    BindMainWindowPos(*prefsFile_, prefs_, &mainGeometry_);

    // 4. The progress window.
    progress_ = new ProgressDialog(this);
    progress_->hide();
    progress_->onAbort = [this] { abortRequested = true; };
    progress_->onKey = [this](QKeyEvent *e) { return HandleKey(e); };
    progressGeometry_ = std::make_unique<WidgetGeometry>(progress_);
    BindScanWindowPos(*prefsFile_, progressGeometry_.get());

    // 5. Directories, border presets, the general settings; the recent files.
    BindGeneralPreferences(*prefsFile_, prefs_);
    mru_ = std::make_unique<FastOpenCache>(ConfigDir());
    RebuildMruMenu();

    // 6. The auxiliary windows.
    prefsDialog_ = new PreferencesDialog(
        prefs_, [this]() -> Prompts & { return *prompts_; }, this);
    prefsDialog_->onApplied = [this] { ApplyEnginePreferences(); };
    prefsDialog_->onBackgroundChanged = [this] {
        ApplyEnginePreferences();
        RenderPicture();
    };
    zoom_ = new ZoomWindow(this);
    zoom_->hide();
    zoomGeometry_ = std::make_unique<WidgetGeometry>(zoom_);
    BindAuxWindowPos(*prefsFile_, nullptr, zoomGeometry_.get());

    // 7. The settings the engine parts use.
    BindEnginePreferences(*prefsFile_, prefs_);
    ApplyEnginePreferences();

    // 8. Layout and an empty workspace.
    RecomputeLayout();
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
    qApp->installEventFilter(this);

    // 11. The command line, once the event loop runs.
    if (!commandLine_.paths.empty())
        QTimer::singleShot(0, this, [this] { OpenCommandLine(); });
}

MainWindow::~MainWindow()
{
    jobTimer_.stop();
    shuttingDown_ = true;
    abortRequested = true;
    qApp->removeEventFilter(this);
    WaitForJobThread(1000);
    engine_.Destroy();
    overlay_.Clear();
    auto &all = WindowHooks();
    all.erase(std::remove(all.begin(), all.end(), hooks_.get()), all.end());
    InstallReportHooks(all.empty() ? nullptr : all.back());
    CloseLogFile();
}

void MainWindow::SetPrompts(Prompts *prompts)
{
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
    openIfo_ = fileMenu_->addAction("Open IFO", this, [this] { OpenIfoCommand(); });
    openIfo_->setObjectName("openIfoAction");
    openIfo_->setShortcut(QKeySequence("Ctrl+J"));
    fileMenu_->addSeparator();
    saveAll_ = fileMenu_->addAction("Save all modifications \t(Ctrl-S)", this, [this] {
        SaveAllCommand();
    });
    saveAll_->setObjectName("saveAllAction");
    saveAll_->setShortcut(QKeySequence("Ctrl+S"));
    fileMenu_->addSeparator();
    preferencesAction_ = fileMenu_->addAction("Preferences", this, [this] { OpenPreferences(); });
    preferencesAction_->setObjectName("preferencesAction");
    mruSeparator_ = fileMenu_->addSeparator();
    exitAction_ = fileMenu_->addAction("Exit", this, [this] { close(); });

    QMenu *edit = menuBar()->addMenu("&Edit");
    reloadOne_ = edit->addAction("Reload this SPU from file \t(Ctrl-Z)", this, [this] {
        ReloadCurrentCommand();
    });
    reloadOne_->setObjectName("reloadOneAction");
    reloadOne_->setShortcut(QKeySequence("Ctrl+Z"));
    reloadAll_ = edit->addAction("Reload all SPUs from file", this, [this] { RevertAllCommand(); });
    reloadAll_->setObjectName("reloadAllAction");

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
    auto *top = new QHBoxLayout(central);

    // Left: the picture, its slider and options, the two text panels.
    auto *left = new QVBoxLayout;
    picture_ = new PictureArea(central);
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
    frameSlider_->setFocusPolicy(Qt::NoFocus);
    frameSlider_->hide();
    sliderRow->addWidget(frameSlider_, 1);
    connect(frameSlider_, &QSlider::valueChanged, this, [this](int sector) {
        showFrame_->setChecked(false);
        SeekEngine(sector);
    });
    prev_ = SmallButton("<", "prevButton", central);
    next_ = SmallButton(">", "nextButton", central);
    slider_ = new QSlider(Qt::Horizontal, central);
    slider_->setObjectName("subpicSlider");
    slider_->setToolTip("Picks a subpic in the current selection");
    slider_->setFocusPolicy(Qt::NoFocus);
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(prev_);
    sliderRow->addWidget(next_);
    left->addLayout(sliderRow);
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (value != lastShown_)
            ShowSubpic(value, true, true);
    });
    connect(prev_, &QPushButton::clicked, this, [this] { MoveBy(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { MoveBy(1); });

    auto *options = new QHBoxLayout;
    displayMode_ = new QComboBox(central);
    displayMode_->setObjectName("displayModeCombo");
    displayMode_->addItems({"4:3", "16:9 Widescreen", "16:9 Letterboxed", "16:9 Pan & Scan", ""});
    displayMode_->setCurrentIndex(-1);
    connect(displayMode_, &QComboBox::activated, this, [this](int item) { ApplyDisplayMode(item); });
    zoomCombo_ = new QComboBox(central);
    zoomCombo_->setObjectName("zoomCombo");
    zoomCombo_->addItems({"No zoom window", "1x zoom", "2x zoom"});
    connect(zoomCombo_, &QComboBox::activated, this, [this](int item) { OnZoomChosen(item); });
    clutCombo_ = new QComboBox(central);
    clutCombo_->setObjectName("clutCombo");
    clutCombo_->addItems({"Use IFO CLUT", "Use automatic CLUT"});
    clutCombo_->setToolTip("Use CLUT found in IFO, or use custom CLUT adjusted to best show text");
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
    options->addWidget(ignoreTransparency_);
    options->addWidget(showVideo_);
    options->addWidget(showFrame_);
    options->addStretch(1);
    static const char *letters[4] = {"b", "p", "e1", "e2"};
    for (int k = 0; k < 4; ++k) {
        auto *letter = new PixelLetter(letters[k], central);
        letter->setObjectName(QString("letter%1").arg(k));
        letter->onHold = [this, k](bool down) { SetRenderOnly(down ? (1 << k) : 0); };
        letters_[k] = letter;
        tiles_[k] = new ColourTile(central);
        tiles_[k]->setObjectName(QString("tile%1").arg(k));
        tiles_[k]->onClick = [this, k] { PickTileColour(k); };
        options->addWidget(letter);
        options->addWidget(tiles_[k]);
    }
    left->addLayout(options);

    auto *panels = new QHBoxLayout;
    auto *infoGroup = new QGroupBox("Current subpic info: ", central);
    auto *infoLayout = new QVBoxLayout(infoGroup);
    infoPanel_ = new QTextEdit(infoGroup);
    infoPanel_->setObjectName("infoPanel");
    infoPanel_->setReadOnly(true);
    infoPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    infoPanel_->setMinimumHeight(150);
    connect(infoPanel_, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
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
    panels->addWidget(infoGroup, 3);
    panels->addWidget(ocrGroup, 2);
    left->addLayout(panels);
    top->addLayout(left, 1);

    // Right: the selection group; the edit controls go below it.
    auto *right = new QVBoxLayout;
    auto *selection = new QGroupBox("Subpic selection", central);
    selection->setObjectName("selectionGroup");
    auto *g = new QGridLayout(selection);
    streamPrev_ = SmallButton("<", "streamPrev", selection);
    streamNext_ = SmallButton(">", "streamNext", selection);
    streamCombo_ = new QComboBox(selection);
    streamCombo_->setObjectName("streamCombo");
    g->addWidget(streamPrev_, 0, 0);
    g->addWidget(streamNext_, 0, 1);
    g->addWidget(streamCombo_, 0, 2, 1, 2);
    vcidPrev_ = SmallButton("<", "vcidPrev", selection);
    vcidNext_ = SmallButton(">", "vcidNext", selection);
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
    charsEdit_ = new QLineEdit(selection);
    charsEdit_->setObjectName("charsEdit");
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
    g->addWidget(countField_, 6, 0, 1, 2);
    g->addWidget(new QLabel("Goto subpic:", selection), 6, 2, Qt::AlignRight);
    gotoEdit_ = new QLineEdit(selection);
    gotoEdit_->setObjectName("gotoEdit");
    gotoEdit_->setMaximumWidth(70);
    g->addWidget(gotoEdit_, 6, 3);
    right->addWidget(selection);
    right->addStretch(1);
    top->addLayout(right, 0);

    connect(streamCombo_, &QComboBox::activated, this, [this] { ClearCharFilterAndRebuild(); });
    connect(vcidCombo_, &QComboBox::activated, this, [this] { ClearCharFilterAndRebuild(); });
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
    connect(charsEdit_, &QLineEdit::textEdited, this, [this](const QString &text) {
        charsCheck_->setChecked(!text.isEmpty());
        RebuildSelection(false);
    });
    connect(gotoEdit_, &QLineEdit::editingFinished, this, [this] { GotoSubpic(); });
}

// ---------------------------------------------------------------------------------------
// Preferences and start-up.

void MainWindow::ApplyEnginePreferences()
{
    // Crop borders to the codec, colours to the rendering, the closed-caption note to the
    // scanner. The hearing-impaired brackets, the retiming range and the playback rate
    // are taken from prefs_ by their users when they run.
    editSettings_.cropBorderX = std::clamp(prefs_.cropBackgroundBorderX, 0, 720);
    editSettings_.cropBorderY = std::clamp(prefs_.cropBackgroundBorderY, 0, 576);
    editSettings_.forceEvenMoves = prefs_.forceEvenMoves != 0;
    DisplayState state = CurrentDisplayState();
    state.autoColours.text = uint32_t(prefs_.defaultAutoPixColor) & 0xFFFFFF;
    state.autoColours.background = uint32_t(prefs_.defaultAutoBkgColor) & 0xFFFFFF;
    state.autoColours.antiAlias1 = uint32_t(prefs_.defaultAutoAA1Color) & 0xFFFFFF;
    state.autoColours.antiAlias2 = uint32_t(prefs_.defaultAutoAA2Color) & 0xFFFFFF;
    state.autoColours.displayBackground = uint32_t(prefs_.defaultBackgdColor) & 0xFFFFFF;
    SetDisplayState(state);
    alertClosedCaptions = prefs_.alertIfClosedCaptions != 0;
    engine_.SetDownSampling(std::clamp(prefs_.frameDownSampling, 0, 4));
}

void MainWindow::OpenCommandLine()
{
    const auto &paths = commandLine_.paths;
    const std::string ext = LowerExtension(paths[0]);
    if (ext != ".sup" && ext != ".vob") {
        AlertMessage("Error, Quillmarch can only open sup or vob files");
        return;
    }
    if (ext == ".sup") {
        ResetWorkspace();
        if (LoadSup(paths[0]) != 0)
            return;
        RebuildSelection(true);
        setWindowTitle(Q(paths[0]));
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

void MainWindow::Reset()
{
    RunOnUi([this] { ResetWorkspace(); });
}

void MainWindow::ResetWorkspace()
{
    // The engine's hooks point at a record: stop it before the records go.
    overlay_.Clear();
    engine_.Stop(false);
    engine_.WaitIdle();
    videoVisible_ = false;
    framePosition_ = -1;
    pendingSeek_ = -1;
    SpuStore::Reset();
    current_ = nullptr;
    lastShown_ = -1;
    setWindowTitle(kVersionText);
    {
        QSignalBlocker b1(streamCombo_), b2(vcidCombo_);
        streamCombo_->clear();
        streamCombo_->addItem("All Streams");
        vcidCombo_->clear();
        vcidCombo_->addItem("All VCID");
    }
    streamChoice_ = 0;
    infoPanel_->clear();
    ocrPanel_->clear();
    lastInfo_ = {};
    {
        QSignalBlocker b(slider_);
        slider_->setRange(0, 0);
        slider_->setValue(0);
    }
    slider_->hide();
    prev_->hide();
    next_->hide();
    modifiedOnly_->setChecked(false);
    charsCheck_->setChecked(false);
    forcedOnly_->setChecked(false);
    transparentOnly_->setChecked(false);
    showFrame_->setChecked(false);
    charsEdit_->clear();
    countField_->clear();
    warned43_ = false;
    highlightButton_ = 0;
    RenderPicture();
    UpdateMenus();
}

bool MainWindow::CanDiscard()
{
    if (!writable || !HasModifications())
        return true;
    return prompts_->YesNo(this,
                           "You have modified some of the subpics or some of the CLUTs... \n"
                           "Do you want to close without saving?");
}

void MainWindow::UpdateMenus()
{
    const bool idle = idle_;
    openVob_->setEnabled(idle);
    openDomain_->setEnabled(idle);
    openSup_->setEnabled(idle);
    openIfo_->setEnabled(idle && supSource);
    saveAll_->setEnabled(idle && writable);
    reloadOne_->setEnabled(idle && reloadAllowed);
    reloadAll_->setEnabled(idle && reloadAllowed);
    for (QAction *a : mruActions_)
        a->setEnabled(idle);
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
    ResetWorkspace();
    for (const QString &p : paths)
        files.AddFile(p.toStdString());
    files.SortAndCheck();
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
    files.ExpandFullDomain(path.toStdString());
    retimeAllowed = true;
    ShowProgressAndScan();
    prefs_.lastVOBDir = path.toStdString();
}

void MainWindow::ShowProgressAndScan()
{
    progress_->SetProgress(0, "", "");
    progress_->show();
    if (prefs_.autoForceDisplayVideo)
        showVideo_->setChecked(true);
    showVideo = showVideo_->isChecked();
    frameSlider_->setVisible(showVideo);
    videoVisible_ = false;
    OpenFilesInEngine();
    StartScan();
}

void MainWindow::OpenFilesInEngine()
{
    engine_.Stop(false);
    engine_.WaitIdle();
    framePosition_ = -1;
    pendingSeek_ = -1;
    videoFrame_ = {};
    if (files.count() > 0)
        engine_.OpenFiles(files.file(0).path, files.count() > 1, 0);
}

void MainWindow::OpenSupCommand()
{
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
    ifoDir_ = QFileInfo(path).absolutePath();
    prefs_.lastSUPDir = ifoDir_.toStdString() + "/";
    if (prefs_.askForIFOs)
        OpenIfoCommand();
}

bool MainWindow::OpenSup(const QString &path)
{
    videoVisible_ = false;
    if (LoadSup(path.toStdString()) != 0)
        return false;
    modifiedOnly_->setChecked(false);
    RebuildSelection(true);
    showVideo_->setChecked(false);
    showVideo = false;
    frameSlider_->hide();
    setWindowTitle(path);
    clutCombo_->setCurrentIndex(1);
    UpdateMenus();
    ShowSubpic(Position(), true, true);
    return true;
}

void MainWindow::OpenIfoCommand()
{
    if (!supSource || jobRunning_)
        return;
    const QString path
        = prompts_->OpenFileName(this, "Load IFO file", ifoDir_, "IFO Files (*.IFO *.ifo)");
    if (path.isEmpty())
        return;
    if (LoadIfoForSup(path.toStdString()) != 0)
        return;
    clutCombo_->setCurrentIndex(0);
    ShowSubpic(Position(), true, true);
}

void MainWindow::ReplaceBitmap(const QString &path)
{
    if (!current_)
        return;
    LoadBmp(*current_,
            ThreadPixelMap(),
            path.toStdString(),
            ChooseClut(),
            nullptr,
            CurrentDisplayState(),
            editSettings_);
    prefs_.lastPPMDir = QFileInfo(path).absolutePath().toStdString() + "/";
    ShowSubpic(Position(), true, true);
}

void MainWindow::SaveAllCommand()
{
    if (jobRunning_ || !writable
        || !prompts_->OkCancel(this,
                               "This will save all your changes to file. No undo...\nProceed?"))
        return;
    if (supSource) {
        // In place, on this thread, without a job.
        SaveSup(std::string());
    } else {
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

void MainWindow::ReloadCurrentCommand()
{
    if (!reloadAllowed || jobRunning_ || !current_)
        return;
    QTextCursor keep = ocrPanel_->textCursor();
    current_->Reload();
    framePosition_ = -1;
    RebuildSelection(true);
    ocrPanel_->setTextCursor(keep);
}

bool MainWindow::InDisplay(const QPoint &at) const
{
    return at.x() >= layout_.left && at.x() < layout_.right && at.y() >= layout_.top
           && at.y() < layout_.bottom;
}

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
    const int dy = int((at.y() - dragStart_.y()) / layout_.vScale);
    const Qt::KeyboardModifiers keys = event->modifiers();
    bool changed = false;
    if (!(keys & Qt::AltModifier) && current_->verticalMove != dragVertical_ - dy)
        changed
            |= SetVerticalMove(*current_, ThreadPixelMap(), dragVertical_ - dy, editSettings_) == 0;
    if (!(keys & Qt::ControlModifier) && CanMoveHorizontally(*current_)
        && current_->horizontalMove != dragHorizontal_ + dx)
        changed |= SetHorizontalMove(*current_, dragHorizontal_ + dx) == 0;
    if (changed)
        ShowSubpic(Position(), true, true);
}

void MainWindow::OnPictureRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    SetRenderOnly(0);
}

void MainWindow::DropFiles(const QStringList &paths)
{
    raise();
    activateWindow();
    // Drops are refused while a job runs.
    if (paths.isEmpty() || jobRunning_)
        return;
    clutCombo_->setCurrentIndex(0);
    const std::string firstExt = LowerExtension(paths.front().toStdString());
    if (firstExt == ".sup") {
        if (!CanDiscard())
            return;
        videoVisible_ = false;
        if (LoadSup(paths.front().toStdString()) != 0)
            return;
        setWindowTitle(paths.front());
        ifoDir_ = QFileInfo(paths.front()).absolutePath();
        if (prefs_.askForIFOs)
            OpenIfoCommand();
        clutCombo_->setCurrentIndex(1);
        ApplyDisplayMode(0);
        RebuildSelection(true);
        UpdateMenus();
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
    for (int i = 0; i < int(paths.size()); ++i) {
        const std::string p = paths[i].toStdString();
        if (LowerExtension(p) != ".vob") {
            AlertMessage("Error: I can only open VOB or SUP files");
            return;
        }
    }
    if (!CanDiscard())
        return;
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
    ResetWorkspace();
    for (const std::string &p : bySlot) {
        if (p.empty())
            continue;
        if (files.AddFile(p) != 0) {
            AlertF(0, "Error opening %s\nIs the file writeable?", p.c_str());
            return;
        }
        setWindowTitle(Q(p));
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
    if (jobRunning_) {
        event->ignore();
        return;
    }
    QStringList paths;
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
        a->deleteLater();
    }
    mruActions_.clear();
    mru_->RebuildMru();
    const auto &entries = mru_->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        auto *action = new QAction(Q(FastOpenCache::MenuText(entries[i])), fileMenu_);
        action->setObjectName(QString("mru%1").arg(i));
        if (i == 0)
            action->setShortcut(QKeySequence("Ctrl+O"));
        const int index = int(i);
        connect(action, &QAction::triggered, this, [this, index] { FastOpenFromMru(index); });
        fileMenu_->insertAction(exitAction_, action);
        mruActions_ << action;
    }
    prefs_.numMRU = mru_->Count();
    UpdateMenus();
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

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!CanDiscard()) {
        event->ignore();
        return;
    }
    WritePreferences(*prefsFile_, prefs_);
    if (engine_.IsPlaying())
        engine_.Stop(false);
    zoom_->hide();
    event->accept();
}

void MainWindow::changeEvent(QEvent *event)
{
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
    Notify([this] {
        if (Count() == 0 && Total() >= 1)
            ClearCharFilterAndRebuild();
    });
}

void MainWindow::OnStreamFound(int)
{
    // A .sup source lists its streams as they are found; VOB files list them from the
    // IFO when the picture is drawn.
    Notify([this] {
        if (supSource)
            RebuildSupStreamCombo();
    });
}

void MainWindow::RebuildSupStreamCombo()
{
    QSignalBlocker b(streamCombo_);
    streamCombo_->clear();
    streamCombo_->addItem("All Streams");
    for (int i = 0; i <= HighestStream() && i < kStreams; ++i)
        streamCombo_->addItem(QString("0x%1").arg(0x20 + i, 0, 16));
    streamCombo_->setCurrentIndex(1);
    streamChoice_ = 1;
}

void MainWindow::OnVcidFound(uint32_t vcid)
{
    Notify([this, vcid] { vcidCombo_->addItem(VcidText(vcid)); });
}

void MainWindow::OnVideoFormat()
{
    Notify([this] {
        RecomputeLayout();
        RenderPicture();
    });
}

void MainWindow::OnFilesOpened(const VobFileSet &)
{
    RunOnUi([this] {
        if (!shuttingDown_)
            OpenFilesInEngine();
    });
}

void MainWindow::PostEngineMessage(int code)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (shuttingDown_)
                return;
            // A frame asked for while the engine was busy is asked for now.
            if ((code == ID_RUN_ENDED || code == ID_SECTOR_HIT) && pendingSeek_ >= 0
                && !engine_.IsBusy()) {
                const int32_t sector = pendingSeek_;
                pendingSeek_ = -1;
                SeekEngine(sector);
            }
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------
// Selection.

int MainWindow::Position() const
{
    return slider_->value();
}

int MainWindow::HighestStream() const
{
    std::lock_guard guard(lock);
    return highestStream;
}

void MainWindow::SetStreamChoice(int item)
{
    int limit = std::min(HighestStream() + 1, streamCombo_->count() - 1);
    item = std::clamp(item, 0, std::max(limit, 0));
    streamCombo_->setCurrentIndex(item);
    ClearCharFilterAndRebuild();
}

void MainWindow::SetVcidChoice(int item)
{
    int limit = std::min(int(VcidsSnapshot().size()), vcidCombo_->count() - 1);
    item = std::clamp(item, 0, std::max(limit, 0));
    vcidCombo_->setCurrentIndex(item);
    ClearCharFilterAndRebuild();
}

void MainWindow::ClearCharFilterAndRebuild()
{
    charsCheck_->setChecked(false);
    RebuildSelection(false);
    if (Count() == 0) {
        infoPanel_->clear();
        lastInfo_ = {};
    }
}

void MainWindow::RebuildSelection(bool force)
{
    if (streamCombo_->view()->isVisible())
        return;
    const int oldPosition = slider_->value();
    const SpuRecord *old = oldPosition < Count() ? selected[size_t(oldPosition)] : nullptr;
    const int64_t oldNumber = old ? int64_t(old->spuNumber) : -1;
    streamChoice_ = std::max(streamCombo_->currentIndex(), 0);

    SelectFilter f;
    f.currentPosition = old ? oldPosition : -1;
    f.stream = streamChoice_ > 0 ? streamChoice_ - 1 : -1;
    const int vcidChoice = vcidCombo_->currentIndex();
    if (vcidChoice > 0) {
        auto table = VcidsSnapshot();
        if (vcidChoice - 1 < int(table.size())) {
            uint32_t v = table[size_t(vcidChoice - 1)];
            f.vobId = uint16_t(v >> 8);
            f.cellId = uint8_t(v & 0xFF);
        }
    }
    f.modifiedOnly = modifiedOnly_->isChecked();
    f.useChars = charsCheck_->isChecked();
    f.chars = charsEdit_->text().left(127).toStdString();
    f.forcedCode = forcedOnly_->isChecked() ? 0 : -1;
    f.transparentOnly = transparentOnly_->isChecked();
    const int newPosition = Select(f);
    const int count = Count();

    {
        QSignalBlocker b(slider_);
        slider_->setRange(0, std::max(count - 1, 0));
        if (newPosition != -1)
            slider_->setValue(newPosition);
    }
    slider_->setVisible(count > 1);
    prev_->setVisible(count > 1);
    next_->setVisible(count > 1);
    frameSlider_->setVisible(count > 1 && showVideo);
    charsCheck_->setEnabled(textAvailable && !jobRunning_);
    countField_->setText(QString("%1 SPUs").arg(count));

    if (!supSource && prefs_.autoDisplayMode && newPosition != -1) {
        current_ = selected[size_t(newPosition)];
        AdaptDisplayMode();
    }
    if (force || newPosition == -1 || int64_t(selected[size_t(newPosition)]->spuNumber) != oldNumber)
        ShowSubpic(slider_->value(), true, true);
}

void MainWindow::ShowSubpic(int position, bool updateVideo, bool updateInfo)
{
    if (position < 0 || position >= Count()) {
        current_ = nullptr;
        lastShown_ = position;
        RenderPicture();
        return;
    }
    SpuRecord *spu = selected[size_t(position)];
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
            if (i > 0)
                cursor.insertBlock();
            cursor.insertText(Q(line.text), format);
        }
        UpdateFrameSlider(*spu);
        if (position != lastShown_) {
            highlightButton_ = 0;
            QSignalBlocker b(frameSlider_);
            frameSlider_->setValue(frameSlider_->minimum());
        }
    }
    lastShown_ = position;
    Analyse(*spu, ThreadPixelMap());
    spu->SelectSequence(spu->currentSequence);
    UpdateTiles();
    if (updateVideo) {
        RefreshOcrPanel();
        if (showVideo && hasMpeg2Video) {
            ShowVideoFrame();
        } else {
            videoVisible_ = false;
            RenderPicture();
        }
    }
}

void MainWindow::ApplyShowVideo()
{
    showVideo = showVideo_->isChecked();
    frameSlider_->setVisible(showVideo && Count() > 1);
    if (!showVideo)
        videoVisible_ = false;
    framePosition_ = -1;
    ShowSubpic(Position(), true, true);
}

void MainWindow::UpdateFrameSlider(const SpuRecord &spu)
{
    // From the unit's VOBU to the VOBU of the next unit of its stream, scaled by the share
    // of the gap to it that the unit is shown for.
    const int32_t start = spu.navLba >= 0 ? spu.navLba : int32_t(spu.packs[0].lba);
    int32_t end = start;
    const SpuRecord *next = NextInStream(int(spu.spuNumber));
    const bool hasStop
        = spu.SequenceCount() > 1 && spu.FindCommand(kStpDsp, spu.SequenceCount() - 1) >= 0;
    if (next && hasStop && next->navLba > start) {
        const int frameMs = frameTicks / 90;
        int maximum = 734287;
        if (next->contPts > spu.contPts)
            maximum = int(next->contPts / 90) - int(spu.contPts / 90) - frameMs;
        maximum = std::clamp(maximum, 1, 734287);
        const int position = std::clamp(DelayMs(spu, -1), 0, maximum);
        end = start + int32_t(int64_t(position) * (next->navLba - start) / maximum);
    }
    QSignalBlocker b(frameSlider_);
    frameSlider_->setRange(start, end);
}

void MainWindow::ShowVideoFrame()
{
    SpuRecord *spu = current_;
    overlay_.SetSubpic(spu, ChooseClut(), videoMode_, float(layout_.vScale));
    SyncDisplayState();
    if (showFrame_->isChecked()) {
        QSignalBlocker b(frameSlider_);
        frameSlider_->setValue(frameSlider_->maximum());
    }
    const int32_t sector = frameSlider_->value();
    videoVisible_ = true;
    if (sector == framePosition_ && !engine_.IsBusy())
        engine_.Repaint();
    else
        SeekEngine(sector);
    RenderPicture();
}

void MainWindow::SeekEngine(int32_t sector)
{
    if (!showVideo || !hasMpeg2Video)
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
    videoFrame_ = frame;
    videoPos_ = at;
    if (videoVisible_)
        RenderPicture();
}

void MainWindow::SyncDisplayState()
{
    DisplayState state = CurrentDisplayState();
    renderFlags_ = (renderFlags_ & ~kIgnoreTransparency)
                   | (ignoreTransparency_->isChecked() ? kIgnoreTransparency : 0);
    state.displayMode = renderFlags_;
    state.selectedButton = highlightButton_;
    state.highlightKind = highlightState_;
    SetDisplayState(state);
}

void MainWindow::MoveBy(int delta)
{
    {
        QSignalBlocker b(slider_);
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
        const SpuRecord *r = selected[size_t(i)];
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

bool MainWindow::HandleKey(QKeyEvent *event)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    QWidget *focus = QApplication::focusWidget();
    const bool inPanelOrGoto = focus == ocrPanel_ || focus == gotoEdit_;

    if (key == Qt::Key_Escape) {
        abortRequested = true;
        return true;
    }
    if (key == Qt::Key_F1) {
        ShowManual();
        return true;
    }
    if (key == Qt::Key_F5) {
        RenderPicture();
        update();
        return true;
    }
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
        default:
            break;
        }
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The hidden default button: the focus goes to the window, so that an edit field
        // applies its value.
        if (focus == charsEdit_) {
            charsCheck_->setChecked(!charsEdit_->text().isEmpty());
            RebuildSelection(false);
        }
        if (focus && focus != centralWidget())
            centralWidget()->setFocus();
        return true;
    }
    if (!ctrl)
        return false;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        highlightButton_ = key == Qt::Key_0 ? 9 : key - Qt::Key_1;
        ShowSubpic(Position(), true, true);
        return true;
    }
    switch (key) {
    case Qt::Key_D:
        zoomCombo_->setCurrentIndex(zoomCombo_->currentIndex() == 0 ? 1 : 0);
        OnZoomChosen(zoomCombo_->currentIndex());
        return true;
    case Qt::Key_G:
        gotoEdit_->setFocus();
        gotoEdit_->clear();
        return true;
    case Qt::Key_N:
    case Qt::Key_P:
        if (current_ && current_->buttonCount > 0) {
            int n = int(current_->buttonCount);
            highlightButton_ = (highlightButton_ + (key == Qt::Key_N ? 1 : n - 1)) % n;
            ShowSubpic(Position(), true, true);
        }
        return true;
    case Qt::Key_Q:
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
        && !showVideo_->isEnabled() && !hasMpeg2Video && !supSource && files.count() > 0) {
        AlertMessage("The background video seems to be of type MPEG-1\n"
                     "Quillmarch can't display MPEG-1 video at this point");
        return true;
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    // Only keys sent to this window; the progress window forwards its own.
    if (widget->window() != this)
        return false;
    // Keys typed into the character field go to it.
    if (widget == charsEdit_ || QApplication::focusWidget() == charsEdit_) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter
            && key->key() != Qt::Key_Escape)
            return false;
    }
    return HandleKey(static_cast<QKeyEvent *>(event));
}

// ---------------------------------------------------------------------------------------
// Info and OCR panels.

void MainWindow::SaveInfoAsText()
{
    const QString path = prompts_->SaveFileName(this,
                                                "Save all selected subpic info as a text file",
                                                QString(),
                                                "(*.txt)");
    if (path.isEmpty())
        return;
    FILE *out = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!out) {
        AlertMessage("Couldn't open file for writing!");
        return;
    }
    const int keep = slider_->value();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int p = 0; p < Count(); ++p) {
        {
            QSignalBlocker b(slider_);
            slider_->setValue(p);
        }
        ShowSubpic(p, false, true);
        // The panel's lines, each ending in a blank where the panel has a carriage return.
        for (const InfoLine &line : lastInfo_.lines)
            std::fprintf(out, "%s \n", line.text.c_str());
        std::fputs("\n", out);
    }
    std::fclose(out);
    {
        QSignalBlocker b(slider_);
        slider_->setValue(keep);
    }
    ShowSubpic(keep, true, true);
    QApplication::restoreOverrideCursor();
}

void MainWindow::RefreshOcrPanel()
{
    QTextCursor cursor = ocrPanel_->textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    ocrPanel_->clear();
    if (!current_ || current_->ocrText[0][0] == '\0')
        return;
    QStringList lines;
    for (const auto &slot : current_->ocrText) {
        if (slot[0] == '\0')
            break;
        QString line = QString::fromLatin1(slot.data(), int(strnlen(slot.data(), slot.size())));
        int lf = line.indexOf('\n');
        if (lf >= 0)
            line.truncate(lf);
        lines << line;
    }
    ocrPanel_->setPlainText(lines.join('\n'));
    ocrPanel_->selectAll();
    ocrPanel_->setFontFamily("Tahoma");
    QTextCursor restore = ocrPanel_->textCursor();
    const int end = int(ocrPanel_->toPlainText().size());
    restore.setPosition(std::min(anchor, end));
    restore.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
    ocrPanel_->setTextCursor(restore);
}

// ---------------------------------------------------------------------------------------
// The job frame.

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

// ---------------------------------------------------------------------------------------
// Picture.

void MainWindow::RecomputeLayout()
{
    if (displayMode_->currentIndex() < 0 || displayMode_->currentIndex() > 3) {
        displayMode_->setCurrentIndex(aspectCode == 3 || aspectCode == 4 ? 1 : 0);
        videoMode_ = kVideoNormal;
    }
    layout_ = ComputePictureLayout(0,
                                   0,
                                   picture_->width(),
                                   picture_->height(),
                                   pictureWidth > 0 ? pictureWidth : kFrameWidth,
                                   PictureHeight(),
                                   aspectCode);
    showVideo_->setEnabled(hasMpeg2Video);
    if (hasMpeg2Video) {
        if (videoVisible_ && current_)
            overlay_.SetSubpic(current_, ChooseClut(), videoMode_, float(layout_.vScale));
        engine_.SetDisplayMode(videoMode_);
        engine_.SetPosition(layout_.left, layout_.top, false);
        engine_.SetScale(float(layout_.hScale), float(layout_.vScale), !engine_.IsBusy());
    }
}

void MainWindow::ApplyDisplayMode(int item)
{
    switch (item) {
    case 0:
        aspectCode = 2;
        videoMode_ = kVideoNormal;
        break;
    case 1:
        aspectCode = 3;
        videoMode_ = kVideoNormal;
        break;
    case 2:
        aspectCode = 2;
        videoMode_ = kVideoLetterbox;
        break;
    case 3:
        aspectCode = 2;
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

void MainWindow::AdaptDisplayMode()
{
    if (!current_ || (supSource && supIfoPath.empty()))
        return;
    const VcidInfo *info = FindVcidInfo(current_->vobId, current_->cellId);
    if (!info)
        return;
    const uint8_t bits = info->spModes[current_->streamNumber];
    const int item = displayMode_->currentIndex();
    if (item >= 0 && item <= 3 && (bits & (1 << item)))
        return;
    int choice = 3;
    for (int b = 0; b < 4; ++b)
        if (bits & (1 << b)) {
            choice = b;
            break;
        }
    ApplyDisplayMode(choice);
}

const Clut *MainWindow::ChooseClut()
{
    if (!current_ || clutCombo_->currentIndex() == 1)
        return nullptr;
    const Clut *clut = GetClut(current_->vobId, current_->cellId);
    if (!clut)
        clut = current_->clut;
    if (!clut)
        clutCombo_->setCurrentIndex(1);
    return clut;
}

void MainWindow::OnClutChosen(int item)
{
    if (item == 0 && current_ && !GetClut(current_->vobId, current_->cellId) && !current_->clut) {
        if (supSource)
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
    GetClut(uint16_t(info.key >> 8), uint8_t(info.key & 0xFF), &names, modes);
    const int highest = HighestStream();
    QStringList items{"All Streams"};
    for (int i = 0; i <= highest && i < kStreams; ++i)
        items << Q(names[size_t(i)]) + " " + ModesText(modes[i]);
    // Unchanged lists are left alone, and so is an open one.
    bool same = streamCombo_->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = streamCombo_->itemText(i) == items[i];
    if (same || streamCombo_->view()->isVisible())
        return;
    QSignalBlocker b(streamCombo_);
    const int keep = streamChoice_;
    streamCombo_->clear();
    streamCombo_->addItems(items);
    streamCombo_->setCurrentIndex(std::min(keep, streamCombo_->count() - 1));
}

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
    // With the automatic colours a tile picks the colour of its role. Picking a CLUT
    // index for the IFO colours arrives with the colour edit.
    if (!current_ || clutCombo_->currentIndex() != 1)
        return;
    int *target;
    QString title;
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
    ApplyEnginePreferences();
    ShowSubpic(Position(), true, true);
}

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
    const bool video = videoVisible_ && !videoFrame_.isNull();
    if (video) {
        p.setClipRect(display);
        p.drawImage(videoPos_, videoFrame_);
        p.setClipping(false);
    }
    if (spu && spu->loaded) {
        SyncDisplayState();
        // The stream list and the one-time 4:3 warning follow the IFO entry.
        if (const VcidInfo *info = FindVcidInfo(spu->vobId, spu->cellId); info && info->clut) {
            // A .sup source keeps the list of its own streams.
            if (!supSource)
                RebuildStreamCombo(*info);
            bool only43 = true;
            for (int s = 0; s <= HighestStream() && s < kStreams; ++s)
                if (info->spModes[size_t(s)] & ~kMode43)
                    only43 = false;
            if (only43 && prefs_.warnIfOnly4_3 && !warned43_) {
                warned43_ = true;
                AlertMessage("Warning! This VTS can only be displayed as a 4:3 aspect ratio\n"
                             "Don't move the subtitles in the black bar or you won't be able "
                             "to zoom on your TV.");
            }
        }
        const DisplayState state = CurrentDisplayState();
        const Clut *clut = ChooseClut();
        PixelMap &map = ThreadPixelMap();
        const int w = int(spu->width * layout_.hScale) + 8;
        const int h = int(spu->height * layout_.vScale) + 8;
        std::vector<uint8_t> buffer(size_t(std::max(w, 4)) * size_t(std::max(h, 1)) * 3);
        int columns = 0, rows = 0;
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
        if (zoomMode_ == 0 && zoomCombo_->currentIndex() != 0)
            zoomCombo_->setCurrentIndex(0);
        for (int k = 0; k < 4; ++k)
            tiles_[k]->SetColour(ToQColor(tileColours_[size_t(k)]));
    }
    p.end();
    picture_->SetImage(image);
}

// ---------------------------------------------------------------------------------------
// Help.

void MainWindow::WriteHelpFile(const QString &resource, const QString &fileName)
{
    const std::filesystem::path dir = TempDir();
    const QString target = dir.empty() ? QString() : QDir(Q(dir.string())).filePath(fileName);
    if (!target.isEmpty()) {
        QFile source(resource);
        QFile out(target);
        if (source.open(QIODevice::ReadOnly)
            && out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QTextDocument doc;
            doc.setMarkdown(QString::fromUtf8(source.readAll()));
            out.write(doc.toHtml().toUtf8());
        }
    }
    if (target.isEmpty() || !prompts_->OpenUrl(target))
        AlertMessage("Can't open help!!");
}

void MainWindow::ShowManual()
{
    WriteHelpFile(":/docs/manual.md", "Temp1.html");
}

void MainWindow::ShowGuide(const QString &name)
{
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
    if (box.clickedButton() == manual)
        ShowManual();
}

} // namespace qm::ui
