// The real dialogs behind Prompts.
#include "Prompts.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace qm::ui {

// Puts the user's questions through Qt's standard dialogs and reduces the answers to plain values.
// Most methods are a single blocking call that returns once the dialog is closed.
// SaveFileNameOfType builds its dialog by hand because it also has to preset and report the file
// type.
void Prompts::Alert(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

bool Prompts::YesNo(QWidget *parent, const QString &text)
{
    // No is the default button, so a hasty Enter does not agree; Esc or closing the box counts as
    // No as well.
    return QMessageBox::question(parent,
                                 QApplication::applicationDisplayName(),
                                 text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
           == QMessageBox::Yes;
}

bool Prompts::OkCancel(QWidget *parent, const QString &text)
{
    // Here OK is the default, so Enter goes on; Esc and the close box give Cancel and so false.
    return QMessageBox::warning(parent,
                                QApplication::applicationDisplayName(),
                                text,
                                QMessageBox::Ok | QMessageBox::Cancel,
                                QMessageBox::Ok)
           == QMessageBox::Ok;
}

void Prompts::Beep()
{
    QApplication::beep();
}

QStringList Prompts::OpenFileNames(QWidget *parent,
                                   const QString &title,
                                   const QString &dir,
                                   const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString Prompts::OpenFileName(QWidget *parent,
                              const QString &title,
                              const QString &dir,
                              const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString Prompts::SaveFileName(QWidget *parent,
                              const QString &title,
                              const QString &dir,
                              const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, title, dir, filter);
}

QString Prompts::SaveFileNameOfType(QWidget *parent,
                                    const QString &title,
                                    const QString &path,
                                    const QStringList &filters,
                                    int &type)
{
    QFileDialog dialog(parent, title, path);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    // type is an index into filters. A value out of range, such as -1, leaves the dialog's own
    // first choice in place.
    if (type >= 0 && type < filters.size())
        dialog.selectNameFilter(filters[type]);
    // Cancel returns an empty name and leaves type as the caller set it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    type = int(filters.indexOf(dialog.selectedNameFilter()));
    return dialog.selectedFiles().front();
}

QColor Prompts::PickColour(QWidget *parent, const QColor &initial, const QString &title)
{
    return QColorDialog::getColor(initial, parent, title);
}

bool Prompts::OpenUrl(const QString &pathOrUrl)
{
    // An existing path must become a file URL: parsed as an address, a # in its name would begin a
    // fragment. Text that names no existing file is taken as an address.
    QUrl url = QFileInfo::exists(pathOrUrl) ? QUrl::fromLocalFile(pathOrUrl) : QUrl(pathOrUrl);
    return QDesktopServices::openUrl(url);
}

int Prompts::Exec(QDialog *dialog)
{
    return dialog->exec();
}

} // namespace qm::ui
