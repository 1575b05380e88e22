// Shared pieces of the window tests: dialogs that answer by script, a private settings
// and temporary folder per test program, and waiting for a job to end.
#pragma once

#include "TestSupport.h"
#include "subfiles/SupFile.h"
#include "ui/MainWindow.h"
#include "ui/PictureWidgets.h"
#include "ui/PreferencesDialog.h"
#include "ui/ProgressDialog.h"
#include "ui/Prompts.h"

#include <deque>
#include <functional>

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QStringList>
#include <QTest>
#include <QThread>

namespace qm::test {

class ScriptedPrompts : public ui::Prompts
{
public:
    void Alert(QWidget *, const QString &text) override
    {
        Note();
        alerts << text;
    }
    bool YesNo(QWidget *, const QString &text) override
    {
        Note();
        questions << text;
        return yesNo;
    }
    bool OkCancel(QWidget *, const QString &text) override
    {
        questions << text;
        return okCancel;
    }
    void Beep() override { ++beeps; }
    QStringList OpenFileNames(QWidget *,
                              const QString &title,
                              const QString &,
                              const QString &) override
    {
        titles << title;
        return openFiles;
    }
    QString OpenFileName(QWidget *, const QString &title, const QString &, const QString &) override
    {
        titles << title;
        return openFiles.value(0);
    }
    QString SaveFileName(QWidget *, const QString &title, const QString &, const QString &) override
    {
        titles << title;
        return saveFile;
    }
    QString SaveFileNameOfType(QWidget *,
                               const QString &title,
                               const QString &path,
                               const QStringList &,
                               int &type) override
    {
        titles << title;
        presetPaths << path;
        presetType = type;
        type = saveType;
        return saveFile;
    }
    QColor PickColour(QWidget *, const QColor &, const QString &title) override
    {
        titles << title;
        return colour;
    }
    bool OpenUrl(const QString &pathOrUrl) override
    {
        opened << pathOrUrl;
        return openUrlWorks;
    }
    // The window's own dialogs: shown, handed to dialogScript (which sets their controls
    // and presses their buttons as a user would), and closed as Esc closes them when the
    // script pressed nothing.
    int Exec(QDialog *dialog) override
    {
        dialogs << dialog->objectName();
        dialog->setResult(QDialog::Rejected);
        dialog->show();
        if (dialogScript)
            dialogScript(dialog);
        if (dialog->isVisible())
            dialog->reject();
        return dialog->result();
    }

    // Boxes belong to the interface thread: count any shown from another.
    void Note()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offUiThread;
    }

    QStringList alerts, questions, titles, opened, dialogs;
    std::function<void(QDialog *)> dialogScript;
    bool openUrlWorks = true;
    int offUiThread = 0;
    bool yesNo = false;
    bool okCancel = true;
    int beeps = 0;
    QStringList openFiles;
    QString saveFile;
    int saveType = 0, presetType = -1;
    QStringList presetPaths;
    QColor colour;
};

// The child of that type and name. A missing one fails the running case and a fresh
// widget of its type stands in for it, so that the case runs to its end instead of the
// test program crashing.
template<typename T>
T *FindOrFail(QObject *parent, const QString &name)
{
    if (T *child = parent ? parent->findChild<T *>(name) : nullptr)
        return child;
    QTest::qFail(qPrintable(QString("no %1 named %2").arg(T::staticMetaObject.className(), name)),
                 __FILE__,
                 __LINE__);
    // Never deleted: it may outlive the application object.
    return new T;
}

// Points the program's settings and temporary folders at fresh folders under the build
// tree; call before the first window is made.
inline void UsePrivateFolders(const std::string &tag)
{
    qputenv("QUILLMARCH_CONFIG_DIR", QByteArray::fromStdString(TempDir(tag + "-config").string()));
    qputenv("QUILLMARCH_TEMP_DIR", QByteArray::fromStdString(TempDir(tag + "-temp").string()));
}

// Waits until the window's job has ended and its last steps ran.
inline bool WaitForJob(ui::MainWindow &w, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    // The job may not have started yet when the call comes right after the command.
    while (!w.JobRunning() && w.store().scanState == 0 && t.elapsed() < 500)
        QTest::qWait(10);
    while ((w.JobRunning() || !w.Idle()) && t.elapsed() < timeoutMs)
        QTest::qWait(20);
    QTest::qWait(50); // the queued steps after the job
    return !w.JobRunning();
}

} // namespace qm::test

// A test program's main: offscreen platform, private folders, the test object.
#define QM_GUI_TEST_MAIN(TestClass, tag) \
    int main(int argc, char **argv) \
    { \
        qputenv("QT_QPA_PLATFORM", "offscreen"); \
        ::qm::test::UsePrivateFolders(tag); \
        QApplication app(argc, argv); \
        TestClass test; \
        return QTest::qExec(&test, argc, argv); \
    }
