// The apply-to-all dialog.
#include "ApplyAllDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::ui {

namespace {

// The parent owns the box, so the dialog never deletes it. The object name is what findChild and
// style sheets find it by.
QCheckBox *Box(QWidget *parent, const char *name, const QString &caption)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

} // namespace

ApplyAllDialog::ApplyAllDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("applyAllDialog");
    setWindowTitle("Apply modifications to all selected SPU");
    auto *top = new QVBoxLayout(this);
    auto *group
        = new QGroupBox("Check the changes you'd like to see applied to all selected SPUs", this);
    auto *g = new QGridLayout(group);
    // The widget pointers have no initialiser in the class; they are set here, before ShowDuration
    // at the end uses one of them.
    start_ = Box(group, "applyStart", "Apply changes to start command");
    vertical_ = Box(group, "applyVertical", "Apply changes to subpic vertical pos.");
    horizontal_ = Box(group, "applyHorizontal", "Apply changes to subpic horizontal pos.");
    transparency_ = Box(group, "applyTransparency", "Apply changes to transparency");
    colour_ = Box(group, "applyColour", "Apply changes to color");
    durations_ = Box(group, "applyDurations", "Set all durations to");
    durationMode_ = new QComboBox(group);
    durationMode_->setObjectName("applyDurationMode");
    // Choice and SetChoice go by the position in this list (0 Exactly, 1 At least, 2 At most), so
    // a new order here needs the same change in both.
    durationMode_->addItems({"Exactly", "At least", "At most"});
    duration_ = new QLineEdit(group);
    duration_->setObjectName("applyDuration");
    duration_->setReadOnly(true);
    duration_->setMaximumWidth(90);
    duration_->setToolTip("The duration set last; change it on a subpic to repeat another one");
    crop_ = Box(group, "applyCrop", "Apply crop background");
    borders_ = Box(group, "applyBorders", "Apply borders");
    fade_ = Box(group, "applyFade", "Apply fade");
    hide_ = Box(group, "applyHide", "Apply Hide");
    // row runs on through both loops: five boxes take rows 0 to 4, the three duration controls
    // share row 5, and the last four boxes take rows 6 to 9.
    int row = 0;
    for (QCheckBox *box : {start_, vertical_, horizontal_, transparency_, colour_})
        g->addWidget(box, row++, 0, 1, 3);
    g->addWidget(durations_, row, 0);
    g->addWidget(durationMode_, row, 1);
    g->addWidget(duration_, row++, 2);
    for (QCheckBox *box : {crop_, borders_, fade_, hide_})
        g->addWidget(box, row++, 0, 1, 3);
    top->addWidget(group);

    auto *buttons = new QHBoxLayout;
    doIt_ = new QPushButton("DO IT!", this);
    doIt_->setObjectName("doItButton");
    // The default button answers the Enter key.
    doIt_->setDefault(true);
    auto *cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancelButton");
    buttons->addStretch(1);
    buttons->addWidget(doIt_);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(doIt_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The field reads "0.000 s" until a duration is passed in.
    ShowDuration(0);
}

ApplyAllChoice ApplyAllDialog::Choice() const
{
    ApplyAllChoice c;
    c.startCommand = start_->isChecked();
    c.vertical = vertical_->isChecked();
    c.horizontal = horizontal_->isChecked();
    c.transparency = transparency_->isChecked();
    c.colour = colour_->isChecked();
    c.durations = durations_->isChecked();
    // An index other than 1 and 2 counts as Set, also the -1 of a combo box with nothing chosen.
    c.durationMode = durationMode_->currentIndex() == 1   ? DurationMode::AtLeast
                     : durationMode_->currentIndex() == 2 ? DurationMode::AtMost
                                                          : DurationMode::Set;
    c.crop = crop_->isChecked();
    c.borders = borders_->isChecked();
    c.fade = fade_->isChecked();
    c.hide = hide_->isChecked();
    return c;
}

// The reverse of Choice: what one reads the other puts back, box by box. A mode that is neither
// AtLeast nor AtMost shows as "Exactly". The duration field is not part of the choice and stays as
// it is.
void ApplyAllDialog::SetChoice(const ApplyAllChoice &c)
{
    start_->setChecked(c.startCommand);
    vertical_->setChecked(c.vertical);
    horizontal_->setChecked(c.horizontal);
    transparency_->setChecked(c.transparency);
    colour_->setChecked(c.colour);
    durations_->setChecked(c.durations);
    durationMode_->setCurrentIndex(c.durationMode == DurationMode::AtLeast  ? 1
                                   : c.durationMode == DurationMode::AtMost ? 2
                                                                            : 0);
    crop_->setChecked(c.crop);
    borders_->setChecked(c.borders);
    fade_->setChecked(c.fade);
    hide_->setChecked(c.hide);
}

void ApplyAllDialog::ShowDuration(int ms)
{
    // Milliseconds become seconds with three decimals, so 2500 shows as "2.500 s" and no
    // millisecond is lost.
    duration_->setText(QString::asprintf("%.3f s", ms * 0.001));
}

void ApplyAllDialog::ClearForReset()
{
    // The list names the boxes one by one, so a box added to the dialog stays ticked over a reset
    // until it is added here too.
    for (QCheckBox *box :
         {start_, vertical_, horizontal_, transparency_, colour_, durations_, crop_, borders_})
        box->setChecked(false);
}

} // namespace qm::ui
