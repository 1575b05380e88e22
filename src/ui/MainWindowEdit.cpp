// The main window's edit controls and commands: position, borders, transparency,
// colours, DCSQT choice, start command, duration, fade, hide and crop of the current
// subpicture; repeating the last modification on one more subpicture (Ctrl-V) or on the
// selection (the apply-to-all job); re-timing one subpicture or the selection (the
// retime job); revert, save and the .srt export.
//
// Every change goes through the workspace and is recorded in its last modification.
#include "ApplyAllDialog.h"
#include "ColorPickDialog.h"
#include "MainWindow.h"
#include "MoveDialog.h"
#include "PictureWidgets.h"
#include "ProgressDialog.h"
#include "base/OsFile.h"
#include "base/ReportHooks.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "subfiles/SrtFile.h"
#include "ui/UiText.h"

#include <cmath>

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>

namespace qm::ui {

namespace {

// The offset is the slider position minus the centre: position 640 moves the subpicture by 640 -
// 600 = 40 and position 560 by -40. Typed amounts are clamped to the same range, so the slider can
// always show them.
constexpr int kVerticalCentre = 600;   // the vertical slider's 0..1200 is -600..600
constexpr int kHorizontalCentre = 500; // the horizontal slider's 0..1000 is -500..500
constexpr int kMaxBorder = 120;
// The range the duration slider has after a reset. Once a unit with a timed stop is shown,
// SyncEditControls replaces it with that unit's own limits.
constexpr int kResetDurationMs = 10000;

// Asked after the move dialog is accepted, separately for one unit and for the selection. Only a
// yes is remembered, so a cancelled question comes up again on the next attempt.
const char *const kNoUndoQuestion = "There is NO undo for this\nThe VOB file will be modified. "
                                    "Proceed?";

// The arrows of a spin control without a value of its own: each step is handed on. Up
// is +1.
class StepArrows : public QAbstractSpinBox
{
public:
    // The base class brings its own text field. It is made read-only and squeezed to the width of
    // the arrows, as the number belongs to the line edit beside it. Click focus keeps the arrows
    // out of the tab order.
    explicit StepArrows(QWidget *parent)
        : QAbstractSpinBox(parent)
    {
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        lineEdit()->setReadOnly(true);
        setFixedWidth(24);
        setFocusPolicy(Qt::ClickFocus);
    }
    // May be empty, in which case steps are dropped. The count can be more than one in size, since
    // the base class multiplies the step for the page keys, so handlers have to use the number and
    // not just its sign.
    std::function<void(int)> onStep;
    void stepBy(int steps) override
    {
        if (onStep)
            onStep(steps);
    }

protected:
    // Both directions stay open because this control has no value that could reach an end. The
    // limits are enforced by the slider or list that the step is handed to.
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
};

QLabel *Caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A new slider stands at its lowest value, which for the position sliders means -600 and -500 and
// not "no move". The sliders are therefore connected only after they are built, and
// ResetEditControls puts them in the middle with their signals blocked.
QSlider *EditSlider(const char *name, const QString &tip, int min, int max, QWidget *parent)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    s->setToolTip(tip);
    s->setRange(min, max);
    s->setMinimumWidth(150);
    return s;
}

QLineEdit *AmountField(const char *name, const QString &tip, QWidget *parent)
{
    auto *f = new QLineEdit(parent);
    f->setObjectName(name);
    f->setToolTip(tip);
    f->setMaximumWidth(64);
    return f;
}

StepArrows *Arrows(const char *name, QWidget *parent)
{
    auto *a = new StepArrows(parent);
    a->setObjectName(name);
    return a;
}

QPushButton *EditButton(const QString &text, const char *name, const QString &tip, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoDefault(false);
    return b;
}

// A stop counts only in the last sequence, and only when that is not also the first. With two
// sequences, number 1 is searched; with one sequence, or none, the first test fails and no search
// is made. The duration controls, the "Inf." button and the offer to add a stop all depend on this
// answer.
bool HasTimedStop(const SpuRecord &r)
{
    return r.SequenceCount() > 1 && r.FindCommand(kStpDsp, r.SequenceCount() - 1) >= 0;
}

// A whole number typed into a field; nothing for other text.
std::optional<int> FieldNumber(const QLineEdit *field)
{
    // Spaces around the number are accepted. An empty field, "12.5" or a number too large for an
    // int gives nothing, and the callers then put the unit's present value back into the field.
    bool ok = false;
    const int v = field->text().trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction.

void MainWindow::BuildEditMenu(QMenu *edit)
{
    // The shortcuts are the window's keys, so that they work in every control.
    applyLastAll_ = edit->addAction("Apply last modifications to all \t(Ctrl-A)", this, [this] {
        // This way in first sets the dialog's choices from the last modification. The "Apply to
        // all selected" button opens the same dialog with its choices left as they were.
        PresetApplyAllCommand();
    });
    applyLastAll_->setObjectName("applyLastAllAction");
    applyLast_ = edit->addAction("Apply last modifications \t(Ctrl-V)", this, [this] {
        ApplyLastModificationCommand();
    });
    applyLast_->setObjectName("applyLastAction");
    edit->addSeparator();
}

// Builds the widgets first, then the dialogs, then the connections, so that setting ranges and
// items starts no edit. The arrows of the position and border rows only move their slider, and the
// slider's signal makes the edit, so arrows and slider share one path. The grid has three columns;
// the last widget of a row advances the row counter.
void MainWindow::BuildEditControls(QVBoxLayout *column, QWidget *parent)
{
    auto *group = new QGroupBox("Modify current subpic", parent);
    group->setObjectName("editGroup");
    auto *g = new QGridLayout(group);
    g->setVerticalSpacing(3);
    int row = 0;

    // Vertical and horizontal position.
    g->addWidget(Caption("down ----- move subpic ----- up", group), row++, 0, 1, 3);
    verticalSlider_ = EditSlider("verticalSlider",
                                 "Moves the subpic currently displayed up and down",
                                 0,
                                 2 * kVerticalCentre,
                                 group);
    verticalField_ = AmountField("verticalField", "Enter amount to move the subpic here.", group);
    // The local pointer keeps the type StepArrows, which is known in this source file only,
    // because onStep has to be set on it further down. The member serves for enabling and
    // disabling.
    auto *verticalSpin = Arrows("verticalSpin", group);
    verticalSpin_ = verticalSpin;
    g->addWidget(verticalSlider_, row, 0);
    g->addWidget(verticalField_, row, 1);
    g->addWidget(verticalSpin, row++, 2);
    g->addWidget(Caption("left ----- move subpic ----- right", group), row++, 0, 1, 3);
    horizontalSlider_ = EditSlider("horizontalSlider",
                                   "Moves subpic left or right. If disabled, crop the background "
                                   "(button below).",
                                   0,
                                   2 * kHorizontalCentre,
                                   group);
    horizontalField_
        = AmountField("horizontalField", "Enter amount to move the subpic here.", group);
    auto *horizontalSpin = Arrows("horizontalSpin", group);
    horizontalSpin_ = horizontalSpin;
    g->addWidget(horizontalSlider_, row, 0);
    g->addWidget(horizontalField_, row, 1);
    g->addWidget(horizontalSpin, row++, 2);
    cropButton_ = EditButton("Crop subpic background",
                             "cropButton",
                             "Crop subpic background to allow adjustment of horizontal position in "
                             "all cases.",
                             group);
    hideButton_ = EditButton("Hide subpic",
                             "hideButton",
                             "Completely hide this subpic (make it transparent)",
                             group);
    auto *cropRow = new QHBoxLayout;
    cropRow->addWidget(cropButton_, 1);
    cropRow->addWidget(hideButton_);
    g->addLayout(cropRow, row++, 0, 1, 3);

    // Borders.
    g->addWidget(Caption("out -------- move border ------- in", group), row++, 0, 1, 3);
    const QString borderTip = "Adjusts the vertical margin between subtitles and image borders. "
                              "Only available if there are no buttons";
    borderSlider_ = EditSlider("borderSlider", borderTip, 0, kMaxBorder, group);
    borderField_ = AmountField("borderField", borderTip, group);
    auto *borderSpin = Arrows("borderSpin", group);
    borderSpin_ = borderSpin;
    g->addWidget(borderSlider_, row, 0);
    g->addWidget(borderField_, row, 1);
    g->addWidget(borderSpin, row++, 2);
    borderPreset_ = new QComboBox(group);
    borderPreset_->setObjectName("borderPreset");
    borderPreset_->setToolTip("Pick standard values for vertical borders. Only available if there "
                              "are no buttons");
    // The position in this list is the number passed to BorderPreset, so the order must agree with
    // the stored presets. Item 0 is not a preset: its text switches between "No" and "Custom
    // Vertical Borders" with the unit's border.
    borderPreset_->addItems({"No Vertical Borders",
                             "4:3 safe area",
                             "16:9 already letterboxed",
                             "16:9 already letterboxed safe",
                             "1.85:1 in 16:9 frame",
                             "2.39:1 in 16:9 frame"});
    flush_ = new QCheckBox("Flush", group);
    flush_->setObjectName("flushCheck");
    flush_->setToolTip("Moves subpic flush with the nearest border, if borders are used");
    g->addWidget(borderPreset_, row, 0);
    g->addWidget(flush_, row++, 1, 1, 2);

    // Transparency and hiding.
    g->addWidget(Caption("clear --- transp. ---- opaque", group), row++, 0, 1, 3);
    auto *transparencyRow = new QHBoxLayout;
    pixelCombo_ = new QComboBox(group);
    pixelCombo_->setObjectName("transparencyPixel");
    pixelCombo_->setToolTip("Selects of which pixel to change the transparency. All means all "
                            "non-background pixels.");
    // The first four positions are used directly as indexes into the unit's contrasts, and the
    // last has to be kAllPixelsChoice. Reordering the items would change the wrong pixel type.
    pixelCombo_->addItems({"b", "p", "e1", "e2", "All pixels"});
    transparencySlider_ = EditSlider("transparencySlider",
                                     "Adjusts transparency for selected pixels.",
                                     0,
                                     15,
                                     group);
    transparencySlider_->setMinimumWidth(90);
    // With only sixteen values, the default page step of 10 would jump over most of the range.
    transparencySlider_->setPageStep(1);
    transparencyRow->addWidget(pixelCombo_);
    transparencyRow->addWidget(transparencySlider_, 1);
    g->addLayout(transparencyRow, row, 0);
    contrastField_ = AmountField("contrastField", "Contrast of the selected pixels", group);
    contrastField_->setReadOnly(true);
    contrastField_->setFocusPolicy(Qt::NoFocus);
    g->addWidget(contrastField_, row++, 1, 1, 2);

    // The DCSQT shown and edited, and the start command.
    auto *sequenceRow = new QHBoxLayout;
    dcsqtCombo_ = new QComboBox(group);
    dcsqtCombo_->setObjectName("dcsqtCombo");
    dcsqtCombo_->setToolTip("Selects the DCSQT (set of commands) to visualize and modify");
    auto *dcsqtSpin = Arrows("dcsqtSpin", group);
    dcsqtSpin_ = dcsqtSpin;
    startCombo_ = new QComboBox(group);
    startCombo_->setObjectName("startCombo");
    startCombo_->setToolTip("Select the subpic start command. Forced means the subpic will be on "
                            "if the stream is selected, even if subtitles are off.");
    // SetStartChoice and SyncEditControls take item 1 as forced and item 0 as normal, so the order
    // matters.
    startCombo_->addItems({"Normal Start", "Forced Start"});
    sequenceRow->addWidget(dcsqtCombo_, 1);
    sequenceRow->addWidget(dcsqtSpin);
    sequenceRow->addWidget(startCombo_, 1);
    g->addLayout(sequenceRow, row++, 0, 1, 3);

    // Duration and fade.
    g->addWidget(Caption("short -------- duration -------- long", group), row++, 0, 1, 3);
    durationSlider_
        = EditSlider("durationSlider", "Adjusts the subpic duration", 0, kResetDurationMs, group);
    durationSlider_->setSingleStep(40);
    durationSlider_->setPageStep(1000);
    durationField_ = AmountField("durationField", "Duration in seconds", group);
    infiniteButton_ = EditButton("Inf.",
                                 "infiniteButton",
                                 "Make the subpic display indefinitely (or until the next one) - "
                                 "removes the STP_DSP command",
                                 group);
    infiniteButton_->setMaximumWidth(44);
    g->addWidget(durationSlider_, row, 0);
    g->addWidget(durationField_, row, 1);
    g->addWidget(infiniteButton_, row++, 2);
    auto *fadeRow = new QHBoxLayout;
    addFade_ = EditButton("Add fade", "addFadeButton", "Add Fade-In/Out effect to subpic", group);
    delFade_
        = EditButton("Del. fade", "delFadeButton", "Remove Fade-In/Out effect from subpic", group);
    fadeRow->addWidget(addFade_);
    fadeRow->addWidget(delFade_);
    g->addLayout(fadeRow, row++, 0, 1, 3);
    column->addWidget(group);

    // The commands on the subpicture or the selection.
    auto *commands = new QGroupBox("Commands", parent);
    commands->setObjectName("commandGroup");
    auto *c = new QGridLayout(commands);
    c->setVerticalSpacing(3);
    retimeOne_ = EditButton("Re-time this subpic",
                            "retimeOneButton",
                            "Modify start time of current subpic",
                            commands);
    retimeSelected_ = EditButton("Re-time selected subpics",
                                 "retimeSelectedButton",
                                 "Modify start time of all selected subpics",
                                 commands);
    applyAll_ = EditButton("Apply to all selected",
                           "applyAllButton",
                           "Apply these modifications to all selected subpics",
                           commands);
    revertOne_ = EditButton("Revert to saved",
                            "revertOneButton",
                            "Reloads this subpic from disk",
                            commands);
    revertAll_ = EditButton("Revert all selected",
                            "revertAllButton",
                            "Reloads all selected subpics from disk",
                            commands);
    saveAllButton_ = EditButton("Save All Changes",
                                "saveAllButton",
                                "Saves all the changes back to file.",
                                commands);
    c->addWidget(retimeOne_, 0, 0);
    c->addWidget(retimeSelected_, 0, 1);
    c->addWidget(applyAll_, 1, 0, 1, 2);
    c->addWidget(revertOne_, 2, 0);
    c->addWidget(revertAll_, 2, 1);
    c->addWidget(saveAllButton_, 3, 0, 1, 2);
    column->addWidget(commands);

    // The dialogs of the edit commands.
    applyAllDialog_ = new ApplyAllDialog(this);
    moveDialog_ = new MoveDialog(this);
    // While the move dialog is open, each new amount moves the video to the frame the subpicture
    // would start at. Nothing in the unit changes until the dialog is accepted.
    moveDialog_->onSecondsChanged = [this](double s) { PreviewRetimeTarget(s); };
    colorPick_ = new ColorPickDialog(this);
    colorPick_->pickColour = [this](const QColor &initial) {
        return prompts_->PickColour(colorPick_, initial, "Pick color for the CLUT entry");
    };

    // Position.
    connect(verticalSlider_, &QSlider::valueChanged, this, [this](int pos) {
        // valueChanged is also sent when the program sets the slider, not only when the user drags
        // it. Code that merely shows a value must block the slider's signals, or it would make and
        // record an edit here.
        SetVerticalOffset(pos - kVerticalCentre);
    });
    // Sent on Enter and when the field loses focus, not for each key, so a half-typed number such
    // as the "1" of "120" is not applied.
    connect(verticalField_, &QLineEdit::editingFinished, this, [this] {
        if (auto v = FieldNumber(verticalField_))
            SetVerticalOffset(std::clamp(*v, -kVerticalCentre, kVerticalCentre));
        else
            SyncEditControls();
    });
    verticalSpin->onStep = [this](int steps) {
        // With even moves forced, one step is two lines: position 600 goes to 602, an offset of 2.
        // At the end of the range the slider clamps the value, no change is signalled and so no
        // edit is made.
        const int step = workspace_.settings().edit.forceEvenMoves ? 2 : 1;
        verticalSlider_->setValue(verticalSlider_->value() + steps * step);
    };
    connect(horizontalSlider_, &QSlider::valueChanged, this, [this](int pos) {
        SetHorizontalOffset(pos - kHorizontalCentre);
    });
    connect(horizontalField_, &QLineEdit::editingFinished, this, [this] {
        if (auto v = FieldNumber(horizontalField_))
            SetHorizontalOffset(std::clamp(*v, -kHorizontalCentre, kHorizontalCentre));
        else
            SyncEditControls();
    });
    horizontalSpin->onStep
        = [this](int steps) { horizontalSlider_->setValue(horizontalSlider_->value() + steps); };
    connect(cropButton_, &QPushButton::clicked, this, [this] { CropBackgroundCommand(); });

    // Borders.
    connect(borderSlider_, &QSlider::valueChanged, this, [this](int b) { SetBorder(b, 0); });
    connect(borderField_, &QLineEdit::editingFinished, this, [this] {
        if (auto b = FieldNumber(borderField_))
            SetBorder(std::clamp(*b, 0, kMaxBorder), 0);
        else
            SyncEditControls();
    });
    borderSpin->onStep
        = [this](int steps) { borderSlider_->setValue(borderSlider_->value() + steps); };
    connect(borderPreset_, &QComboBox::activated, this, [this](int item) {
        // Presets differ between PAL and NTSC, so the current unit decides which one is looked up.
        // Without a unit the lookup is harmless, because SetBorder returns before using the value.
        // The activated signal comes from the user only, so setting the list elsewhere does not
        // lead here.
        const bool ntsc = current_ && !IsPal(*current_);
        SetBorder(item == 0 ? 0 : prefs_.BorderPreset(item, ntsc), item);
    });
    // Ticking the box applies the present border again, now with flush, and keeps the preset item
    // selected. Clearing it moves nothing back; the new state is read at the next border edit.
    // Using clicked keeps the setChecked of a reset from triggering this.
    connect(flush_, &QCheckBox::clicked, this, [this](bool checked) {
        if (current_ && !jobRunning_ && checked && current_->borderLines != 0)
            SetBorder(current_->borderLines, borderPreset_->currentIndex());
    });

    // Transparency, hide, DCSQT, start.
    connect(pixelCombo_, &QComboBox::activated, this, [this] {
        // Choosing a pixel type edits nothing. It only decides which contrast is shown and which
        // one the slider will change next.
        ShowSubpic(Position(), true, true);
    });
    connect(transparencySlider_, &QSlider::valueChanged, this, [this](int v) {
        SetContrastValue(v);
    });
    connect(hideButton_, &QPushButton::clicked, this, [this] { HideSubpicCommand(); });
    connect(dcsqtCombo_, &QComboBox::activated, this, [this](int item) { ChooseSequence(item); });
    dcsqtSpin->onStep = [this](int steps) {
        // Up goes to the previous item.
        const int item = std::clamp(dcsqtCombo_->currentIndex() - steps,
                                    0,
                                    std::max(dcsqtCombo_->count() - 1, 0));
        // Setting the index from code does not send activated, so the choice has to be carried out
        // by the call that follows.
        dcsqtCombo_->setCurrentIndex(item);
        ChooseSequence(item);
    };
    connect(startCombo_, &QComboBox::activated, this, [this](int item) { SetStartChoice(item); });

    // Duration and fade.
    connect(durationSlider_, &QSlider::valueChanged, this, [this](int ms) { SetDurationMs(ms); });
    connect(durationField_, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        // Seconds become whole milliseconds by cutting off the rest: "1.2345" gives 1234. The text
        // "nan" or "inf" also parses as a number, hence the test for a finite value. The clamp is
        // done in double, because converting a value outside the range of int is undefined; any
        // amount of a millisecond or more below zero arrives as -1.
        const double seconds = durationField_->text().trimmed().toDouble(&ok);
        if (ok && std::isfinite(seconds))
            SetDurationMs(int(std::clamp(std::trunc(seconds * 1000), -1.0, double(kMaxDurationMs))));
        else
            SyncEditControls(); // not a number: nothing changes
    });
    connect(infiniteButton_, &QPushButton::clicked, this, [this] { RemoveStopCommand(); });
    connect(addFade_, &QPushButton::clicked, this, [this] { FadeCommand(true); });
    connect(delFade_, &QPushButton::clicked, this, [this] { FadeCommand(false); });

    // Commands.
    connect(retimeOne_, &QPushButton::clicked, this, [this] { RetimeCommand(true); });
    connect(retimeSelected_, &QPushButton::clicked, this, [this] { RetimeCommand(false); });
    connect(applyAll_, &QPushButton::clicked, this, [this] { ApplyToAllCommand(); });
    connect(revertOne_, &QPushButton::clicked, this, [this] { ReloadCurrentCommand(); });
    connect(revertAll_, &QPushButton::clicked, this, [this] { RevertAllCommand(); });
    connect(saveAllButton_, &QPushButton::clicked, this, [this] { SaveAllCommand(); });
}

// Brings the controls to their neutral state and forgets the last modification. The final
// SyncEditControls then shows the values of the current unit if there is one, or disables the
// controls and leaves the neutral values standing.
void MainWindow::ResetEditControls()
{
    {
        // Without these blockers each setValue would run the matching edit on the current unit,
        // for example a move to offset 0. The block ends early because the controls set after it
        // are connected through signals that only the user causes.
        QSignalBlocker b1(verticalSlider_), b2(horizontalSlider_), b3(borderSlider_),
            b4(transparencySlider_), b5(durationSlider_), b6(borderPreset_);
        verticalSlider_->setValue(kVerticalCentre);
        horizontalSlider_->setValue(kHorizontalCentre);
        borderSlider_->setValue(0);
        transparencySlider_->setValue(0);
        durationSlider_->setRange(0, kResetDurationMs);
        durationSlider_->setValue(0);
        // Item 0 may still read "Custom Vertical Borders" from the unit shown before.
        borderPreset_->setItemText(0, "No Vertical Borders");
        borderPreset_->setCurrentIndex(0);
    }
    flush_->setChecked(false);
    pixelCombo_->setCurrentIndex(kAllPixelsChoice);
    dcsqtCombo_->clear();
    for (QLineEdit *f :
         {verticalField_, horizontalField_, borderField_, contrastField_, durationField_})
        f->clear();
    // Ctrl-V and the apply-to-all job read this record, so a modification made before the reset
    // must not be carried over.
    workspace_.lastModification().Clear();
    applyAllDialog_->ClearForReset();
    SyncEditControls();
}

// ---------------------------------------------------------------------------------------
// Bringing the controls in line with the current subpicture.

void MainWindow::SyncEditControls()
{
    SpuRecord *spu = current_;
    // EnableControls says whether a job holds the units (it runs before the display is
    // brought up to date at a job's end).
    const bool can = spu && editEnabled_;
    // Showing a value must not count as an edit. Unblocked, the sliders would write the value back
    // through the workspace and overwrite the last modification, merely because another unit is
    // shown.
    QSignalBlocker b1(verticalSlider_), b2(horizontalSlider_), b3(borderSlider_),
        b4(transparencySlider_), b5(durationSlider_), b6(borderPreset_), b7(dcsqtCombo_),
        b8(startCombo_);
    for (QWidget *w : std::initializer_list<QWidget *>{verticalSlider_,
                                                       verticalField_,
                                                       verticalSpin_,
                                                       transparencySlider_,
                                                       pixelCombo_,
                                                       hideButton_,
                                                       dcsqtCombo_,
                                                       dcsqtSpin_,
                                                       startCombo_,
                                                       cropButton_,
                                                       addFade_,
                                                       delFade_})
        w->setEnabled(can);
    // Besides being editable, the unit must differ from the saved one, and the store must allow
    // reloading.
    revertOne_->setEnabled(can && spu->modified && store_.reloadAllowed);
    // Testing "can" first also protects the call, as it is false when there is no unit. The same
    // holds for the button count below.
    const bool sideways = can && CanMoveHorizontally(*spu);
    for (QWidget *w :
         std::initializer_list<QWidget *>{horizontalSlider_, horizontalField_, horizontalSpin_})
        w->setEnabled(sideways);
    // Units with buttons get no border controls; SetBorder refuses them as well.
    const bool borders = can && spu->buttonCount == 0;
    for (QWidget *w : std::initializer_list<QWidget *>{borderSlider_,
                                                       borderField_,
                                                       borderSpin_,
                                                       borderPreset_,
                                                       flush_})
        w->setEnabled(borders);
    // The duration controls are not in the lists above because they also depend on a timed stop,
    // which cannot be asked without a unit. They are switched off here, and the other controls
    // keep their last values.
    if (!spu) {
        durationSlider_->setEnabled(false);
        durationField_->setEnabled(false);
        infiniteButton_->setEnabled(false);
        return;
    }

    verticalSlider_->setValue(spu->verticalMove + kVerticalCentre);
    verticalField_->setText(QString::number(spu->verticalMove));
    horizontalSlider_->setValue(spu->horizontalMove + kHorizontalCentre);
    horizontalField_->setText(QString::number(spu->horizontalMove));

    // The border and its preset: a preset chosen stays while the value is its own.
    borderSlider_->setValue(spu->borderLines);
    borderField_->setText(QString::number(spu->borderLines));
    const int preset = borderPreset_->currentIndex();
    // A border of the same size as the chosen preset keeps that preset selected. If preset 2
    // stands for 60 lines and the next unit has 40, the list falls back to item 0 with the text
    // "Custom Vertical Borders". An index below 1 covers both item 0 and an empty selection.
    if (preset < 1 || prefs_.BorderPreset(preset, !IsPal(*spu)) != spu->borderLines) {
        borderPreset_->setItemText(0,
                                   spu->borderLines ? "Custom Vertical Borders"
                                                    : "No Vertical Borders");
        borderPreset_->setCurrentIndex(0);
    }

    // The transparency of the chosen pixel type, or the visibility level for all.
    const int choice = std::max(pixelCombo_->currentIndex(), 0);
    const int contrast = choice == kAllPixelsChoice ? AverageContrast(*spu)
                         : spu->contrasts           ? int(spu->contrasts[choice])
                                                    : 0;
    transparencySlider_->setValue(contrast);
    contrastField_->setText(QString::number(contrast));

    startCombo_->setCurrentIndex(spu->HasForcedStart() ? 1 : 0);

    // "DCSQT %d" for every sequence but the last, the last when it holds more than a stop,
    // then "All DCSQTs".
    dcsqtCombo_->clear();
    const int n = spu->SequenceCount();
    // Only the last sequence can be left out. With two sequences, the second holding two commands,
    // the list is "DCSQT 0" and "All DCSQTs". Each item carries its sequence number as data, and
    // "All DCSQTs" carries -1.
    for (int i = 0; i < n; ++i)
        if (i < n - 1 || spu->sequences[size_t(i)].commands.size() > 2)
            dcsqtCombo_->addItem(QString("DCSQT %1").arg(i), i);
    dcsqtCombo_->addItem("All DCSQTs", -1);
    // If the current sequence is the one left out, findData returns -1 and the first item is
    // selected instead.
    int item = spu->allSequences ? dcsqtCombo_->count() - 1
                                 : dcsqtCombo_->findData(int(spu->currentSequence));
    dcsqtCombo_->setCurrentIndex(std::max(item, 0));

    // The duration: the range the edit allows, disabled without a timed stop.
    const bool stops = HasTimedStop(*spu);
    durationSlider_->setEnabled(can && stops);
    durationField_->setEnabled(can && stops);
    infiniteButton_->setEnabled(can && stops);
    if (stops) {
        const DurationRange range = DurationLimits(*spu, -1);
        // The range has to be set before the value, or the limits of the previous unit would clamp
        // the new duration.
        durationSlider_->setRange(range.minimumMs, range.maximumMs);
        const int ms = DelayMs(*spu, -1);
        durationSlider_->setValue(ms);
        // The text is made from the measured delay and not from the slider, so it is right even
        // where the slider is clamped: 2500 ms shows as "2.500". It always uses a decimal point,
        // which is also what the field's reader expects.
        durationField_->setText(QString::asprintf("%.3f", ms * 0.001));
    } else {
        durationField_->setText("infinite");
    }
}

void MainWindow::EnableEditCommands(bool enable)
{
    // Must be set before SyncEditControls is called below, which reads it to decide about the
    // controls of the current unit.
    editEnabled_ = enable;
    for (QWidget *w : std::initializer_list<QWidget *>{applyAll_,
                                                       revertAll_,
                                                       saveAllButton_,
                                                       retimeOne_,
                                                       retimeSelected_})
        w->setEnabled(enable);
    // The export needs recognised text as well as free units.
    saveSrt_->setEnabled(enable && store_.textAvailable);
    // While a job works on the units none of them is edited here, whichever job it is
    // (the duration too, which only the selection's jobs would take away).
    SyncEditControls();
}

// ---------------------------------------------------------------------------------------
// The edits of the current subpicture.

bool MainWindow::CanEdit() const
{
    // Guards the edit methods themselves, because keys such as Ctrl-V and signals from code can
    // reach them without going through an enabled control. It looks at the running job directly,
    // not at editEnabled_.
    return current_ && !jobRunning_;
}

// The current unit must exist; callers have checked that with CanEdit. The choice carries the
// pixel type for contrast and colour edits.
void MainWindow::Record(ModificationKind kind, int value, int choice)
{
    workspace_.lastModification().Record(*current_, kind, value, choice);
}

void MainWindow::SetVerticalOffset(int v)
{
    if (!CanEdit())
        return;
    // The axis that is not being set is passed as nullopt rather than as 0, because 0 is a real
    // position. The record keeps the offset that was asked for.
    workspace_.Move(*current_, ThreadPixelMap(), v, std::nullopt);
    Record(ModificationKind::Vertical, v);
    ShowSubpic(Position(), true, true);
}

void MainWindow::SetHorizontalOffset(int v)
{
    // Repeats the test that enables the horizontal controls. A unit may need its background
    // cropped before it can be moved sideways.
    if (!CanEdit() || !CanMoveHorizontally(*current_))
        return;
    workspace_.Move(*current_, ThreadPixelMap(), std::nullopt, v);
    Record(ModificationKind::Horizontal, v);
    ShowSubpic(Position(), true, true);
}

// Item 0 stands for a border set by hand and any other item for the preset the lines came from.
// The lines are taken as given, so callers with free input clamp them first.
void MainWindow::SetBorder(int lines, int presetItem)
{
    if (!CanEdit() || current_->buttonCount > 0)
        return;
    workspace_.Border(*current_, ThreadPixelMap(), lines, flush_->isChecked());
    {
        QSignalBlocker b(borderPreset_);
        // Only item 0 changes its text; the preset names stay. The item has to be selected along
        // with the new border, because SyncEditControls keeps a preset only while its value equals
        // the unit's border.
        if (presetItem == 0)
            borderPreset_->setItemText(0, lines ? "Custom Vertical Borders" : "No Vertical Borders");
        borderPreset_->setCurrentIndex(presetItem);
    }
    Record(ModificationKind::Border, lines);
    ShowSubpic(Position(), true, true);
}

void MainWindow::SetContrastValue(int value)
{
    if (!CanEdit())
        return;
    const int choice = std::max(pixelCombo_->currentIndex(), 0);
    // The workspace takes -1 for all pixels, while the record keeps the list item itself. The
    // unit's own flag says whether one sequence or all of them are meant.
    const EditOutcome o = workspace_.SetContrast(*current_,
                                                 ThreadPixelMap(),
                                                 choice == kAllPixelsChoice ? -1 : choice,
                                                 value,
                                                 current_->allSequences);
    Record(ModificationKind::Contrast, value, choice);
    if (o.result != EditResult::Refused)
        ShowSubpic(Position(), true, true);
}

void MainWindow::SetStartChoice(int item)
{
    if (!CanEdit())
        return;
    workspace_.SetStart(*current_, item == 1);
    Record(ModificationKind::StartCommand, item == 1 ? 1 : 0);
    ShowSubpic(Position(), true, true);
}

void MainWindow::SetDurationMs(int ms)
{
    if (!CanEdit() || !HasTimedStop(*current_))
        return;
    workspace_.SetDuration(*current_, ms, DurationMode::Set);
    // Recorded is the delay read back after the edit, not the number asked for, so a repetition on
    // other units uses the duration this unit really got.
    Record(ModificationKind::Duration, DelayMs(*current_, -1));
    UpdateFrameSlider(*current_);
    ShowSubpic(Position(), showFrame_->isChecked(), true);
}

// Once the stop is gone HasTimedStop is false, and the duration controls are disabled at the next
// synchronisation. A click on the disabled slider then leads to OfferStop, which can add a stop
// again.
void MainWindow::RemoveStopCommand()
{
    if (!CanEdit() || !HasTimedStop(*current_))
        return;
    workspace_.RemoveStop(*current_);
    Record(ModificationKind::Infinite, 1);
    ShowSubpic(Position(), true, true);
}

void MainWindow::FadeCommand(bool add)
{
    if (!CanEdit())
        return;
    PixelMap &map = ThreadPixelMap();
    if (add)
        workspace_.AddFade(*current_, map);
    else
        workspace_.RemoveFade(*current_, map);
    // Removal is recorded as -1 and not as 0, unlike the start command, whose two states are 1 and
    // 0.
    Record(ModificationKind::Fade, add ? 1 : -1);
    ShowSubpic(Position(), true, true);
}

// Reached through a click on the disabled duration slider. After a yes the unit has a stop, which
// is what the duration controls need to become usable.
void MainWindow::OfferStop()
{
    if (!CanEdit() || HasTimedStop(*current_))
        return;
    if (!prompts_->YesNo(this,
                         "This subpic does not have a timed STOP command\nTherefore it will be "
                         "displayed forever (or until the next subpic is displayed).\nTo change "
                         "its duration, do you want to add a STOP command?"))
        return;
    workspace_.AddStop(*current_, ThreadPixelMap());
    ShowSubpic(Position(), true, true);
}

// Selects what later contrast and colour edits work on. A single sequence is also selected in
// every unit of the selection, while the flag for all sequences is set on the current unit only.
void MainWindow::ChooseSequence(int item)
{
    if (!CanEdit() || item < 0 || item >= dcsqtCombo_->count())
        return;
    const int index = dcsqtCombo_->itemData(item).toInt();
    LastModification &m = workspace_.lastModification();
    // The record is updated only if it was made on this unit. A record from another unit keeps the
    // sequence it was made with.
    const bool ownRecord = m.spuNumber == int64_t(current_->spuNumber);
    if (index < 0) {
        current_->allSequences = true;
        // With all sequences chosen, one still has to be current for display, and the first one
        // serves.
        current_->SelectSequence(0);
    } else {
        current_->allSequences = false;
        current_->SelectSequence(uint32_t(index));
        for (SpuRecord *r : store_.selected)
            r->SelectSequence(uint32_t(index));
    }
    // The choice goes with the record for the repetitions.
    if (ownRecord) {
        m.allSequences = current_->allSequences;
        m.sequence = int(current_->currentSequence);
    }
    ShowSubpic(Position(), true, false);
}

// Lets the user try colours on the live picture and then either keeps the choice or puts the old
// one back. The type is 0 to 3, in the same order as the pixel list, and indexes both the unit's
// colours and the letters for the dialog.
void MainWindow::PickClutIndex(int type)
{
    if (!CanEdit())
        return;
    SpuRecord &spu = *current_;
    const Clut *shown = ChooseClut();
    if (!shown || !spu.colours)
        return;
    VcidInfo *info = store_.FindVcidInfo(spu.vobId, spu.cellId);
    // Only a CLUT the IFO holds can be changed (and saved back into it).
    Clut *editable = info && info->clut == shown ? info->clut : nullptr;
    static const char *letters[4] = {"b", "p", "e1", "e2"};
    colorPick_->Prepare(editable,
                        *shown,
                        int(spu.colours[type]),
                        letters[type],
                        info ? info->pgc : 0,
                        info ? info->domain : 0);
    // Each colour tried in the dialog is written into the unit at once, so the bytes and the
    // modified flag have to be kept before it opens. Only the first "size" bytes are the unit's
    // data; the buffer can be longer.
    const std::vector<uint8_t> bytesBefore(spu.bytes.begin(), spu.bytes.begin() + spu.size);
    const bool wasModified = spu.modified;
    colorPick_->onPick = [this, &spu, type](int index) {
        workspace_.SetColour(spu, type, index, spu.allSequences);
        ShowSubpic(Position(), true, true);
    };
    const int result = prompts_->Exec(colorPick_);
    // The handler holds a reference to this unit and the dialog outlives the call, so it must not
    // stay connected.
    colorPick_->onPick = nullptr;
    // Other events run while the dialog is open, and the current unit may have changed by then. In
    // that case the old unit is not touched again; only its address is compared.
    if (current_ != &spu)
        return;
    if (result == QDialog::Accepted) {
        // Set once more because the selected index may never have been tried through onPick.
        // Colours that were merely tried are not recorded; only this accepted one is.
        workspace_.SetColour(spu, type, colorPick_->Selected(), spu.allSequences);
        if (colorPick_->ClutChanged())
            store_.MarkClutModified(spu.vobId, spu.cellId);
        Record(ModificationKind::Colour, colorPick_->Selected(), type);
    } else {
        // The index of the opening; a unit that only went there and back is as it was.
        workspace_.SetColour(spu, type, colorPick_->OriginalIndex(), spu.allSequences);
        // If index 3 was tried as 7 and then cancelled, setting 3 again normally restores the same
        // bytes, and the unit counts as unmodified. A unit that was modified before, or whose
        // bytes or size differ now, keeps its flag.
        if (!wasModified && spu.size == bytesBefore.size()
            && std::equal(bytesBefore.begin(), bytesBefore.end(), spu.bytes.begin()))
            spu.modified = false;
    }
    ShowSubpic(Position(), true, true);
}

// ---------------------------------------------------------------------------------------
// Repeating the last modification.

void MainWindow::ApplyLastModificationCommand()
{
    if (!CanEdit())
        return;
    // Works from a copy, so the record may change during the call without affecting it. The flush
    // state is the one ticked now, not the one from the time of the recorded edit.
    const LastModification m = workspace_.lastModification();
    workspace_.ApplyLastModification(*current_, ThreadPixelMap(), m, flush_->isChecked());
    ShowSubpic(Position(), true, true);
}

void MainWindow::PresetApplyAllCommand()
{
    if (!current_ || jobRunning_)
        return;
    const LastModification &m = workspace_.lastModification();
    // Starts from the dialog's present choice and lets the last modification adjust it. The result
    // must be back in the dialog before it is shown, because ApplyToAllCommand reads the choice
    // from there after it is accepted.
    ApplyAllChoice choice = applyAllDialog_->Choice();
    choice.PresetFrom(m);
    applyAllDialog_->SetChoice(choice);
    ApplyToAllCommand();
}

void MainWindow::ApplyToAllCommand()
{
    if (jobRunning_)
        return;
    // The field shows the duration the job would set: the one recorded last.
    const LastModification &recorded = workspace_.lastModification();
    // A duration that was never recorded shows as 0.
    applyAllDialog_->ShowDuration(LastModification::IsSet(recorded.duration) ? recorded.duration
                                                                             : 0);
    if (prompts_->Exec(applyAllDialog_) != QDialog::Accepted)
        return;
    // The selection list, the record and the choice are read after the dialog has closed and are
    // copied into the job, which then does not depend on the window's own ones. The list holds
    // pointers, so the units must stay alive until the job ends.
    const std::vector<SpuRecord *> units = store_.selected;
    const LastModification m = workspace_.lastModification();
    ApplyAllChoice choice = applyAllDialog_->Choice();
    // The check box is read here because the job itself must not touch widgets; everything it
    // shows goes through RunOnUi.
    choice.flush = flush_->isChecked();
    // The job changes the units the selection shows: the selection waits too.
    EnableControls(false, true);
    idle_ = false;
    UpdateMenus();
    // Set before the job starts, so that CanEdit refuses edits from this moment on and none can
    // slip in ahead of the job's own JobStarted.
    jobRunning_ = true;
    StartJob([this, units, m, choice] {
        JobStarted();
        store_.scanState = kApplyingToAll;
        const auto outcomes = workspace_.ApplyToAll(units, m, choice);
        // Counts the units that really changed, apart from those merely handled. With 40 outcomes
        // for 50 units, 30 of them changed, the message reads "applied to 40 of 50 subpics (30
        // changed)".
        int changed = 0;
        for (const EditOutcome &o : outcomes)
            changed += o.result == EditResult::Changed;
        RunOnUi([this, changed, done = outcomes.size(), total = units.size()] {
            if (!shuttingDown_)
                statusBar()->showMessage(QString("Modifications applied to %1 of %2 subpics "
                                                 "(%3 changed)")
                                             .arg(done)
                                             .arg(total)
                                             .arg(changed));
        });
        JobEnded();
    });
}

// ---------------------------------------------------------------------------------------
// Re-timing.

void MainWindow::PreviewRetimeTarget(double seconds)
{
    // The frame at the new time: from the unit's VOBU, back while a VOBU still starts at
    // or after the target, or on while the next one starts at or before it.
    if (!current_ || !showVideo || !store_.hasMpeg2Video || store_.vobus.empty())
        return;
    const auto &vobus = store_.vobus;
    // A unit without a navigation pack address, marked by a negative number, is placed by the
    // address of its first pack.
    const int32_t at = current_->navLba >= 0 ? current_->navLba : int32_t(current_->packs[0].lba);
    // Finds the last VOBU that starts at or before the unit, which relies on the list being in
    // address order. With starts at 0, 100 and 200 and a unit at 150, the result is index 1; a
    // unit before the first start stays at index 0.
    int c = 0;
    while (c + 1 < int(vobus.size()) && vobus[size_t(c) + 1].startLba <= at)
        ++c;
    const uint32_t target = current_->rawPts + store_.SecondsToPts(seconds);
    // Raw times compared as the retiming compares them: signed, across a wrap.
    auto from = [target](uint32_t t) { return int32_t(t - target); };
    // With starts at 1000, 1500 and 2000, going back from the last to a target of 1500 passes 2000
    // and 1500 and ends at 1000. Going on from the first to the same target ends at 1500. Both
    // loops stop at the ends of the list.
    if (seconds < 0) {
        while (c > 0 && from(vobus[size_t(c)].startPtm) >= 0)
            --c;
    } else {
        while (c + 1 < int(vobus.size()) && from(vobus[size_t(c) + 1].startPtm) <= 0)
            ++c;
    }
    SeekEngine(vobus[size_t(c)].startLba);
}

// Re-times one unit directly, or the selection as a job, after the same dialog and question. Every
// way out after the dialog shows the subpicture again or rebuilds the selection, since the preview
// may have moved the video elsewhere.
void MainWindow::RetimeCommand(bool single)
{
    if (jobRunning_)
        return;
    // Asked before anything in the window changes, so a refusal leaves the display as it is.
    if (const std::string refusal = workspace_.RetimeRefusal(single); !refusal.empty()) {
        AlertMessage(refusal);
        return;
    }
    showFrame_->setChecked(false);
    if (!current_)
        return;
    moveDialog_->Prepare(single, prefs_.retimingSliderRange);
    const int result = prompts_->Exec(moveDialog_);
    // The picture goes back to the unit's own frame.
    framePosition_ = -1;
    if (result != QDialog::Accepted) {
        ShowSubpic(Position(), true, true);
        return;
    }
    // A reference, so that a yes further down is stored in the flag belonging to this kind of
    // re-timing.
    bool &asked = single ? askedRetimeOne_ : askedRetimeSelected_;
    if (!asked) {
        if (!prompts_->OkCancel(this, kNoUndoQuestion)) {
            ShowSubpic(Position(), true, true);
            return;
        }
        asked = true;
    }
    // Read after the dialog has closed, which keeps its values. The absolute mode is used for a
    // single unit only; the selection is always shifted by the seconds.
    const double seconds = moveDialog_->Seconds();
    if (single) {
        const RetimeReport report
            = workspace_.RetimeUnit(*current_, seconds, moveDialog_->Absolute());
        // The units were numbered again in their new order.
        workspace_.lastModification().Clear();
        // The re-timing writes to the VOB file, so the engine opens the files anew before the
        // selection is rebuilt and the picture shown.
        OpenFilesInEngine();
        RebuildSelection(true);
        RebuildMruMenu();
        // A unit whose time stamps alone were changed counts as re-timed too, as it does in the
        // message for the selection.
        statusBar()->showMessage(report.moved + report.ptsOnly > 0 ? "Subpic re-timed"
                                                                   : "Subpic not re-timed");
        return;
    }
    EnableControls(false, true);
    idle_ = false;
    UpdateMenus();
    jobRunning_ = true;
    StartJob([this, seconds] {
        JobStarted();
        store_.scanState = kRetiming;
        SetStatusText("ReTiming subpics");
        RunOnUi([this] { progress_->SetProgress(0, "ReTiming subpics", "ReTiming subpics"); });
        const RetimeReport report = workspace_.RetimeSelection(seconds);
        // The window is brought up to date in two parts: the record and the selection before
        // JobEnded, the engine, the picture and the message after it. Each part checks for
        // shutdown when it runs, because the window may have begun to close since it was posted.
        RunOnUi([this] {
            if (shuttingDown_)
                return;
            // The units may have new numbers, so the unit number kept in the record could now
            // belong to another subpicture.
            workspace_.lastModification().Clear();
            RebuildSelection(false);
        });
        JobEnded();
        RunOnUi([this, report] {
            if (shuttingDown_)
                return;
            OpenFilesInEngine();
            RebuildMruMenu();
            ShowSubpic(Position(), true, true);
            statusBar()->showMessage(QString("Re-timed %1 subpics, %2 left as they were")
                                         .arg(report.moved + report.ptsOnly)
                                         .arg(report.skipped));
        });
    });
}

// ---------------------------------------------------------------------------------------
// The .srt export.

void MainWindow::SaveSrtCommand()
{
    if (jobRunning_)
        return;
    const QString path = prompts_->SaveFileName(this,
                                                "Save OCR output as .srt file",
                                                Q(prefs_.lastSRTDir),
                                                "(*.srt)");
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    // Runs directly in this call and not as a job. Each unit is decoded into the same pixel map
    // that holds the current picture. The result is 0 on success and otherwise the code for the
    // failure text.
    const int written = WriteSrt(path.toStdString(), store_.selected, ThreadPixelMap());
    // The export decoded other units: the current one is decoded again for the picture.
    ShowSubpic(Position(), false, false);
    // Tested only after the picture has been restored, because a failed export may have
    // overwritten the pixel map too.
    if (written != 0) {
        AlertMessage(SaveFailureText(written, path.toStdString()));
        return;
    }
    // The folder is remembered only after a successful export. Saving "/media/subs/a.srt" stores
    // "/media/subs/", with the slash at the end.
    prefs_.lastSRTDir = QFileInfo(path).absolutePath().toStdString() + "/";
    statusBar()->showMessage("Saved " + path);
}

// Qt passes a mouse press to event filters even when the widget is disabled, which is why the
// offer can be made here and not in the slider's own handlers. While a job runs CanEdit fails, and
// the press is left alone.
bool MainWindow::EditEventFilter(QObject *watched, QEvent *event)
{
    // A click on the disabled duration slider of a unit without a timed stop offers one.
    if (event->type() == QEvent::MouseButtonPress && watched == durationSlider_
        && !durationSlider_->isEnabled() && CanEdit() && !HasTimedStop(*current_)) {
        OfferStop();
        // The press is used up by the question. Every other event gets false, so that its normal
        // handling goes on.
        return true;
    }
    return false;
}

} // namespace qm::ui
