// The retiming dialog.
#include "MoveDialog.h"

#include <algorithm>
#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace qm::ui {

namespace {

// Ten hours each way at most: a hand-edited range cannot overflow the slider.
constexpr int kMaxRangeSeconds = 36000;

// Lets the user choose a number of seconds by typing or dragging and passes it to onSecondsChanged
// while the dialog is still open. seconds_ is the one value behind both controls: SliderMoved and
// ApplyField write it, then bring the other control into line. Prepare has to run before each
// opening, since it sets the range and mode and shows the seconds kept from last time. accept
// takes in the field once more and records the mode, after which Seconds and Absolute give the
// result.
QString SecondsText(double s)
{
    return QString::asprintf("%.3f", s);
}

} // namespace

MoveDialog::MoveDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("moveDialog");
    setWindowTitle("Move subpic(s)");
    auto *top = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    mode_ = new QComboBox(this);
    mode_->setObjectName("moveMode");
    mode_->addItems({"Move by (+/- seconds)", "Set new PTS (seconds)"});
    field_ = new QLineEdit(this);
    field_->setObjectName("moveSeconds");
    field_->setMaximumWidth(110);
    row->addWidget(mode_);
    row->addWidget(field_);
    row->addWidget(new QLabel("Secs.", this));
    top->addLayout(row);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("moveSlider");
    slider_->setMinimumWidth(320);
    top->addWidget(slider_);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton("OK", this);
    ok->setObjectName("okButton");
    // Without this, a focused OK button would take over as the default, and Enter would close the
    // dialog instead of reaching apply_.
    ok->setAutoDefault(false);
    auto *cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancelButton");
    cancel->setAutoDefault(false);
    apply_ = new QPushButton(this);
    apply_->setObjectName("applyFieldButton");
    apply_->setDefault(true);
    apply_->setFixedSize(0, 0);
    apply_->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(apply_);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);

    connect(slider_, &QSlider::valueChanged, this, [this](int v) { SliderMoved(v); });
    connect(field_, &QLineEdit::editingFinished, this, [this] { ApplyField(); });
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyField(); });
    connect(mode_, &QComboBox::activated, this, [this](int item) { ModeChosen(item); });
    connect(ok, &QPushButton::clicked, this, &MoveDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void MoveDialog::Prepare(bool single, double rangeSeconds)
{
    setWindowTitle(single ? "Change timing for the current subpic"
                          : "Change timing for all selected subpics");
    mode_->setCurrentIndex(0);
    mode_->setEnabled(single);
    // setCurrentIndex does not emit activated, so ModeChosen does not run here and a slider hidden
    // last time must be shown again.
    slider_->show();
    // The finite test comes first because NaN has no int value. A range of 12.7 gives 12, so the
    // slider runs from -120 to 120 tenths.
    const int range = std::isfinite(rangeSeconds)
                          ? int(std::clamp(std::trunc(rangeSeconds), 0.0, double(kMaxRangeSeconds)))
                          : 0;
    {
        // Setting the range can move the slider, and SliderMoved would then overwrite seconds_
        // with the clamped value.
        QSignalBlocker b(slider_);
        slider_->setRange(-10 * range, 10 * range);
        slider_->setValue(int(std::trunc(seconds_ * 10)));
    }
    field_->setText(SecondsText(seconds_));
    field_->selectAll();
    field_->setFocus();
}

void MoveDialog::SliderMoved(int tenths)
{
    seconds_ = tenths * 0.1;
    field_->setText(SecondsText(seconds_));
    if (onSecondsChanged)
        onSecondsChanged(seconds_);
}

void MoveDialog::ApplyField()
{
    bool ok = false;
    const double s = field_->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(s)) {
        field_->setText(SecondsText(seconds_)); // not a number: nothing changes
        return;
    }
    seconds_ = s;
    {
        QSignalBlocker b(slider_);
        // The clamp keeps the conversion within int. The slider stops at its own range while
        // seconds_ keeps the typed value: 1.26 puts it at 12 tenths.
        slider_->setValue(int(std::clamp(std::trunc(s * 10), -2.0e9, 2.0e9)));
    }
    if (onSecondsChanged)
        onSecondsChanged(seconds_);
}

void MoveDialog::ModeChosen(int item)
{
    slider_->setVisible(item == 0);
    if (item == 1)
        field_->setFocus();
}

void MoveDialog::accept()
{
    // Text that is not a number falls back to the last seconds, and the dialog still closes.
    ApplyField();
    absolute_ = mode_->currentIndex() == 1;
    QDialog::accept();
}

} // namespace qm::ui
