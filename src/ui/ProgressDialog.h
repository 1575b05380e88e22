// The modeless window of a running job: caption, progress bar, status line and "Abort!".
#pragma once

#include <functional>

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qm::ui {

class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget *parent = nullptr);

    // Bar = percent; title and first line = caption; second line = status without one
    // trailing line feed.
    void SetProgress(int percent, const QString &caption, const QString &status);

    // "Abort!" and Esc.
    std::function<void()> onAbort;
    // Every other key goes to the main window's key handler; true when it was handled.
    std::function<bool(QKeyEvent *)> onKey;

    QString CaptionText() const;
    QString StatusLine() const;
    int Percent() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    QLabel *caption_;
    QLabel *status_;
    QProgressBar *bar_;
    QPushButton *abort_;
};

} // namespace qm::ui
