// "Move subpic(s)": the shift (or, for the current subpicture alone, the new start) of a
// retiming, in seconds, typed or set with a slider of tenths of seconds. Each change is
// passed on so that the window can show the frame at the new time.
#pragma once

#include <functional>

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace qm::ui {

class MoveDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MoveDialog(QWidget *parent = nullptr);

    // Before each opening: for the current subpicture (single) or the selection, with a
    // slider of +/- rangeSeconds (truncated to whole seconds). The combo box starts at
    // "Move by (+/- seconds)"; the slider and field at the seconds left from last time.
    void Prepare(bool single, double rangeSeconds);

    // After OK: "Set new PTS (seconds)" chosen, and the seconds of the field.
    bool Absolute() const { return absolute_; }
    double Seconds() const { return seconds_; }

    // Every change of the seconds, taken as an offset from the subpicture's start.
    std::function<void(double)> onSecondsChanged;

    void accept() override;

private:
    void SliderMoved(int tenths);
    void ApplyField();
    void ModeChosen(int item);

    QComboBox *mode_;
    QLineEdit *field_;
    QSlider *slider_;
    QPushButton *apply_; // the hidden default button: Enter applies the field
    double seconds_ = 0;
    bool absolute_ = false;
};

} // namespace qm::ui
