// The text commands through the window on the pal disc: the OCR job over the selection,
// the text controls it enables, "Find string:", the character filter on real text,
// hiding hearing-impaired text in one unit and in the selection, "Show original".
#include "GuiTestSupport.h"
#include "ocr/OcrDriver.h"
#include "ocr/TextSearch.h"
#include "spu/PixelMap.h"

#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

using namespace qm;
using namespace qm::test;

// Drives one window through the whole program, so the slots build on each other and on the order
// in which Qt Test runs them, which is that of their declaration. initTestCase opens the disc, and
// the first test runs the recognition whose text the later ones search, filter and erase. Units
// are named by their index in the truth file and looked up in the current selection, so a test
// that narrows the selection has to widen it again. Each editing test works on units that the
// earlier ones left alone, because the changes stay in the store.
class OcrTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ui::MainWindow> w_;
    // Destroyed before w_ if left to the members' order, which is why cleanupTestCase deletes the
    // window explicitly while its prompts still exist.
    ScriptedPrompts prompts_;
    std::filesystem::path copy_;

    template<typename T>
    T *Child(const char *name)
    {
        return FindOrFail<T>(w_.get(), name);
    }

    // The position of the unit of stream 0x20 whose truth is at index i.
    int PositionOf(int indexInStream)
    {
        // Searches the filtered selection, so the result is a slider position and holds only until
        // the filter changes.
        for (int p = 0; p < w_->Count(); ++p)
            if (w_->store().selected[size_t(p)]->streamNumber == 0
                && int(w_->store().selected[size_t(p)]->indexInStream) == indexInStream)
                return p;
        // Most callers use the result as an index without a check, so they need a selection that
        // contains the unit.
        return -1;
    }

    // Goes through the slider, as a user would, so that the window itself changes the unit. A
    // failed QCOMPARE returns from this helper only; the calling test goes on, though it is marked
    // as failed.
    void Show(int position)
    {
        w_->findChild<QSlider *>("subpicSlider")->setValue(position);
        QCOMPARE(w_->Position(), position);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the test functions of the whole class.
        if (!std::filesystem::exists(DiscDir("pal") / "truth.json"))
            QSKIP("test discs not generated");
        copy_ = CopyDisc("pal", "ocr");
        w_ = std::make_unique<ui::MainWindow>();
        w_->SetPrompts(&prompts_);
        w_->prefs().autoForceDisplayVideo = 0;
        w_->show();
        // Nothing recognised before a source is scanned: the text commands wait for it.
        for (const char *name : {"eraseText", "saveSrtButton", "findNext", "charsCheck"})
            QVERIFY2(!Child<QWidget>(name)->isEnabled(), name);
        w_->OpenFullDomain(QString::fromStdString((copy_ / "VTS_01_1.VOB").string()));
        QVERIFY(WaitForJob(*w_));
        QCOMPARE(w_->store().Total(), 40);
    }

    void theOcrJobRecognisesTheSelectionAndEnablesTheTextControls()
    {
        auto *charsCheck = Child<QCheckBox>("charsCheck");
        auto *findNext = Child<QPushButton>("findNext");
        QVERIFY(!charsCheck->isEnabled());
        QVERIFY(!findNext->isEnabled());
        QTest::mouseClick(Child<QPushButton>("runOcr"), Qt::LeftButton);
        // Checked directly after the click, before events are processed again, so the job must
        // have been started by the click itself.
        QVERIFY(w_->JobRunning());
        // The job changes the text the filters read: they wait for it.
        QVERIFY(!Child<QComboBox>("streamCombo")->isEnabled());
        QVERIFY(!Child<QComboBox>("vcidCombo")->isEnabled());
        QVERIFY(WaitForJob(*w_, 120000));
        QVERIFY(Child<QComboBox>("streamCombo")->isEnabled());
        QVERIFY(charsCheck->isEnabled());
        QVERIFY(findNext->isEnabled());
        for (SpuRecord *r : w_->store().selected)
            QVERIFY2(r->HasText(), qPrintable(QString("unit %1").arg(r->spuNumber)));
        // The text of the truth, as far as recognition goes.
        auto truth = Truth("pal");
        int matching = 0;
        const auto &subtitles = truth["subtitleStreams"][0]["subtitles"];
        for (int i = 0; i < int(subtitles.size()); ++i) {
            const int p = PositionOf(i);
            // Guards the index below: a unit missing from the selection would give -1.
            QVERIFY(p >= 0);
            const std::string first = subtitles[size_t(i)]["lines"][0];
            // Only the first line of each subtitle is looked for, with its case.
            matching += ContainsText(*w_->store().selected[size_t(p)], first, true) ? 1 : 0;
        }
        // Half is enough, rounded down, since recognition makes mistakes: of 7 subtitles 3 have to
        // match.
        QVERIFY2(matching >= int(subtitles.size()) / 2, qPrintable(QString::number(matching)));
        // The panel shows the current unit's lines.
        Show(PositionOf(0));
        QVERIFY(Child<QTextEdit>("ocrPanel")->toPlainText().contains("test disc"));
    }

    void findStringStepsToMatchesAndBeepsWithoutOne()
    {
        auto *find = Child<QLineEdit>("findEdit");
        find->clear();
        QTest::keyClicks(find, "no way");
        // The search starts from the current unit, so each round begins at a known position.
        Show(0);
        // Enter in the field searches forward.
        QTest::keyClick(find, Qt::Key_Return);
        QVERIFY(ContainsText(*w_->CurrentRecord(), "no way", false));
        const int first = w_->Position();
        QTest::mouseClick(Child<QPushButton>("findNext"), Qt::LeftButton);
        QVERIFY(ContainsText(*w_->CurrentRecord(), "no way", false));
        // The second step must leave the first match; this needs at least two units with the text.
        QVERIFY(w_->Position() != first);
        // Case-sensitive: "MAN: No way" no longer matches "no way".
        w_->prefs().ocrCaseSensitive = 1;
        Show(0);
        QTest::mouseClick(Child<QPushButton>("findNext"), Qt::LeftButton);
        QVERIFY(ContainsText(*w_->CurrentRecord(), "no way", true));
        // The window is shared, so the preference is put back for the tests that follow.
        w_->prefs().ocrCaseSensitive = 0;
        // The prompts count over the whole program, so the one new beep is measured against the
        // count before the search.
        const int beeps = prompts_.beeps;
        const int at = w_->Position();
        find->clear();
        QTest::keyClicks(find, "zebra crossing");
        QTest::mouseClick(Child<QPushButton>("findPrev"), Qt::LeftButton);
        QCOMPARE(prompts_.beeps, beeps + 1);
        QCOMPARE(w_->Position(), at);
    }

    void theCharacterFilterSelectsUnitsWithTheCharacters()
    {
        auto *chars = Child<QLineEdit>("charsEdit");
        QTest::keyClicks(chars, "[");
        // Typing alone has to tick the box; the test never clicks it.
        QVERIFY(Child<QCheckBox>("charsCheck")->isChecked());
        int expected = 0;
        // Counted over all units of the store, because the selection has already been narrowed by
        // the filter.
        for (SpuRecord *r : w_->store().MasterSnapshot())
            expected += ContainsAnyChar(*r, "[", true) ? 1 : 0;
        // Keeps the next comparison from passing on an empty selection.
        QVERIFY(expected >= 2);
        QCOMPARE(w_->Count(), expected);
        chars->clear();
        // QLineEdit does not report clear() as an edit by the user. A typed character and
        // Backspace empty the field the way a user does.
        QTest::keyClicks(chars, "x");
        QTest::keyClick(chars, Qt::Key_Backspace);
        QVERIFY(!Child<QCheckBox>("charsCheck")->isChecked());
        // The full selection is back, which the lookups by PositionOf in the following tests rely
        // on.
        QCOMPARE(w_->Count(), w_->store().Total());
    }

    void deleteInTheOcrPanelErasesTheSelectedCharactersFromTheBitmap()
    {
        Show(PositionOf(6)); // "The quick brown fox jumps" / "over the lazy dog."
        SpuRecord *spu = w_->CurrentRecord();
        QVERIFY(ContainsText(*spu, "quick", true));
        auto *panel = Child<QTextEdit>("ocrPanel");
        const int at = int(panel->toPlainText().indexOf("quick"));
        QVERIFY(at > 0);
        QTextCursor select = panel->textCursor();
        select.setPosition(at);
        // Six characters take the space along: from position 4 the selection would run to 10, and
        // "brown" would move up to where "quick" stood.
        select.setPosition(at + 6, QTextCursor::KeepAnchor); // "quick "
        panel->setTextCursor(select);
        panel->setFocus();
        QApplication::setActiveWindow(w_.get());
        QTest::keyClick(panel, Qt::Key_Delete);
        QVERIFY(spu->modified);
        QVERIFY(!ContainsText(*spu, "quick", true));
        // The neighbouring word shows that the erasing stopped at the end of the selection.
        QVERIFY(ContainsText(*spu, "brown", true));
        QVERIFY(!panel->toPlainText().contains("quick"));
        QCOMPARE(panel->textCursor().position(), at);
        // With "Show original" checked nothing is erased.
        Child<QCheckBox>("showOriginal")->click();
        // A copy of the bytes, not a reference, so that a change made by the key would show.
        const auto bytes = spu->bytes;
        QTest::keyClick(panel, Qt::Key_Backspace);
        QCOMPARE(spu->bytes, bytes);
        // Unchecked again, because a later test toggles the box and expects to start from the
        // edited text.
        Child<QCheckBox>("showOriginal")->click();
    }

    void keysHideCropAndSaveThePixelsAsPpm()
    {
        QApplication::setActiveWindow(w_.get());
        Show(PositionOf(7)); // "Oh!"
        SpuRecord *hidden = w_->CurrentRecord();
        QTest::keyClick(w_.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(hidden->modified);
        // Adds up the pixels of the three types that are not the background; after hiding, all of
        // them must be gone.
        uint32_t visible = 0;
        for (int t = 0; t < 4; ++t)
            if (t != hidden->backgroundType)
                visible += hidden->pixelCount[t];
        QCOMPARE(visible, 0u);

        Show(PositionOf(8));
        SpuRecord *cropped = w_->CurrentRecord();
        // The corners in area are inclusive, hence the + 1: from 10 to 19 is 10 pixels. The size
        // is taken before the key, as cropping changes the same record.
        const int before
            = (cropped->area[2] - cropped->area[0] + 1) * (cropped->area[3] - cropped->area[1] + 1);
        QTest::keyClick(w_.get(), Qt::Key_E, Qt::ControlModifier);
        QVERIFY(cropped->modified);
        // Equality is allowed, for a unit whose area is already as tight as cropping makes it.
        QVERIFY((cropped->area[2] - cropped->area[0] + 1) * (cropped->area[3] - cropped->area[1] + 1)
                <= before);

        Show(PositionOf(9));
        const auto ppm = TempDir("ppm") / "unit.ppm";
        // The scripted prompt returns this name at once, so it has to be set before the shortcut
        // is pressed.
        prompts_.saveFile = QString::fromStdString(ppm.string());
        QTest::keyClick(w_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(prompts_.titles.last(), QString("Save subpic as PPM file"));
        QFile file(prompts_.saveFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(2);
        // P6 is the signature of a binary PPM.
        QCOMPARE(head, QByteArray("P6"));
        // The folder is remembered with a slash at its end.
        QCOMPARE(w_->prefs().lastPPMDir, ppm.parent_path().string() + "/");
    }

    void hidingHearingImpairedTextErasesItAndShowOriginalShowsTheFirstText()
    {
        // "[ laughs ] Hello": the bracketed part goes, "Hello" stays.
        const int p = PositionOf(2);
        Show(p);
        SpuRecord *spu = w_->CurrentRecord();
        QVERIFY(ContainsText(*spu, "laughs", false));
        QApplication::setActiveWindow(w_.get());
        QTest::keyClick(w_.get(), Qt::Key_W, Qt::ControlModifier);
        QVERIFY(spu->modified);
        QVERIFY(!ContainsText(*spu, "laughs", false));
        auto *panel = Child<QTextEdit>("ocrPanel");
        QVERIFY(!panel->toPlainText().contains("laughs"));
        Child<QCheckBox>("showOriginal")->click();
        QVERIFY(panel->toPlainText().contains("laughs"));
        Child<QCheckBox>("showOriginal")->click();

        // The job over the selection: the wholly bracketed unit is blanked.
        SpuRecord *laughs = w_->store().selected[size_t(PositionOf(1))];
        // Shows that no earlier test touched this unit, so the change below can only come from the
        // job.
        QVERIFY(!laughs->modified);
        QApplication::setActiveWindow(w_.get());
        QTest::keyClick(w_.get(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(WaitForJob(*w_, 120000));
        QVERIFY(laughs->modified);
        QVERIFY(!ContainsText(*laughs, "laughs", false));
        // A unit without bracketed text has to come through the job unmodified.
        QVERIFY(!w_->store().selected[size_t(PositionOf(0))]->modified);
    }

    void theEngineChosenInThePreferencesReadsTheSelection()
    {
        if (!OcrEngineAvailable(OcrEngineKind::Tesseract))
            QSKIP("Tesseract is not available here");
        // A failed check inside the lambda leaves only the lambda. The engine is found by the
        // value stored with its entry, not by its place in the list, and the choice counts once OK
        // is pressed.
        auto choose = [this](OcrEngineKind kind) {
            w_->OpenPreferences();
            auto *engine = FindOrFail<QComboBox>(w_->preferencesDialog(), "ocrEngine");
            QVERIFY(engine);
            engine->setCurrentIndex(engine->findData(int(kind)));
            auto *buttons = w_->preferencesDialog()->findChild<QDialogButtonBox *>("buttons");
            QVERIFY(buttons);
            QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
            QCOMPARE(w_->prefs().ocrEngine, int(kind));
            QCOMPARE(w_->workspace().settings().ocr.engine, kind);
        };
        choose(OcrEngineKind::Tesseract);
        QTest::mouseClick(Child<QPushButton>("runOcr"), Qt::LeftButton);
        QVERIFY(WaitForJob(*w_, 120000));

        // Each unit holds the records a Tesseract recognition of it gives, which are not
        // GOCR's: the choice reached the job and its threads.
        auto records = [](SpuRecord &unit, OcrEngineKind kind, OcrSettings settings) {
            settings.engine = kind;
            OcrDriver driver;
            PixelMap map;
            driver.RunOcr(unit, map, settings);
            return unit.ocrBoxes;
        };
        auto same = [](const std::vector<OcrCharBox> &a, const std::vector<OcrCharBox> &b) {
            // With both ends given, lists of different length compare as unequal.
            return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto &p, auto &q) {
                return p.x0 == q.x0 && p.x1 == q.x1 && p.y0 == q.y0 && p.y1 == q.y1
                       && p.character == q.character && p.line == q.line;
            });
        };
        const OcrSettings settings = w_->workspace().settings().ocr;
        int unlikeGocr = 0;
        for (SpuRecord *r : w_->store().selected) {
            // Units that the earlier tests blanked may have no text left to compare.
            if (!r->HasText())
                continue;
            // Copied before the two recognitions below replace the job's records in the unit.
            const std::vector<OcrCharBox> job = r->ocrBoxes;
            QVERIFY2(same(job, records(*r, OcrEngineKind::Tesseract, settings)),
                     qPrintable(QString("unit %1").arg(r->spuNumber)));
            unlikeGocr += same(job, records(*r, OcrEngineKind::Gocr, settings)) ? 0 : 1;
        }
        // The engines may agree on some units; one difference is enough to tell them apart.
        QVERIFY(unlikeGocr > 0);
        choose(OcrEngineKind::Gocr);
    }

    void cleanupTestCase() { w_.reset(); }
};

// The tag gives the program folders of its own, gui-ocr-config and gui-ocr-temp.
QM_GUI_TEST_MAIN(OcrTest, "gui-ocr")
#include "OcrTest.moc"
