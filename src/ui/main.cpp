// quillmarch: the desktop editor. Reads the command line and runs the window.
#include "app/CommandLine.h"
#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    qm::CommandLine line = qm::ParseCommandLine(argc, argv);
    qm::ResolveCommandLine(line);
    QApplication app(argc, argv);
    QApplication::setApplicationName("quillmarch");
    QApplication::setApplicationDisplayName("Quillmarch");
    QApplication::setDesktopFileName("quillmarch");
    qm::ui::MainWindow window(line, argv[0]);
    window.show();
    return app.exec();
}
