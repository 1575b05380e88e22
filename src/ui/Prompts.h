// Everything the window asks the user through a system dialog: message boxes, file
// dialogs, the colour chooser and the beep. The window holds one Prompts object; tests
// install one that answers by script and counts what was asked.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace qm::ui {

class Prompts
{
public:
    virtual ~Prompts() = default;
    // An error box with OK.
    virtual void Alert(QWidget *parent, const QString &text);
    // A box with Yes and No; true for Yes.
    virtual bool YesNo(QWidget *parent, const QString &text);
    // A box with OK and Cancel; true for OK.
    virtual bool OkCancel(QWidget *parent, const QString &text);
    // The exclamation beep.
    virtual void Beep();
    // File dialogs: an empty result (or list) is Cancel. filter is in Qt's form
    // ("VOB Files (*.vob)").
    virtual QStringList OpenFileNames(QWidget *parent,
                                      const QString &title,
                                      const QString &dir,
                                      const QString &filter);
    virtual QString OpenFileName(QWidget *parent,
                                 const QString &title,
                                 const QString &dir,
                                 const QString &filter);
    // Asks before overwriting an existing file.
    virtual QString SaveFileName(QWidget *parent,
                                 const QString &title,
                                 const QString &dir,
                                 const QString &filter);
    // A save dialog offering several file types; type is the one preset on entry and the
    // one picked on return.
    virtual QString SaveFileNameOfType(QWidget *parent,
                                       const QString &title,
                                       const QString &path,
                                       const QStringList &filters,
                                       int &type);
    // The system colour dialog; an invalid colour is Cancel.
    virtual QColor PickColour(QWidget *parent, const QColor &initial, const QString &title);
    // Opens a file or address with the desktop's default program; false on failure.
    virtual bool OpenUrl(const QString &pathOrUrl);
    // Runs one of the window's own modal dialogs; QDialog::Accepted or Rejected.
    virtual int Exec(QDialog *dialog);
};

} // namespace qm::ui
