// The window on small screens: on a 1280x800 screen, and on a 1920x1080 one at a scale
// factor of 1.5 (QM_TEST_SCREEN=1920x1080@1.5), it fits with room for a title bar and a
// desktop panel, the picture keeps its aspect, and every control can be reached (the
// control column scrolls). Screenshots go to the build tree (gui-artifacts/).
#include "GuiTestSupport.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>

using namespace qm;
using namespace qm::test;

namespace {

struct ScreenSize
{
    int width = 1280, height = 800;
    double scale = 1.0;
};

ScreenSize TestScreen()
{
    ScreenSize s;
    const QString text = qEnvironmentVariable("QM_TEST_SCREEN");
    if (!text.isEmpty())
        std::sscanf(text.toLatin1().constData(), "%dx%d@%lf", &s.width, &s.height, &s.scale);
    return s;
}

// A title bar and a desktop panel take this much of the screen's height, in device pixels.
constexpr int kDecorationHeight = 90;

// The controls a user must be able to reach, by object name.
const char *const kColumnControls[] = {
    "streamCombo",        "vcidCombo",
    "modifiedOnly",       "forcedOnly",
    "transparentOnly",    "charsCheck",
    "charsEdit",          "gotoEdit",
    "verticalSlider",     "verticalField",
    "verticalSpin",       "horizontalSlider",
    "horizontalField",    "horizontalSpin",
    "cropButton",         "hideButton",
    "borderSlider",       "borderField",
    "borderSpin",         "borderPreset",
    "flushCheck",         "transparencyPixel",
    "transparencySlider", "contrastField",
    "dcsqtCombo",         "dcsqtSpin",
    "startCombo",         "durationSlider",
    "durationField",      "infiniteButton",
    "addFadeButton",      "delFadeButton",
    "retimeOneButton",    "retimeSelectedButton",
    "applyAllButton",     "revertOneButton",
    "revertAllButton",    "saveAllButton",
};
const char *const kLeftControls[] = {
    "pictureArea", "subpicSlider",  "prevButton",         "nextButton", "displayModeCombo",
    "zoomCombo",   "clutCombo",     "ignoreTransparency", "showVideo",  "showFrame",
    "tile0",       "tile3",         "infoPanel",          "ocrPanel",   "runOcr",
    "eraseText",   "saveSrtButton", "findEdit",           "findNext",   "showOriginal",
};

QRect RectIn(QWidget *w, QWidget *window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

    // Every control lies inside the window, the column's inside the column's view once
    // it is scrolled to.
    void ExpectEveryControlReachable(ui::MainWindow &w)
    {
        auto *scroll = FindOrFail<QScrollArea>(&w, "controlColumn");
        for (const char *name : kColumnControls) {
            QWidget *c = FindOrFail<QWidget>(&w, name);
            scroll->ensureWidgetVisible(c, 0, 0);
            QApplication::processEvents();
            const QRect view = RectIn(scroll->viewport(), &w);
            QVERIFY2(c->isVisible() && view.contains(RectIn(c, &w)), name);
            QVERIFY2(w.rect().contains(RectIn(c, &w)), name);
        }
        for (const char *name : kLeftControls) {
            QWidget *c = FindOrFail<QWidget>(&w, name);
            if (QString(name) == "subpicSlider" || QString(name).endsWith("Button")) {
                // Shown only with more than one unit, as they are now.
                if (!c->isVisible())
                    continue;
            }
            QVERIFY2(c->isVisible(), name);
            QVERIFY2(w.rect().contains(RectIn(c, &w)), name);
            QVERIFY2(c->width() >= 8 && c->height() >= 8, name);
        }
    }

private slots:
    void initTestCase()
    {
        if (!std::filesystem::exists(DiscDir("sample") / "truth.json"))
            QSKIP("test discs not generated");
        const ScreenSize wanted = TestScreen();
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(screen->devicePixelRatio(), wanted.scale);
        QCOMPARE(screen->geometry().size(),
                 QSize(int(wanted.width / wanted.scale), int(wanted.height / wanted.scale)));
    }

    void theWindowFitsTheScreenWithEveryControlReachable()
    {
        const ScreenSize wanted = TestScreen();
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        const QSize room(screen.width(), screen.height() - int(kDecorationHeight / wanted.scale));
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.prefs().autoForceDisplayVideo = 0;
        w.show();
        w.OpenVobFiles({QString::fromStdString(DiscFile("sample", "VTS_01_1.VOB"))});
        QVERIFY(WaitForJob(w));

        // It can be made as small as the room, and starts within the screen.
        QVERIFY2(w.minimumWidth() <= room.width() && w.minimumHeight() <= room.height(),
                 qPrintable(QString("minimum %1x%2, room %3x%4")
                                .arg(w.minimumWidth())
                                .arg(w.minimumHeight())
                                .arg(room.width())
                                .arg(room.height())));
        QVERIFY(w.width() <= screen.width() && w.height() <= screen.height());

        for (const QSize size : {room, w.minimumSize()}) {
            w.resize(size);
            QTest::qWait(50);
            QCOMPARE(w.size(), size);
            // The picture keeps the 4:3 of the disc and stays within its area.
            const ui::PictureLayout &l = w.Layout();
            const double aspect = double(l.right - l.left) / (l.bottom - l.top);
            QVERIFY2(std::abs(aspect - 4.0 / 3.0) < 0.02, qPrintable(QString::number(aspect)));
            auto *picture = FindOrFail<QWidget>(&w, "pictureArea");
            QVERIFY(l.right <= picture->width() && l.bottom <= picture->height());
            QVERIFY(l.bottom - l.top >= 200);
            ExpectEveryControlReachable(w);
        }

        w.resize(room);
        QTest::qWait(50);
        auto *scroll = FindOrFail<QScrollArea>(&w, "controlColumn");
        scroll->ensureWidgetVisible(FindOrFail<QWidget>(&w, "streamCombo"));
        QDir dir(QString::fromStdString((BinaryDir() / "gui-artifacts").string()));
        dir.mkpath(".");
        const QString name = wanted.scale == 1.0
                                 ? QString("window-%1x%2.png").arg(wanted.width).arg(wanted.height)
                                 : QString("window-%1x%2-scale%3.png")
                                       .arg(wanted.width)
                                       .arg(wanted.height)
                                       .arg(wanted.scale);
        QVERIFY(w.grab().save(dir.filePath(name)));
    }
};

// The screen is the offscreen platform's, described in a file it reads at start-up.
int main(int argc, char **argv)
{
    const ScreenSize wanted = TestScreen();
    ::qm::test::UsePrivateFolders("gui-layout");
    const std::filesystem::path config = TempDir("gui-layout-screen") / "screen.json";
    {
        QFile file(QString::fromStdString(config.string()));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        // The scale factor as a desktop sets it: a logical DPI of 1.5 x 96.
        file.write(QString("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, "
                           "\"height\": %2, \"logicalDpi\": %3, \"logicalBaseDpi\": 96, "
                           "\"dpr\": 1}]}")
                       .arg(wanted.width)
                       .arg(wanted.height)
                       .arg(int(96 * wanted.scale))
                       .toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.string().c_str());
    QApplication app(argc, argv);
    LayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LayoutTest.moc"
