// The sixteen colours of a CLUT as tiles, for choosing which entry a pixel type shows.
// Each click picks the entry at once (the window shows the subpicture with it); with
// Shift held the entry itself can be given another colour. Cancel puts back the entry
// picked at the opening and the CLUT as it was.
#pragma once

#include "dvdnav/Clut.h"

#include <functional>

#include <QDialog>
#include <QRect>

class QLabel;
class QPlainTextEdit;

namespace qm::ui {

class ColorPickDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ColorPickDialog(QWidget *parent = nullptr);

    // Before each opening: the CLUT in use (null when none can be changed: no tile then
    // edits it), the index the pixel type has now, the pixel type's letter and the
    // number of the program chain (and menu language unit, 0 for the title domain)
    // that defines the CLUT.
    void Prepare(Clut *clut, const Clut &shown, int index, const QString &letter, int pgc, int lu);

    int Selected() const { return selected_; }
    bool ClutChanged() const { return clutChanged_; }
    // The CLUT as it was at the opening (for Cancel).
    const Clut &Original() const { return original_; }
    int OriginalIndex() const { return originalIndex_; }
    QString InfoText() const;

    // A click on tile i, with Shift held or not.
    void ClickTile(int i, bool shift);
    // Where tile i is drawn.
    QRect TileRect(int i) const;

    // Every pick: the type takes entry i at once.
    std::function<void(int)> onPick;
    // Shift-click: the colour for an entry (invalid: Cancel).
    std::function<QColor(const QColor &initial)> pickColour;

    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void done(int result) override;

private:
    QRect SelectedRect() const;

    Clut *clut_ = nullptr;
    Clut shown_;
    Clut original_;
    int selected_ = 0;
    int originalIndex_ = 0;
    bool clutChanged_ = false;
    QPlainTextEdit *info_;
    QLabel *selectedLabel_;
    QRect lastGeometry_;
};

} // namespace qm::ui
