// The job's progress window.
#include "ProgressDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm::ui {

// Shows a running job's state and passes the user's wish to stop to the job's owner. The Abort!
// button, Esc and the close box all end in onAbort, which may be empty, and none of them hides the
// window. SetProgress refreshes bar, title and texts together, and the three getters read back
// what the widgets now hold.
ProgressDialog::ProgressDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog)
{
    setObjectName("progressDialog");
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    caption_ = new QLabel(this);
    caption_->setObjectName("progressCaption");
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progressBar");
    // QProgressBar ignores a value outside its range, so a percent of 101 would leave the bar, and
    // Percent(), where it was.
    bar_->setRange(0, 100);
    status_ = new QLabel(this);
    status_->setObjectName("progressStatus");
    status_->setMinimumWidth(360);
    abort_ = new QPushButton("Abort!", this);
    abort_->setObjectName("abortButton");
    // Buttons in a QDialog are auto-default, so without this an Enter that onKey does not handle
    // could press Abort!.
    abort_->setAutoDefault(false);
    layout->addWidget(caption_);
    layout->addWidget(bar_);
    layout->addWidget(status_);
    layout->addWidget(abort_, 0, Qt::AlignHCenter);
    connect(abort_, &QPushButton::clicked, this, [this] {
        if (onAbort)
            onAbort();
    });
}

void ProgressDialog::SetProgress(int percent, const QString &caption, const QString &status)
{
    bar_->setValue(percent);
    setWindowTitle(caption);
    caption_->setText(caption);
    QString s = status;
    if (s.endsWith('\n'))
        s.chop(1);
    status_->setText(s);
}

QString ProgressDialog::CaptionText() const
{
    return caption_->text();
}

QString ProgressDialog::StatusLine() const
{
    return status_->text();
}

int ProgressDialog::Percent() const
{
    return bar_->value();
}

void ProgressDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onAbort)
            onAbort();
        return;
    }
    if (onKey && onKey(event))
        return;
    QDialog::keyPressEvent(event);
}

void ProgressDialog::reject()
{
    // Esc and the close box abort the job; the window hides when the job ends.
    if (onAbort)
        onAbort();
}

} // namespace qm::ui
