// "Apply modifications to all selected SPU": which of the changes recorded last the
// apply-to-all job repeats on every selected subpicture. The dialog keeps its state
// between uses; a workspace reset clears the boxes except "Apply fade" and "Apply Hide".
#pragma once

#include "app/LastModification.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qm::ui {

class ApplyAllDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ApplyAllDialog(QWidget *parent = nullptr);

    // The boxes as the job takes them (flush is the window's, not the dialog's).
    ApplyAllChoice Choice() const;
    void SetChoice(const ApplyAllChoice &choice);
    // The recorded duration shown beside "Set all durations to" (the job applies the
    // recorded one, so the field only shows it).
    void ShowDuration(int ms);
    // At a workspace reset: every box but "Apply fade" and "Apply Hide" cleared; the
    // duration mode stays.
    void ClearForReset();

private:
    QCheckBox *start_, *vertical_, *horizontal_, *transparency_, *colour_, *durations_;
    QComboBox *durationMode_;
    QLineEdit *duration_;
    QCheckBox *crop_, *borders_, *fade_, *hide_;
    QPushButton *doIt_;
};

} // namespace qm::ui
