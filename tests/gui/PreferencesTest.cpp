// The preferences round trip through the window: what the dialog changes is written on
// exit with the settings file's keys and text forms and read back at the next start;
// Cancel keeps the old values; window positions come back where they were.
#include "CropBorderCases.h"
#include "GuiTestSupport.h"
#include "base/IniFile.h"

#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

using namespace qm;
using namespace qm::test;

namespace {

// Settings file in the directory named by QUILLMARCH_CONFIG_DIR. The slots share it and Qt Test
// runs them in declaration order, so what one slot leaves here is what the next window starts
// from.
std::filesystem::path IniPath()
{
    return std::filesystem::path(qEnvironmentVariable("QUILLMARCH_CONFIG_DIR").toStdString())
           / "quillmarch.ini";
}

// Loads the file anew on each call, so the answer is what is on disk at that moment and not what a
// window holds in memory. The "<missing>" text keeps an absent key apart from one stored empty:
// below, BMPEditPath reads "" while NoSize reads "<missing>".
std::string Key(const std::string &key)
{
    IniFile ini;
    ini.Load(IniPath());
    return ini.Get("quillmarch", key).value_or("<missing>");
}

template<typename T>
T *Control(ui::MainWindow &w, const char *name)
{
    return FindOrFail<T>(w.preferencesDialog(), name);
}

// QVERIFY returns from this helper alone. Without a button box the test is marked failed, but the
// calling slot still runs on to its next line.
void Press(ui::MainWindow &w, QDialogButtonBox::StandardButton which)
{
    auto *box = w.preferencesDialog()->findChild<QDialogButtonBox *>("buttons");
    QVERIFY(box);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT

private slots:
    // The first slot compares against the built-in defaults, which a settings file left by an
    // earlier run would replace. Removing a file that does not exist is no error here.
    void initTestCase() { std::filesystem::remove(IniPath()); }

    // Two windows in turn: the first lives in an inner scope, so it is closed and destroyed before
    // the file is checked and before the second one reads it.
    void dialogChangesAreWrittenOnExitAndReadBackAtTheNextStart()
    {
        {
            ScriptedPrompts prompts;
            ui::MainWindow w(CommandLine{}, "/usr/bin/quillmarch");
            w.SetPrompts(&prompts);
            w.show();
            w.move(40, 30);
            w.resize(w.minimumWidth() + 50, w.minimumHeight() + 40);
            // The defaults first.
            QCOMPARE(w.prefs().askForIFOs, 1);
            QCOMPARE(w.editSettings().cropBorderX, 1);

            w.OpenPreferences();
            QVERIFY(w.preferencesDialog()->isVisible());
            QVERIFY(Control<QCheckBox>(w, "askForIfos")->isChecked());
            // A click toggles, so the values expected later rest on the defaults: this box goes
            // from on to off (0), alertClosedCaptions and bracketNotes end on (1), italics ends
            // off (0).
            Control<QCheckBox>(w, "askForIfos")->click();
            Control<QCheckBox>(w, "alertClosedCaptions")->click();
            Control<QCheckBox>(w, "bracketNotes")->click();
            Control<QCheckBox>(w, "italics")->click();
            // Naming std::pair in the first element fixes the element type; the plain braces after
            // it convert to the same type.
            for (auto [name, text] : {std::pair{"retimingRange", "2.5"},
                                      {"cropX", "5"},
                                      {"cropY", "7"},
                                      {"toolArgs", "-quiet --x"}}) {
                auto *field = Control<QLineEdit>(w, name);
                // Typed keys are added to the text already in the field. Without the clear, the
                // default 1 in cropX would stay beside the typed 5.
                field->clear();
                QTest::keyClicks(field, text);
            }
            // The file stores the chosen index, not the visible text: index 2 here is written as
            // "2" and shown as "1/2 rate", and index 3 of spaceSelect is written as "3" and shown
            // as "6".
            Control<QComboBox>(w, "playbackRate")->setCurrentIndex(2);
            Control<QComboBox>(w, "spaceSelect")->setCurrentIndex(3);
            QCOMPARE(Control<QComboBox>(w, "ocrEngine")->currentText(), QString("GOCR"));
            Control<QComboBox>(w, "ocrEngine")->setCurrentIndex(1);
            // The colour is kept with red in the lowest byte: red 1, green 2 and blue 3 give
            // 0x030201, which the file holds in decimal as 197121.
            prompts.colour = QColor(1, 2, 3);
            QTest::mouseClick(Control<QWidget>(w, "backgroundTile"), Qt::LeftButton);
            // The colour takes effect at once.
            QCOMPARE(w.prefs().defaultBackgdColor, 0x030201);
            QCOMPARE(CurrentDisplayState().autoColours.displayBackground, 0x030201u);
            Press(w, QDialogButtonBox::Ok);
            QVERIFY(!w.preferencesDialog()->isVisible());
            QVERIFY(prompts.alerts.isEmpty());

            QCOMPARE(w.prefs().askForIFOs, 0);
            QCOMPARE(w.prefs().retimingSliderRange, 2.5);
            QCOMPARE(w.editSettings().cropBorderX, 5);
            QCOMPARE(w.editSettings().cropBorderY, 7);
            QVERIFY(w.store().alertClosedCaptions);
            // The six characters are mirrored pairs, position k closing with position 5 - k: '['
            // at 0 with ']' at 5, '(' at 1 with ')' at 4, and '#' with itself in the middle.
            QCOMPARE(w.prefs().BracketPairs(), (std::array<char, 6>{'[', '(', '#', '#', ')', ']'}));
            // Nothing is written before the exit.
            QCOMPARE(Key("AskForIFOs"), std::string("<missing>"));
            QVERIFY(w.close());
        }
        QCOMPARE(Key("AskForIFOs"), std::string("0"));
        QCOMPARE(Key("AlertIfClosedCaptions"), std::string("1"));
        QCOMPARE(Key("OCRBracketNotes"), std::string("1"));
        QCOMPARE(Key("OCRItalics"), std::string("0"));
        // Fractions are written with twelve decimals, so the typed 2.5 comes back from the file in
        // this longer form, while the dialog shows "2.5" again.
        QCOMPARE(Key("RetimingSliderRange"), std::string("2.500000000000"));
        QCOMPARE(Key("CropBackgroundBorderX"), std::string("5"));
        QCOMPARE(Key("CropBackgroundBorderY"), std::string("7"));
        QCOMPARE(Key("FrameDownSampling"), std::string("2"));
        QCOMPARE(Key("OCRSpaceSelect"), std::string("3"));
        QCOMPARE(Key("OCREngine"), std::string("1"));
        QCOMPARE(Key("DefaultBackgdColor"), std::to_string(0x030201));
        QCOMPARE(Key("BMPEditPathArgs"), std::string("-quiet --x"));
        QCOMPARE(Key("BMPEditPath"), std::string(""));
        QCOMPARE(Key("NoSize"), std::string("<missing>"));
        // The saved text holds x, y, width and height in this order. The second window is compared
        // with these numbers and not with the requested 40, 30, since the window system may have
        // placed the first one elsewhere.
        const std::string pos = Key("MainWindowPos");
        int saved[4] = {};
        QVERIFY(ParseWindowPos(pos, saved));

        // This window is checked without being shown, so size and position must already be
        // restored when its constructor returns.
        ScriptedPrompts prompts;
        ui::MainWindow w(CommandLine{}, "/usr/bin/quillmarch");
        w.SetPrompts(&prompts);
        QCOMPARE(w.prefs().askForIFOs, 0);
        QCOMPARE(w.prefs().retimingSliderRange, 2.5);
        QCOMPARE(w.editSettings().cropBorderX, 5);
        QCOMPARE(w.prefs().defaultBackgdColor, 0x030201);
        QCOMPARE(w.width(), saved[2]);
        QCOMPARE(w.height(), saved[3]);
        QCOMPARE(w.pos(), QPoint(saved[0], saved[1]));
        w.OpenPreferences();
        QVERIFY(!Control<QCheckBox>(w, "askForIfos")->isChecked());
        QCOMPARE(Control<QLineEdit>(w, "cropX")->text(), QString("5"));
        QCOMPARE(Control<QLineEdit>(w, "retimingRange")->text(), QString("2.5"));
        QCOMPARE(Control<QComboBox>(w, "playbackRate")->currentText(), QString("1/2 rate"));
        QCOMPARE(Control<QComboBox>(w, "spaceSelect")->currentText(), QString("6"));
        QCOMPARE(Control<QComboBox>(w, "ocrEngine")->currentText(), QString("Tesseract"));
        QCOMPARE(w.workspace().settings().ocr.engine, OcrEngineKind::Tesseract);
        QCOMPARE(Control<QLineEdit>(w, "toolArgs")->text(), QString("-quiet --x"));
        Press(w, QDialogButtonBox::Cancel);
    }

    void cancelKeepsTheOldValues()
    {
        ScriptedPrompts prompts;
        ui::MainWindow w(CommandLine{}, "/usr/bin/quillmarch");
        w.SetPrompts(&prompts);
        w.show();
        // A copy, so that it keeps the values from before the dialog was opened while the window's
        // own preferences change.
        const Preferences before = w.prefs();
        w.OpenPreferences();
        Control<QCheckBox>(w, "autoDisplayMode")->click();
        auto *cropX = Control<QLineEdit>(w, "cropX");
        cropX->clear();
        QTest::keyClicks(cropX, "33");
        prompts.colour = QColor(200, 100, 0);
        QTest::mouseClick(Control<QWidget>(w, "backgroundTile"), Qt::LeftButton);
        // Red 200 (0xC8) is the low byte, green 100 (0x64) the middle one and blue 0 the high one.
        // The colour is in effect before the dialog is closed, so Cancel has to put the old one
        // back, both in the preferences and in the display state checked below.
        QCOMPARE(w.prefs().defaultBackgdColor, 0x0064C8);
        Press(w, QDialogButtonBox::Cancel);
        QCOMPARE(w.prefs().autoDisplayMode, before.autoDisplayMode);
        QCOMPARE(w.prefs().cropBackgroundBorderX, before.cropBackgroundBorderX);
        QCOMPARE(w.editSettings().cropBorderX, before.cropBackgroundBorderX);
        QCOMPARE(w.prefs().defaultBackgdColor, before.defaultBackgdColor);
        QCOMPARE(CurrentDisplayState().autoColours.displayBackground,
                 uint32_t(before.defaultBackgdColor));
        // Opening again shows the kept values, not the cancelled ones.
        w.OpenPreferences();
        // The field found before the first Cancel is used again, which relies on the window
        // keeping one dialog and refilling it at each opening.
        QCOMPARE(cropX->text(), QString::number(before.cropBackgroundBorderX));
        Press(w, QDialogButtonBox::Cancel);
    }

    void aToolPathThatDoesNotExistKeepsTheDialogOpen()
    {
        ScriptedPrompts prompts;
        ui::MainWindow w(CommandLine{}, "/usr/bin/quillmarch");
        w.SetPrompts(&prompts);
        w.show();
        w.OpenPreferences();
        auto *path = Control<QLineEdit>(w, "toolPath");
        path->clear();
        QTest::keyClicks(path, "/no/such/tool");
        Press(w, QDialogButtonBox::Ok);
        // Comparing the whole list also proves that the refused Ok raised exactly one alert.
        QCOMPARE(prompts.alerts,
                 QStringList{"The path you've indicated for the bitmap edit tool does not exist.\n"
                             "Leave it empty or set it to an existing app"});
        QVERIFY(w.preferencesDialog()->isVisible());
        // The "." button fills the field from the file dialog.
        prompts.openFiles = {"/bin/sh"};
        QTest::mouseClick(Control<QPushButton>(w, "browseTool"), Qt::LeftButton);
        QCOMPARE(prompts.titles.last(), QString("Select bitmap (.BMP) editing tool"));
        QCOMPARE(path->text(), QString("/bin/sh"));
        Press(w, QDialogButtonBox::Ok);
        QVERIFY(!w.preferencesDialog()->isVisible());
        QCOMPARE(w.prefs().bmpEditPath, std::string("/bin/sh"));
    }

    // The window takes hand-edited crop borders with the limits its dialog accepts, the
    // same as the CLI does (tests/integration).
    void cropBordersOfTheSettingsFileHaveTheDialogsLimits()
    {
        // Each case writes the file before it builds a window, because the borders are taken over
        // in the constructor.
        for (const auto &c : CropBorderCases()) {
            WriteCropBorders(IniPath(), c.value);
            ui::MainWindow w(CommandLine{}, "/usr/bin/quillmarch");
            QCOMPARE(w.editSettings().cropBorderX, c.x);
            QCOMPARE(w.editSettings().cropBorderY, c.y);
            // The hearing-impaired settings carry their own copy of the border, which has to
            // receive the same limited value.
            QCOMPARE(w.workspace().settings().hearingImpaired.erase.edit.cropBorderX, c.x);
            w.OpenPreferences();
            for (auto [name, taken] : {std::pair{"cropX", c.x}, {"cropY", c.y}}) {
                // QValidator::validate takes text and cursor position by non-const reference, so
                // both need to be variables.
                QString text = QString::number(c.value);
                int at = 0;
                const QValidator *validator = Control<QLineEdit>(w, name)->validator();
                QVERIFY(validator);
                // Ties the two limits together: the dialog accepts the number exactly when the
                // window took it from the file unchanged. A value the window replaced must be one
                // the validator does not accept.
                QCOMPARE(validator->validate(text, at) == QValidator::Acceptable, taken == c.value);
            }
            Press(w, QDialogButtonBox::Cancel);
        }
        // The borders of the last case would otherwise be read by the next window started under
        // this name.
        std::filesystem::remove(IniPath());
    }

    // The program name in the second argument selects both the settings file and its section, so
    // this slot works on quillmarch-nosize.ini and leaves the other file alone.
    void noSizeLeavesTheWindowAtItsDesignSize()
    {
        // Hand-edited: NoSize=1 and a saved position far away.
        ui::MainWindow design(CommandLine{}, "/usr/bin/quillmarch-nosize");
        // Taken before the file below is written, as the size to compare with.
        const QSize designSize = design.size();
        {
            std::ofstream out(IniPath().parent_path() / "quillmarch-nosize.ini");
            out << "[quillmarch-nosize]\nNoSize=1\nMainWindowPos=300 200 1500 1100\n";
        }
        ui::MainWindow w(CommandLine{}, "/usr/bin/quillmarch-nosize");
        QCOMPARE(w.size(), designSize);
        // NoSize drops the saved position together with the size, although the file holds 300 200.
        QVERIFY(w.pos() != QPoint(300, 200));
    }
};

// Q_OBJECT in a .cpp file needs the moc output included in the same file, after the class it
// describes.
QM_GUI_TEST_MAIN(PreferencesTest, "gui-preferences")
#include "PreferencesTest.moc"
