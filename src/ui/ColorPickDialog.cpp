// The CLUT tile dialog.
#include "ColorPickDialog.h"

#include <algorithm>

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::ui {

namespace {

constexpr int kTile = 28;
constexpr int kGap = 6;
constexpr int kMargin = 10;
// Four tiles and the three gaps between them: 4 * 28 + 3 * 6 = 130 pixels each way.
constexpr int kGridSize = 4 * kTile + 3 * kGap;

// i must be 0 to 15; the index is not checked here, so callers clamp it or loop over the sixteen
// entries.
QColor EntryColour(const Clut &clut, int i)
{
    const auto &rgb = clut.rgb[size_t(i)];
    return QColor(rgb[0], rgb[1], rgb[2]);
}

void DrawOutline(QPainter &p, const QRect &r)
{
    QPen pen(Qt::black, 2, Qt::DashLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The frame lies about three pixels outside the rectangle, within the gap of six, so it leaves
    // the colours of the neighbouring tiles uncovered.
    p.drawRect(r.adjusted(-3, -3, 2, 2));
}

} // namespace

ColorPickDialog::ColorPickDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("colorPickDialog");
    auto *top = new QHBoxLayout(this);
    top->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    // The tiles are painted, not widgets. This empty strip keeps the layout off the area where
    // paintEvent draws them.
    top->addSpacing(kGridSize + 4);
    auto *side = new QVBoxLayout;
    selectedLabel_ = new QLabel("Selected color:", this);
    side->addWidget(selectedLabel_);
    // Room under the label for the box that SelectedRect places there, which is kTile high.
    side->addSpacing(kTile + 8);
    info_ = new QPlainTextEdit(this);
    info_->setObjectName("clutInfo");
    info_->setReadOnly(true);
    info_->setMaximumHeight(70);
    info_->setMinimumWidth(170);
    side->addWidget(info_);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton("OK", this);
    ok->setObjectName("okButton");
    auto *cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancelButton");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    side->addStretch(1);
    side->addLayout(buttons);
    top->addLayout(side);
    setMinimumHeight(kGridSize + 2 * kMargin + 10);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ColorPickDialog::reject);
}

void ColorPickDialog::Prepare(
    Clut *clut, const Clut &shown, int index, const QString &letter, int pgc, int lu)
{
    if (lastGeometry_.isValid())
        setGeometry(lastGeometry_);
    setWindowTitle("Pick color for pixel " + letter);
    clut_ = clut;
    // A CLUT that can be changed is itself the source of the colours, and the argument shown
    // counts only when clut is null.
    shown_ = clut ? *clut : shown;
    original_ = shown_;
    // Clamped because this index later goes unchecked into TileRect and EntryColour.
    selected_ = originalIndex_ = std::clamp(index, 0, 15);
    clutChanged_ = false;
    const QString text = lu >= 1 ? QString("CLUT in use is defined in\nLU %1 / PGC %2\nShift-Click "
                                           "to modify CLUT")
                                       .arg(lu)
                                       .arg(pgc)
                                 : QString("CLUT in use is defined in\nPGC %1\nShift-Click to "
                                           "modify CLUT")
                                       .arg(pgc);
    info_->setPlainText(text);
    update();
}

QString ColorPickDialog::InfoText() const
{
    return info_->toPlainText();
}

// Tiles run left to right, four to a row. Tile 6 is column 2, row 1, so it starts at x = 10 + 2 *
// 34 = 78 and y = 10 + 34 = 44. Painting and hit testing both use this.
QRect ColorPickDialog::TileRect(int i) const
{
    return QRect(kMargin + (i % 4) * (kTile + kGap),
                 kMargin + (i / 4) * (kTile + kGap),
                 kTile,
                 kTile);
}

QRect ColorPickDialog::SelectedRect() const
{
    // Taken from the label's geometry at each call, so the box follows the layout when the dialog
    // is resized.
    const QRect label = selectedLabel_->geometry();
    return QRect(label.left() + 4, label.bottom() + 6, kTile * 2, kTile);
}

void ColorPickDialog::ClickTile(int i, bool shift)
{
    if (i < 0 || i > 15)
        return;
    selected_ = i;
    // Without a CLUT or a pickColour callback a Shift-click is a plain pick; a cancelled colour
    // choice also still picks the tile.
    if (shift && clut_ && pickColour) {
        const QColor c = pickColour(QColor(40, 40, 40));
        if (c.isValid()) {
            clut_->rgb[size_t(i)] = {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
            // shown_ is a copy, so it has to follow the edit or the repaint would show the old
            // colour.
            shown_ = *clut_;
            clutChanged_ = true;
        }
    }
    update();
    // Called last, so the receiver already finds the edited CLUT and the new selection.
    if (onPick)
        onPick(i);
}

void ColorPickDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < 16; ++i)
        if (TileRect(i).contains(event->position().toPoint())) {
            ClickTile(i, event->modifiers() & Qt::ShiftModifier);
            return;
        }
}

void ColorPickDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    for (int i = 0; i < 16; ++i) {
        const QRect r = TileRect(i);
        p.fillRect(r, EntryColour(shown_, i));
        p.setPen(Qt::black);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    // Drawn after all the tiles, so that none of them paints over the frame.
    DrawOutline(p, TileRect(selected_));
    const QRect box = SelectedRect();
    p.fillRect(box, EntryColour(shown_, selected_));
    DrawOutline(p, box);
}

void ColorPickDialog::reject()
{
    // The CLUT as it was; the window puts the type's index back.
    if (clutChanged_ && clut_)
        *clut_ = original_;
    // Lowered after the restore, so that ClutChanged reports no edit once the dialog was
    // cancelled. The Escape key comes through here too.
    clutChanged_ = false;
    selected_ = originalIndex_;
    QDialog::reject();
}

void ColorPickDialog::done(int result)
{
    // QDialog's accept and reject both end in done, so each way of closing with them records the
    // geometry that Prepare puts back next time.
    lastGeometry_ = geometry();
    QDialog::done(result);
}

} // namespace qm::ui
