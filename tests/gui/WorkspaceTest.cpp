// The window on the generated discs: opening and scanning, the lists and counts against
// the engine, the filters against the store's own selection, navigation, the scan's
// abort, dropped files, the discard question and the recent-files menu.
#include "GuiTestSupport.h"
#include "dvdnav/IfoInfo.h"
#include "ocr/TextSearch.h"
#include "spu/BitmapFile.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "subfiles/VobSubFile.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>

using namespace qm;
using namespace qm::test;

namespace {

// The result is compared as a plain string with the path the store records for its files, as in
// files.file(0).path, so it has to be spelled the way the window spells it. PalVob(2) asks
// DiscFile for "VTS_01_2.VOB" on the "pal" disc.
std::string PalVob(int part)
{
    return DiscFile("pal", "VTS_01_" + std::to_string(part) + ".VOB");
}

// A reference store scanned by the engine alone, as the CLI does.
struct Reference
{
    // Outlives the constructor: the tests run new selections on it through Numbers, and the filter
    // test writes its marks into these records as well as into the window's.
    SpuStore store;
    explicit Reference(const std::string &firstVob)
    {
        // One part is enough to name the set; the files are brought into order before the scan,
        // which numbers the units as it meets them. The scan has ended when the constructor
        // returns, since initTestCase checks Total() straight away.
        store.files.ExpandFullDomain(firstVob);
        store.files.SortAndCheck();
        store.Scan({});
        // Free the files' lock for the window; the records keep their bytes.
        store.files.Reset();
    }
    // Select leaves its result in store.selected, so a call replaces the selection of the call
    // before. The numbers are returned in selection order, which makes a comparison with
    // WindowNumbers cover order as well as membership.
    std::vector<uint32_t> Numbers(const SelectFilter &f)
    {
        store.Select(f);
        std::vector<uint32_t> out;
        for (auto *r : store.selected)
            out.push_back(r->spuNumber);
        return out;
    }
};

// Reads the selection the window's own widgets produced and selects nothing itself. It is the
// counterpart of Reference::Numbers.
std::vector<uint32_t> WindowNumbers(ui::MainWindow &w)
{
    std::vector<uint32_t> out;
    for (auto *r : w.store().selected)
        out.push_back(r->spuNumber);
    return out;
}

// Qt emits activated when the user picks an item, not when the index is set from code. The signal
// is therefore emitted by hand after the index is in place, so that a handler reading currentIndex
// sees the new item.
void Choose(QComboBox *combo, int item)
{
    combo->setCurrentIndex(item);
    emit combo->activated(item);
}

QStringList Items(QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Slows the scan down so that it can be caught running.
class SlowScanWindow : public ui::MainWindow
{
public:
    // Units announced by every window of this kind (the job thread may outlive checks).
    static inline std::atomic<int> found{0};

protected:
    // The base class runs first, so a unit has been handed to the window before it is counted. The
    // sleep then holds up the caller for at least 40 ms per unit: 50 units take 2 seconds or more,
    // which leaves time to press Escape or close the window.
    void OnSpuFound(int stream, int index) override
    {
        MainWindow::OnSpuFound(stream, index);
        ++found;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, and the shared window carries
// its state from one to the next. The first test loads the "pal" set that the following ones
// filter and step through, so moving a test or running one alone can break it. Tests that save,
// edit files or need a slow scan build a window of their own.
class WorkspaceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Reference> ref_;
    // Shown by initTestCase and kept until cleanupTestCase. A test that changes its filters or
    // records puts them back, because the next one starts from what it finds here.
    std::unique_ptr<ui::MainWindow> w_;
    // The window is given a raw pointer to this object. Members are destroyed in reverse order, so
    // prompts_ would go before w_; cleanupTestCase resets the window while the prompts still
    // exist.
    ScriptedPrompts prompts_;

    // Searches the shared window. Tests with a local window call findChild on that one instead.
    template<typename T>
    T *Child(const char *name)
    {
        return FindOrFail<T>(w_.get(), name);
    }

private slots:
    // A skip in initTestCase makes Qt Test skip the whole class, so no test runs with w_ or ref_
    // still null.
    void initTestCase()
    {
        if (!std::filesystem::exists(DiscDir("pal") / "truth.json"))
            QSKIP("test discs not generated");
        // Built before the window opens anything: the constructor has let go of the files' lock by
        // the time it returns, so the window can open the same files.
        ref_ = std::make_unique<Reference>(PalVob(1));
        QVERIFY(ref_->store.Total() > 0);
        w_ = std::make_unique<ui::MainWindow>();
        w_->SetPrompts(&prompts_);
        w_->show();
    }

    void openingAFullDomainScansAndFillsTheWindowWhileItRuns()
    {
        // Part 2 is given on purpose. The three files and the title that names part 1, checked
        // below, show that the window completed the set from a middle part.
        prompts_.openFiles = {QString::fromStdString(PalVob(2))};
        w_->OpenFullDomainCommand();
        QCOMPARE(prompts_.titles.last(), QString("Open Full Domain"));
        // Units are listed while the job still runs.
        QTRY_VERIFY_WITH_TIMEOUT(w_->JobRunning() && w_->Count() > 0, 20000);
        QVERIFY(w_->progressDialog()->isVisible());
        // The totals can be compared with the engine's after this point; while the job runs, the
        // store is still growing.
        QVERIFY(WaitForJob(*w_));
        QVERIFY(!w_->progressDialog()->isVisible());
        QVERIFY(prompts_.alerts.isEmpty());

        auto truth = Truth("pal");
        QCOMPARE(w_->store().files.count(), 3);
        QCOMPARE(w_->store().Total(), ref_->store.Total());
        // The total is checked against two sources, the engine's own scan and the disc's truth
        // data summed over its streams. A mistake shared by both scans would still show in the
        // second comparison.
        int expected = 0;
        for (auto &s : truth["subtitleStreams"])
            expected += s["units"].get<int>();
        QCOMPARE(w_->store().Total(), expected);
        QCOMPARE(w_->windowTitle(),
                 QString("%1 ... -- %2 Subpics found")
                     .arg(QString::fromStdString(PalVob(1)))
                     .arg(expected));
        QCOMPARE(Child<QLineEdit>("countField")->text(), QString("%1 SPUs").arg(expected));

        // The VCID list is the store's table in its order.
        QStringList vcids{"All VCID"};
        for (uint32_t v : ref_->store.VcidsSnapshot())
            vcids << ((v & 0xFF) ? QString("%1/%2").arg(v >> 8).arg(v & 0xFF)
                                 : QString("%1/*").arg(v >> 8));
        QCOMPARE(Items(Child<QComboBox>("vcidCombo")), vcids);

        // The stream list: id, language and display modes from the IFO.
        QStringList streams{"All Streams"};
        const SpuRecord *first = ref_->store.master.front();
        std::vector<std::string> names;
        uint8_t modes[kStreams] = {};
        // Besides returning the CLUT, the call fills the names and the mode bits for the cell of
        // the first unit. A null result ends the test here, before the names are indexed below.
        QVERIFY(ref_->store.GetClut(first->vobId, first->cellId, &names, modes));
        // highestStream is the number of the last stream, not a count, hence the <=. With a
        // highest stream of 1 the loop adds two entries after "All Streams".
        for (int i = 0; i <= ref_->store.highestStream; ++i) {
            QStringList m;
            const char *bits[] = {"4:3", "WS", "LB", "P&S"};
            // Bit b stands for bits[b]: a value of 5 has bits 0 and 2 set and gives "4:3+LB". With
            // no bit set the entry is the name followed by a space.
            for (int b = 0; b < 4; ++b)
                if (modes[i] & (1 << b))
                    m << bits[b];
            streams << QString::fromStdString(names[size_t(i)]) + " " + m.join('+');
        }
        QCOMPARE(Items(Child<QComboBox>("streamCombo")), streams);
        QVERIFY(streams.value(1).startsWith("0x20 (en)"));
        QVERIFY(streams.value(2).startsWith("0x21 (fr)"));

        // The first unit is shown with the engine's info text.
        QCOMPARE(w_->Position(), 0);
        QVERIFY(w_->CurrentRecord());
        // The engine's plain text ends with a newline that the panel's text lacks, so one is added
        // before comparing.
        QCOMPARE(Child<QTextEdit>("infoPanel")->toPlainText() + "\n",
                 QString::fromStdString(BuildInfoText(*ref_->store.master.front()).PlainText()));
        // Slider positions count from 0, so 10 units would give a maximum of 9.
        QCOMPARE(Child<QSlider>("subpicSlider")->maximum(), expected - 1);
        QVERIFY(Child<QSlider>("subpicSlider")->isVisible());
    }

    // A case is entered through the widgets as a user would, and the same choice is written as a
    // SelectFilter for the reference store. The two lists of unit numbers must then agree, along
    // with the count field and the slider's visibility.
    void filtersSelectWhatTheStoresSelectSelects()
    {
        QVERIFY(w_->store().Total() > 0);
        // Simulated edits and recognised text, the same in both stores.
        auto mark = [](SpuStore &s) {
            // The snapshot holds pointers to the records, so the marks land in the store itself.
            // Index 17 needs a disc with at least 18 units.
            auto m = s.MasterSnapshot();
            m[3]->modified = true;
            m[17]->modified = true;
            // These texts serve the character cases below: "H" occurs only in the first, "y" only
            // in the second and "q" in neither.
            std::snprintf(m[5]->ocrText[0].data(), kOcrLineSize, "Hello there");
            std::snprintf(m[9]->ocrText[0].data(), kOcrLineSize, "No way");
        };
        // The two stores have separate records, so both are marked. The same index means the same
        // unit because both were scanned from the same files in the same order.
        mark(w_->store());
        mark(ref_->store);

        auto *stream = Child<QComboBox>("streamCombo");
        auto *vcid = Child<QComboBox>("vcidCombo");
        auto *modified = Child<QCheckBox>("modifiedOnly");
        auto *forced = Child<QCheckBox>("forcedOnly");
        auto *transparent = Child<QCheckBox>("transparentOnly");
        auto *charsEdit = Child<QLineEdit>("charsEdit");
        auto *charsCheck = Child<QCheckBox>("charsCheck");
        // Combo item v corresponds to table[v - 1], since item 0 is "All VCID". That is why the
        // loop below runs up to and including table.size().
        const auto table = ref_->store.VcidsSnapshot();
        struct Case
        {
            int stream, vcid;
            bool modified, forced, transparent;
            const char *chars;
        };
        std::vector<Case> cases;
        // Pairs all stream items with all VCID items: 3 streams items and 5 table entries would
        // give 3 * 6 = 18 cases. The check boxes and the characters are then tried in a few cases
        // of their own.
        for (int s = 0; s < stream->count(); ++s)
            for (int v = 0; v <= int(table.size()); ++v)
                cases.push_back({s, v, false, false, false, ""});
        cases.push_back({2, 0, false, true, false, ""});
        cases.push_back({0, 0, false, true, false, ""});
        cases.push_back({0, 0, true, false, false, ""});
        cases.push_back({1, 0, true, false, false, ""});
        cases.push_back({0, 0, false, false, true, ""});
        cases.push_back({0, 0, false, false, false, "H"});
        cases.push_back({0, 0, false, false, false, "yz"});
        cases.push_back({0, 0, false, false, false, "q"});
        for (const Case &c : cases) {
            // The stream comes first because choosing one clears the character filter; characters
            // typed earlier would be lost before the comparison.
            Choose(stream, c.stream);
            Choose(vcid, c.vcid);
            // A click toggles the box, so it is sent only when the state differs from the case.
            // Clicking also emits clicked, which setChecked would not.
            if (modified->isChecked() != c.modified)
                modified->click();
            if (forced->isChecked() != c.forced)
                forced->click();
            if (transparent->isChecked() != c.transparent)
                transparent->click();
            QTest::keyClicks(charsEdit, "");
            charsEdit->clear();
            if (*c.chars)
                QTest::keyClicks(charsEdit, c.chars);
            // The box follows the text without being clicked: typing ticks it and emptying the
            // field unticks it.
            QCOMPARE(charsCheck->isChecked(), *c.chars != 0);

            SelectFilter f;
            // Item 0, "All Streams", becomes -1, which leaves the stream open; item 2 becomes
            // stream 1.
            f.stream = c.stream - 1;
            if (c.vcid > 0) {
                // Splits the packed entry again: 0x0203 gives vobId 2 and cellId 3. For item 0
                // both fields keep the filter's defaults.
                f.vobId = uint16_t(table[size_t(c.vcid - 1)] >> 8);
                f.cellId = uint8_t(table[size_t(c.vcid - 1)] & 0xFF);
            }
            f.modifiedOnly = c.modified;
            // The code 0 asks for the forced units and -1 switches this condition off, so it is
            // not a plain true or false.
            f.forcedCode = c.forced ? 0 : -1;
            f.transparentOnly = c.transparent;
            f.textFilter = CharacterFilter(c.chars);
            const auto expected = ref_->Numbers(f);
            QCOMPARE(WindowNumbers(*w_), expected);
            QCOMPARE(Child<QLineEdit>("countField")->text(),
                     QString("%1 SPUs").arg(expected.size()));
            // With a single unit or none there is nothing to slide through, so the slider is
            // hidden.
            QCOMPARE(Child<QSlider>("subpicSlider")->isVisible(), expected.size() > 1);
        }
        // The truth's own counts for two of them.
        auto truth = Truth("pal");
        // The last case left "q" in the character field. Choosing a stream removes it, so the
        // count below covers the whole stream. Combo item 2 is entry 1 of the truth's stream list.
        Choose(stream, 2);
        Choose(vcid, 0);
        QCOMPARE(w_->Count(), truth["subtitleStreams"][1]["units"].get<int>());
        forced->click();
        int forcedUnits = 0;
        for (auto &s : truth["subtitleStreams"][1]["subtitles"])
            forcedUnits += s["forced"].get<bool>() ? 1 : 0;
        QCOMPARE(w_->Count(), forcedUnits);
        // Toggles the box off again, since the steps below expect no filter but their own.
        forced->click();

        // Choosing a stream clears the character filter.
        QTest::keyClicks(charsEdit, "H");
        QVERIFY(charsCheck->isChecked());
        Choose(stream, 1);
        QVERIFY(!charsCheck->isChecked());

        // A filter that selects nothing: empty picture, "0 SPUs", no slider.
        Choose(stream, 0);
        transparent->click();
        if (w_->Count() == 0) {
            QVERIFY(!w_->CurrentRecord());
            QCOMPARE(Child<QLineEdit>("countField")->text(), QString("0 SPUs"));
        }
        transparent->click();
        // The marks would count as unsaved changes when a later test opens files in this window.
        // The final comparison shows that no filter is left on either.
        for (auto *r : w_->store().MasterSnapshot())
            r->modified = false;
        QCOMPARE(w_->Count(), w_->store().Total());
    }

    void theOcrPanelShowsTheRecognisedLines()
    {
        // Unit 6 had no text from the filter test, which wrote to 5 and 9. The two lines are
        // placed before the slider moves, because the panel is filled when the unit is shown.
        SpuRecord *r = w_->store().selected[6];
        // This line brings its own newline and the next has none. The panel must show one line
        // break between them, neither doubled nor missing.
        std::snprintf(r->ocrText[0].data(), kOcrLineSize, "First line\n");
        std::snprintf(r->ocrText[1].data(), kOcrLineSize, "- second, line");
        auto *panel = Child<QTextEdit>("ocrPanel");
        w_->findChild<QSlider *>("subpicSlider")->setValue(6);
        QCOMPARE(w_->CurrentRecord(), r);
        QCOMPARE(panel->toPlainText(), QString("First line\n- second, line"));
        // Moves on to unit 7, which has no text, so the panel must be emptied and not keep the
        // lines of unit 6.
        QTest::keyClick(w_.get(), Qt::Key_Right);
        QCOMPARE(panel->toPlainText(), QString());
        r->ocrText = {};
    }

    // Clicks past both ends of the two lists: the index has to stop at the first and last item
    // without wrapping round, and the selection has to follow it.
    void streamAndVcidArrowsStepThroughTheirLists()
    {
        auto *stream = Child<QComboBox>("streamCombo");
        auto *vcid = Child<QComboBox>("vcidCombo");
        Choose(stream, 0);
        Choose(vcid, 0);
        auto click = [&](const char *name) {
            QTest::mouseClick(Child<QPushButton>(name), Qt::LeftButton);
        };
        click("streamNext");
        QCOMPARE(stream->currentIndex(), 1);
        // Streams are numbered from 0 while item 0 of the list is "All Streams", so item 1 shows
        // stream 0.
        QCOMPARE(int(w_->CurrentRecord()->streamNumber), 0);
        click("streamNext");
        click("streamNext"); // bounded by the highest stream + 1
        QCOMPARE(stream->currentIndex(), 2);
        QCOMPARE(w_->Count(), ref_->store.StreamCount(1));
        // Three steps back from item 2 are one more than needed; the extra click must leave the
        // index at 0.
        click("streamPrev");
        click("streamPrev");
        click("streamPrev");
        QCOMPARE(stream->currentIndex(), 0);
        QCOMPARE(w_->Count(), w_->store().Total());
        const int entries = int(ref_->store.VcidsSnapshot().size());
        // Two clicks more than there are entries: with 5 entries, 7 clicks must end on item 5.
        for (int i = 0; i < entries + 2; ++i)
            click("vcidNext");
        QCOMPARE(vcid->currentIndex(), entries);
        // On the last item the selected units must all belong to the table's last entry. Their
        // vobId and cellId are packed as the table packs them, vobId 2 and cellId 3 giving 0x0203.
        for (auto *r : w_->store().selected)
            QCOMPARE(uint32_t(r->vobId << 8) + r->cellId, ref_->store.VcidsSnapshot().back());
        for (int i = 0; i < entries + 2; ++i)
            click("vcidPrev");
        QCOMPARE(vcid->currentIndex(), 0);
        QCOMPARE(w_->Count(), w_->store().Total());
    }

    void keysButtonsAndTheSliderMoveThroughTheSelection()
    {
        const int count = w_->Count();
        QVERIFY(count > 3);
        auto *slider = Child<QSlider>("subpicSlider");
        // Starts from a known position, whatever unit the test before left on show.
        QTest::keyClick(w_.get(), Qt::Key_Home);
        QCOMPARE(w_->Position(), 0);
        QTest::keyClick(w_.get(), Qt::Key_Right);
        QCOMPARE(w_->Position(), 1);
        QCOMPARE(w_->CurrentRecord(), w_->store().selected[1]);
        QTest::mouseClick(Child<QPushButton>("nextButton"), Qt::LeftButton);
        QCOMPARE(w_->Position(), 2);
        // The button goes from 2 to 1 and the Left key from 1 to 0, so both ways back are covered
        // by the one check that follows.
        QTest::mouseClick(Child<QPushButton>("prevButton"), Qt::LeftButton);
        QTest::keyClick(w_.get(), Qt::Key_Left);
        QCOMPARE(w_->Position(), 0);
        // Past the start stays at the start.
        QTest::keyClick(w_.get(), Qt::Key_Left);
        QCOMPARE(w_->Position(), 0);
        QTest::keyClick(w_.get(), Qt::Key_End);
        QCOMPARE(w_->Position(), count - 1);
        // The position and the record are both checked, as the index could be right while another
        // unit is still on show.
        QCOMPARE(w_->CurrentRecord(), w_->store().selected.back());
        QTest::keyClick(w_.get(), Qt::Key_Right);
        QCOMPARE(w_->Position(), count - 1);
        // The slider shows the unit at its position, with its info.
        slider->setValue(4);
        QCOMPARE(w_->CurrentRecord(), w_->store().selected[4]);
        QCOMPARE(Child<QTextEdit>("infoPanel")->toPlainText() + "\n",
                 QString::fromStdString(BuildInfoText(*w_->store().selected[4]).PlainText()));
    }

    void gotoSubpicJumpsByNumberOrBeeps()
    {
        auto *stream = Child<QComboBox>("streamCombo");
        auto *gotoEdit = Child<QLineEdit>("gotoEdit");
        // Focus moves only inside the active window.
        QApplication::setActiveWindow(w_.get());
        QVERIFY(QTest::qWaitForWindowActive(w_.get()));
        // Runs the whole entry: Ctrl-G must move the focus to the field and empty it, then the
        // text is typed and Return carries it out. If the old text stayed, "3" after "12" would be
        // read as "123".
        auto go = [&](const QString &text) {
            QTest::keyClick(w_.get(), Qt::Key_G, Qt::ControlModifier);
            QCOMPARE(QApplication::focusWidget(), gotoEdit);
            QVERIFY(gotoEdit->text().isEmpty());
            QTest::keyClicks(gotoEdit, text);
            QTest::keyClick(gotoEdit, Qt::Key_Return);
        };
        // All streams: the overall number.
        Choose(stream, 0);
        go("12");
        QCOMPARE(int(w_->CurrentRecord()->spuNumber), 12);
        // One stream of several: the number within the stream.
        Choose(stream, 2);
        go("3");
        QCOMPARE(int(w_->CurrentRecord()->streamNumber), 1);
        QCOMPARE(int(w_->CurrentRecord()->indexInStream), 3);
        const int before = prompts_.beeps;
        const int position = w_->Position();
        // The stream has no unit of that number. The answer is a beep, and the unit on show stays.
        // A negative number gets the same beep.
        go("999");
        QCOMPARE(prompts_.beeps, before + 1);
        QCOMPARE(w_->Position(), position);
        go("-4");
        QCOMPARE(prompts_.beeps, before + 2);
        // Text that is no number reads as 0: unit 0 of the stream exists.
        go("abc");
        QCOMPARE(prompts_.beeps, before + 2);
        QCOMPARE(int(w_->CurrentRecord()->indexInStream), 0);
        Choose(stream, 0);
    }

    void savingAllSubpicInfoWritesOneBlockPerSelectedUnit()
    {
        auto *stream = Child<QComboBox>("streamCombo");
        Choose(stream, 2);
        // Moves away from the first unit, so that a save which walked through the selection and
        // left the view at another unit would be noticed by the checks at the end.
        QTest::keyClick(w_.get(), Qt::Key_Right);
        QTest::keyClick(w_.get(), Qt::Key_Right);
        const int position = w_->Position();
        SpuRecord *shown = w_->CurrentRecord();
        const auto path = TempDir("info") / "info.txt";
        prompts_.saveFile = QString::fromStdString(path.string());
        w_->SaveInfoAsText();
        QCOMPARE(prompts_.titles.last(), QString("Save all selected subpic info as a text file"));
        std::string expected;
        // Rebuilds the file from the engine's info text: a line is followed by a space and a
        // newline, and an empty line closes the block of a unit.
        for (auto *r : w_->store().selected) {
            for (const auto &line : BuildInfoText(*r).lines)
                expected += line.text + " \n";
            expected += "\n";
        }
        // Read in binary mode so that line ends are compared byte for byte.
        std::ifstream in(path, std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        QCOMPARE(written, expected);
        QVERIFY(written.find("StreamID = 0x21 \n") != std::string::npos);
        QCOMPARE(w_->Position(), position);
        QCOMPARE(w_->CurrentRecord(), shown);

        // The folder does not exist, so the file cannot be created. The alerts are cleared first
        // because the comparison expects exactly one.
        prompts_.saveFile = "/nonexistent-dir/x/info.txt";
        prompts_.alerts.clear();
        w_->SaveInfoAsText();
        QCOMPARE(prompts_.alerts, QStringList{"Couldn't open file for writing!"});
        Choose(stream, 0);
    }

    void droppedPartsOpenInPartOrder()
    {
        // The event holds a pointer to the mime data, so this object has to live until sendEvent
        // has returned.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(PalVob(3))),
                      QUrl::fromLocalFile(QString::fromStdString(PalVob(1))),
                      QUrl::fromLocalFile(QString::fromStdString(PalVob(2)))});
        // A real drop event goes to the window here, which covers its event handling too; the
        // other tests call DropFiles directly. The parts arrive as 3, 1, 2 and must end up as 1,
        // 2, 3.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w_.get(), &drop);
        QVERIFY(WaitForJob(*w_));
        QCOMPARE(w_->store().files.count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w_->store().files.file(i).path, PalVob(i + 1));
        QCOMPARE(w_->store().Total(), ref_->store.Total());
    }

    void dropsThatCannotOpenLeaveTheWorkspace()
    {
        // Taken before the drops: after a refused one the window must still hold the same units
        // and its three files.
        const int total = w_->store().Total();
        struct Case
        {
            QStringList paths;
            QString alert;
        };
        const QString dir = QString::fromStdString((DiscDir("pal") / "VIDEO_TS").string());
        const std::vector<Case> cases = {
            {{dir + "/VTS_01_1.VOB", dir + "/VTS_02_1.VOB"},
             "All the VOB files must come from the same VTS"},
            {{dir + "/VTS_01_1.VOB", dir + "/notes.txt"}, "Error: I can only open VOB or SUP files"},
            {{dir + "/VTS_01_1.IFO"}, "Error: I can only open VOB or SUP files"},
        };
        // The cases are parts of two title sets, a VOB next to another kind of file, and an IFO by
        // itself. The refusal must come before a job starts, and with a single alert.
        for (const Case &c : cases) {
            prompts_.alerts.clear();
            w_->DropFiles(c.paths);
            QCOMPARE(prompts_.alerts, QStringList{c.alert});
            QCOMPARE(w_->store().Total(), total);
            QCOMPARE(w_->store().files.count(), 3);
            QVERIFY(!w_->JobRunning());
        }
    }

    void escapeInTheProgressWindowAbortsAndKeepsTheUnitsFound()
    {
        // Declared before the window, so it is destroyed after it. The window keeps a pointer to
        // it, and the other tests with local windows use the same order.
        ScriptedPrompts prompts;
        SlowScanWindow w;
        w.SetPrompts(&prompts);
        w.show();
        w.OpenFullDomain(QString::fromStdString(PalVob(1)));
        // Waits for a few units so that the abort meets a scan in progress and there is something
        // to keep.
        QTRY_VERIFY_WITH_TIMEOUT(w.store().Total() >= 3, 20000);
        QVERIFY(w.progressDialog()->isVisible());
        // The timer shows the scan's caption and the scanner's last message.
        QTRY_COMPARE(w.progressDialog()->CaptionText(), QString("Scanning VOB file(s)"));
        QTRY_VERIFY(w.progressDialog()->StatusLine().contains("subpics"));
        // The key goes to the progress window and not to the main window. The new caption is
        // waited for, as it appears when the timer next updates the window.
        QTest::keyClick(w.progressDialog(), Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(w.progressDialog()->CaptionText(), QString("Aborted"), 5000);
        QVERIFY(WaitForJob(w));
        const int found = w.store().Total();
        QVERIFY(found >= 3);
        // Fewer units than the full scan finds proves that the scan stopped early. The window's
        // count must equal the store's, so no unit found before the abort is missing from the
        // list.
        QVERIFY(found < ref_->store.Total());
        QCOMPARE(w.Count(), found);
        QTest::keyClick(&w, Qt::Key_End);
        QCOMPARE(w.CurrentRecord(), w.store().selected.back());
        QVERIFY(!w.progressDialog()->isVisible());
    }

    void discardingModificationsAsksAndNoKeepsTheWorkspace()
    {
        // Works on a copy because the test needs a source that opens writable, and the generated
        // disc must stay as it is for the other tests.
        const auto copy = CopyDisc("sample", "discard");
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        const QString first = QString::fromStdString((copy / "VTS_01_1.VOB").string());
        w.OpenVobFiles({first});
        QVERIFY(WaitForJob(w));
        QVERIFY(w.store().writable);
        const int total = w.store().Total();
        QVERIFY(total > 0);
        // Nothing modified: no question.
        QVERIFY(w.CanDiscard());
        QVERIFY(prompts.questions.isEmpty());

        // The flag alone makes the store count as modified; no picture data has to change for the
        // question to appear.
        w.store().MasterSnapshot()[1]->modified = true;
        prompts.yesNo = false;
        // With No as the answer the drop must change nothing: no job starts, and both the total
        // and the first file stay.
        w.DropFiles({QString::fromStdString(DiscFile("pal", "VTS_01_1.VOB"))});
        QCOMPARE(prompts.questions,
                 QStringList{"You have modified some of the subpics or some of the CLUTs... \n"
                             "Do you want to close without saving?"});
        QVERIFY(!w.JobRunning());
        QCOMPARE(w.store().Total(), total);
        QCOMPARE(QString::fromStdString(w.store().files.file(0).path), first);
        // close returns false when the window refuses, and the window then has to remain visible.
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());

        // Read-only sources are never asked about.
        prompts.questions.clear();
        w.store().writable = false;
        QVERIFY(w.CanDiscard());
        QVERIFY(prompts.questions.isEmpty());
        // Restored so that the drop below meets unsaved changes in a writable source again. This
        // time the answer is Yes and the new file must open.
        w.store().writable = true;

        prompts.yesNo = true;
        w.DropFiles({QString::fromStdString(DiscFile("pal", "VTS_01_1.VOB"))});
        QVERIFY(WaitForJob(w));
        QCOMPARE(w.store().files.file(0).path, DiscFile("pal", "VTS_01_1.VOB"));
    }

    void recentFilesMenuListsTheValidCacheFiles()
    {
        namespace fs = std::filesystem;
        // Taken from the environment so that the cache files written here are the ones the window
        // reads when it rebuilds its menu.
        const fs::path config = qEnvironmentVariable("QUILLMARCH_CONFIG_DIR").toStdString();
        const FastOpenCache cache(config);
        // Scans in the earlier tests leave cache files behind, and any of them would show up among
        // the entries expected below.
        for (int k = 0; k < kMruEntries; ++k)
            fs::remove(cache.EntryPath(k));
        // Writes a cache file by hand: the version line, the number of files, one quoted path per
        // line and then the numbers that close it. Three paths give the line "3" followed by three
        // path lines.
        auto write = [&](int slot, const std::string &version, std::vector<std::string> paths) {
            std::ofstream out(cache.EntryPath(slot));
            out << version << "\n" << paths.size() << "\n";
            for (auto &p : paths)
                out << "\"" << p << "\" 0\n";
            out << "0\n12\n13\n";
        };
        const std::string sample = DiscFile("sample", "VTS_01_1.VOB");
        // Slot 0 is valid and has three files. Slot 1 has a version that is not accepted, while
        // the slightly later one in slot 2 is. Slot 3 names a file that does not exist, and slot 4
        // is made stale below. Slots 0 and 2 should remain.
        write(0, "Quillmarch -- Version 1.501 - by Tormo", {PalVob(1), PalVob(2), PalVob(3)});
        write(1, "Quillmarch -- Version 1.41 - by Tormo", {sample});
        write(2, "Quillmarch -- Version 1.42 - by Tormo", {sample});
        write(3, "Quillmarch -- Version 1.501 - by Tormo", {sample + ".missing"});
        write(4, "Quillmarch -- Version 1.501 - by Tormo", {sample});
        // Slot 4's file is newer than its cache: stale.
        fs::last_write_time(cache.EntryPath(4), fs::last_write_time(sample) - std::chrono::hours(1));
        w_->RebuildMruMenu();
        QStringList texts;
        for (QAction *a : w_->MruActions())
            texts << a->text();
        // A set of several files shows their number, a single file does not, and the shortcut
        // belongs to the first entry alone.
        QCOMPARE(texts,
                 (QStringList{QString::fromStdString(PalVob(1)) + " - 3 files \t(Ctrl-O)",
                              QString::fromStdString(sample) + " "}));
        QCOMPARE(w_->prefs().numMRU, 2);
        QCOMPARE(w_->MruActions()[0]->shortcut(), QKeySequence("Ctrl+O"));
        // Leaves no cache behind. The next test expects its first open of the "pal" set to pass
        // without a question.
        for (int k = 0; k < kMruEntries; ++k)
            fs::remove(cache.EntryPath(k));
        w_->RebuildMruMenu();
        QVERIFY(w_->MruActions().isEmpty());
    }

    // Opens the same set three times in one window: first without a cache, then with the offer
    // refused, then with it accepted. The unit numbers of the first scan are the measure for the
    // fast opens.
    void aScannedSetIsOfferedAFastOpenTheNextTime()
    {
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        // Menu shortcuts work in the active window.
        QApplication::setActiveWindow(&w);
        w_->ResetWorkspace(); // its files' lock would make these read-only
        const QString first = QString::fromStdString(PalVob(1));
        w.OpenFullDomain(first);
        QVERIFY(WaitForJob(w));
        QVERIFY(prompts.questions.isEmpty());
        // The scan wrote the set's cache: it is the first recent entry.
        QCOMPARE(w.MruActions().value(0) ? w.MruActions()[0]->text() : QString(),
                 first + " - 3 files \t(Ctrl-O)");
        // Unit numbers and the info text of one unit are kept from the full scan, so that the fast
        // open is compared in both extent and content.
        const auto scanned = WindowNumbers(w);
        const std::string info = BuildInfoText(*w.store().selected[5]).PlainText();

        // No: a full scan again.
        prompts.yesNo = false;
        w.OpenFullDomain(first);
        QVERIFY(WaitForJob(w));
        // The first open asked nothing, so this is the first question; the list is not cleared,
        // and the next open brings it to 2.
        QCOMPARE(prompts.questions.size(), 1);
        QVERIFY(prompts.questions[0].startsWith("The file(s) you want to open was previously"));
        QVERIFY(w.store().retimeAllowed);

        // Yes: the units come from the cache's sectors, retiming is off.
        prompts.yesNo = true;
        w.OpenFullDomain(first);
        QVERIFY(WaitForJob(w));
        QCOMPARE(prompts.questions.size(), 2);
        QCOMPARE(w.store().files.count(), 3);
        QCOMPARE(WindowNumbers(w), scanned);
        QCOMPARE(BuildInfoText(*w.store().selected[5]).PlainText(), info);
        QVERIFY(!w.store().retimeAllowed);
        QCOMPARE(w.windowTitle(),
                 QString("%1 ... -- %2 Subpics found").arg(first).arg(scanned.size()));
        QVERIFY2(prompts.alerts.isEmpty(), qPrintable(prompts.alerts.join(" | ")));

        // Ctrl-O fast-opens entry 0.
        prompts.questions.clear();
        // Empties the window first. Without this the old units would satisfy the comparison even
        // if Ctrl-O did nothing.
        w.ResetWorkspace();
        QApplication::setActiveWindow(&w);
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        QVERIFY(WaitForJob(w));
        QCOMPARE(WindowNumbers(w), scanned);
        QVERIFY(prompts.questions.isEmpty());
    }

    void supFilesOpenWithTheirIfo()
    {
        // A .sup file of the sample disc's units, written by the engine.
        const auto dir = TempDir("sup");
        const std::string sup = (dir / "sample.sup").string();
        {
            SpuStore store;
            store.files.AddFile(DiscFile("sample", "VTS_01_1.VOB"));
            store.Scan({});
            // The default filter sets no condition, so all of the sample disc's units are selected
            // before the file is written.
            store.Select(SelectFilter{});
            QCOMPARE(SaveSup(store, sup), 0);
        }
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        QApplication::setActiveWindow(&w);
        // Set before the drop because the IFO dialog appears while DropFiles is still running. The
        // scripted prompts give the same list to whichever open dialog comes next.
        prompts.openFiles = {QString::fromStdString(DiscFile("sample", "VTS_01_0.IFO"))};
        w.DropFiles({QString::fromStdString(sup)});
        QVERIFY(w.store().supSource);
        // A .sup file is read within the call, so its units can be checked without waiting for a
        // job.
        QVERIFY(!w.JobRunning());
        QCOMPARE(w.windowTitle(), QString::fromStdString(sup));
        // All 11 units are listed under the single stream 0x20, although the sample disc has units
        // in two streams.
        QCOMPARE(w.Count(), 11);
        QCOMPARE(Items(w.findChild<QComboBox *>("streamCombo")),
                 (QStringList{"All Streams", "0x20"}));
        QCOMPARE(w.findChild<QComboBox *>("streamCombo")->currentIndex(), 1);
        // "AskForIFOs": the IFO dialog came, and the IFO's CLUT is in use.
        QCOMPARE(prompts.titles.last(), QString("Load IFO file"));
        QVERIFY(w.CurrentRecord()->clut);
        QCOMPARE(w.findChild<QComboBox *>("clutCombo")->currentIndex(), 1);
        QVERIFY(!w.findChild<QCheckBox *>("showVideo")->isChecked());
        // "Open IFO" is for .sup workspaces only.
        QVERIFY(w.findChild<QAction *>("openIfoAction")->isEnabled());

        // The menu command with Ctrl-U; without an IFO the automatic colours stay.
        w.prefs().askForIFOs = 0;
        prompts.openFiles = {QString::fromStdString(sup)};
        QApplication::setActiveWindow(&w);
        QTest::keyClick(&w, Qt::Key_U, Qt::ControlModifier);
        // The last title is still that of the .sup dialog, which shows that no IFO dialog came
        // after it this time.
        QCOMPARE(prompts.titles.last(), QString("Load .sup file"));
        QVERIFY(w.store().supSource);
        QCOMPARE(w.findChild<QComboBox *>("clutCombo")->currentIndex(), 1);
        auto *clut = w.findChild<QComboBox *>("clutCombo");
        QVERIFY(clut);
        // As in Choose, activated is emitted by hand. The window cannot honour item 0 without an
        // IFO, so it gives an alert and puts the list back to item 1.
        clut->setCurrentIndex(0);
        emit clut->activated(0);
        QCOMPARE(prompts.alerts.last(),
                 QString("No CLUT! You loaded a SUP file and didn't load an IFO\nso there's no "
                         "CLUT to be found.\nEither load the IFO or use the automatic CLUT"));
        QCOMPARE(clut->currentIndex(), 1);
        // Ctrl-J loads the IFO for it.
        prompts.openFiles = {QString::fromStdString(DiscFile("sample", "VTS_01_0.IFO"))};
        QTest::keyClick(&w, Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(clut->currentIndex(), 0);
        QVERIFY(w.ChooseClut());
        w.ResetWorkspace();
        QVERIFY(!w.findChild<QAction *>("openIfoAction")->isEnabled());
    }

    void savingWritesTheModifiedUnitsAndRevertingReloadsThem()
    {
        const auto copy = CopyDisc("sample", "save");
        const QString first = QString::fromStdString((copy / "VTS_01_1.VOB").string());
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        QApplication::setActiveWindow(&w);
        w.prefs().autoForceDisplayVideo = 0;
        w.OpenVobFiles({first});
        QVERIFY(WaitForJob(w));
        QVERIFY(w.store().writable);
        // The first line of unit 2 before any change. The drag, the revert and the saved file are
        // all measured against it.
        const int keep = w.store().selected[2]->area[1];

        // Dragging the current unit down by 30 picture lines moves it down.
        w.findChild<QSlider *>("subpicSlider")->setValue(2);
        SpuRecord *spu = w.CurrentRecord();
        auto *area = w.findChild<QWidget *>("pictureArea");
        QVERIFY(area);
        const ui::PictureLayout &l = w.Layout();
        // Turns a point of the picture into widget coordinates: 10 columns and 5 lines inside the
        // unit's area, so that the press takes hold of the unit itself.
        const QPoint start(l.left + int((spu->area[0] + 10) * l.hScale),
                           l.top + int((spu->area[1] + 5) * l.vScale));
        // The 0.99 rounds up to a whole pixel, so that the way back to picture lines does not fall
        // short of 30. At a vScale of 0.75, 22.5 becomes 23 pixels and 23 / 0.75 gives 30 lines;
        // 22 pixels would give 29.
        const QPoint down = start + QPoint(0, int(30 * l.vScale + 0.99));
        QTest::mousePress(area, Qt::LeftButton, {}, start);
        QVERIFY(w.Dragging());
        // In a move event no button is the cause, so the first argument is NoButton. The left
        // button goes into the held buttons, which is what makes this a drag.
        QMouseEvent move(QEvent::MouseMove,
                         down,
                         area->mapToGlobal(down),
                         Qt::NoButton,
                         Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(area, &move);
        QTest::mouseRelease(area, Qt::LeftButton, {}, down);
        QVERIFY(!w.Dragging());
        const int lines = int((down.y() - start.y()) / l.vScale);
        QVERIFY(lines >= 30);
        // Down is negative here, the same sign as in the SetVerticalMove call below. The area is
        // rounded up to even lines: a move of 31 lines gives a shift of (31 + 1) / 2 * 2 = 32.
        QCOMPARE(spu->verticalMove, -lines);
        QCOMPARE(spu->horizontalMove, 0);
        QVERIFY(spu->modified);
        // The area moves by even lines (an odd move down hides the first line).
        QCOMPARE(int(spu->area[1]), keep + (lines + 1) / 2 * 2);

        // Revert: asked, then every selected unit is read again.
        prompts.okCancel = true;
        w.RevertAllCommand();
        QCOMPARE(prompts.questions.last(), QString("This will undo all your changes... Proceed?"));
        QVERIFY(WaitForJob(w));
        QVERIFY(!w.store().HasModifications());
        QCOMPARE(int(w.store().selected[2]->area[1]), keep);

        // Move it again and save with Ctrl-S; Cancel first writes nothing.
        w.findChild<QSlider *>("subpicSlider")->setValue(2);
        // Fetched again because the revert has read the units anew, and the earlier pointer is not
        // to be relied on.
        spu = w.CurrentRecord();
        // An even number of lines, so the area moves by exactly 30 and the written file can be
        // checked for keep + 30.
        QCOMPARE(SetVerticalMove(*spu, ThreadPixelMap(), -30), 0);
        prompts.okCancel = false;
        prompts.questions.clear();
        QApplication::setActiveWindow(&w);
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        // Cancel must end the command at the question: no job starts and the unit stays marked,
        // ready for the second attempt.
        QCOMPARE(prompts.questions.size(), 1);
        QVERIFY(!w.JobRunning());
        QVERIFY(spu->modified);
        prompts.okCancel = true;
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(prompts.questions.size(), 2);
        QCOMPARE(prompts.questions.last(),
                 QString("This will save all your changes to file. No undo...\nProceed?"));
        QVERIFY(WaitForJob(w));
        QVERIFY(!w.store().HasModifications());
        QVERIFY(prompts.alerts.isEmpty());

        // An independent scan of the written files finds the unit moved, the others not.
        SpuStore check;
        check.files.AddFile(first.toStdString());
        check.Scan({});
        QCOMPARE(check.Total(), w.store().Total());
        auto units = check.MasterSnapshot();
        for (size_t i = 0; i < units.size(); ++i)
            QCOMPARE(int(units[i]->area[1]), int(w.store().MasterSnapshot()[i]->area[1]));
        QCOMPARE(int(units[2]->area[1]), keep + 30);
        // FFmpeg still reads every subtitle packet at its time.
        if (HaveProgram("ffprobe")) {
            const auto before = ProbeSubtitlePts(DiscFile("sample", "VTS_01_1.VOB"));
            // Two empty lists would compare equal, so the original has to yield some times first.
            // The copy is then compared with the unchanged disc.
            QVERIFY(!before.empty());
            QCOMPARE(ProbeSubtitlePts(first.toStdString()), before);
        }
    }

    void savingAChangedClutWritesTheIfoAndItsBackup()
    {
        const auto copy = CopyDisc("sample", "clut");
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        w.prefs().autoForceDisplayVideo = 0;
        w.OpenVobFiles({QString::fromStdString((copy / "VTS_01_1.VOB").string())});
        QVERIFY(WaitForJob(w));
        SpuRecord *spu = w.CurrentRecord();
        // The palette belongs to the unit's cell, not to the unit. Editing entry 9 in place
        // changes it for other units of that cell as well, and no unit record is marked as
        // modified.
        VcidInfo *info = w.store().FindVcidInfo(spu->vobId, spu->cellId);
        QVERIFY(info && info->clut);
        info->clut->rgb[9] = {200, 40, 90};
        // The assignment above only changes bytes. This call records the change, so that the save
        // knows there is a palette to write.
        w.store().MarkClutModified(spu->vobId, spu->cellId);
        QVERIFY(w.store().HasModifications());
        prompts.okCancel = true;
        w.SaveAllCommand();
        // No unit was modified: the job runs empty.
        QVERIFY(WaitForJob(w));
        QVERIFY(!w.store().HasModifications());
        QVERIFY(prompts.alerts.isEmpty());
        IfoInfo ifo;
        QCOMPARE(ifo.OpenIfo((copy / "VTS_01_0.IFO").string()), 0);
        Clut read;
        // With true the entry comes back as RGB, with false, as further down, as the values kept
        // in the IFO. Going from RGB to Y, Cr, Cb and back loses a little to rounding, hence the
        // tolerance of 3.
        ifo.ReadClut(read, info->domain, info->pgc, true);
        for (int c = 0; c < 3; ++c)
            QVERIFY(std::abs(int(read.rgb[9][size_t(c)]) - int(info->clut->rgb[9][size_t(c)])) <= 3);
        QFile ifoFile(QString::fromStdString((copy / "VTS_01_0.IFO").string()));
        QFile bupFile(QString::fromStdString((copy / "VTS_01_0.BUP").string()));
        QVERIFY(ifoFile.open(QIODevice::ReadOnly) && bupFile.open(QIODevice::ReadOnly));
        QCOMPARE(ifoFile.readAll(), bupFile.readAll());
        // libdvdread (through lsdvd) reads the same Y, Cr, Cb for the title's entry 9.
        QCOMPARE(info->domain, 0); // the title's PGC 1, the one lsdvd lists
        QCOMPARE(info->pgc, 1);
        if (HaveProgram("lsdvd")) {
            Clut raw;
            ifo.ReadClut(raw, 0, 1, false);
            // lsdvd wants the folder above the one that holds the IFO and VOB files.
            auto r = RunProcess({"lsdvd", "-P", copy.parent_path().string()});
            const QString out = QString::fromStdString(r.out);
            const int at = int(out.indexOf("Palette: "));
            QVERIFY(at >= 0);
            // "Palette: " is 9 characters long. What follows up to the end of the line is split at
            // the spaces, so that index 9 is palette entry 9.
            const QStringList entries
                = out.mid(at + 9).section('\n', 0, 0).split(' ', Qt::SkipEmptyParts);
            // Each of the three values is written as two hexadecimal digits with a leading zero,
            // so 10 becomes "0a".
            QCOMPARE(entries.value(9),
                     QString("%1%2%3")
                         .arg(raw.rgb[9][0], 2, 16, QChar('0'))
                         .arg(raw.rgb[9][1], 2, 16, QChar('0'))
                         .arg(raw.rgb[9][2], 2, 16, QChar('0')));
            QVERIFY(entries.value(9) != "aa10a6"); // the generated disc's entry 9
        }
    }

    void undoLastSavePutsTheFilesBackAndAStoppedSaveIsOfferedForRollbackOnOpen()
    {
        const auto copy = CopyDisc("sample", "undo");
        // The files compared byte by byte around a save: the IFO, its backup and the VOB.
        const std::vector<std::string> names = {"VTS_01_0.IFO", "VTS_01_0.BUP", "VTS_01_1.VOB"};
        auto files = [&] {
            std::vector<std::vector<uint8_t>> bytes;
            for (const auto &n : names)
                bytes.push_back(ReadFileBytes(copy / n));
            return bytes;
        };
        const auto originals = files();
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        w.prefs().autoForceDisplayVideo = 0;
        const QString vob = QString::fromStdString((copy / "VTS_01_1.VOB").string());
        QAction *undo = FindOrFail<QAction>(&w, "undoSaveAction");
        // Opens the disc afresh, changes one palette entry, saves, and checks that the bytes on
        // disk differ from the originals. Opening again matters for the second use, which follows
        // an undo that has put the files back.
        auto saveAClut = [&] {
            w.OpenVobFiles({vob});
            QVERIFY(WaitForJob(w));
            SpuRecord *spu = w.CurrentRecord();
            QVERIFY(spu);
            w.store().FindVcidInfo(spu->vobId, spu->cellId)->clut->rgb[9] = {200, 40, 90};
            w.store().MarkClutModified(spu->vobId, spu->cellId);
            prompts.okCancel = true;
            w.SaveAllCommand();
            QVERIFY(WaitForJob(w));
            QVERIFY(files() != originals);
        };

        w.OpenVobFiles({vob});
        QVERIFY(WaitForJob(w));
        // Nothing has been saved on this copy yet, so there is nothing to undo. The action turns
        // on after a save and off again once that save has been undone.
        QVERIFY(!undo->isEnabled());
        saveAClut();
        QVERIFY(undo->isEnabled());
        undo->trigger();
        QVERIFY(WaitForJob(w)); // the files are read again
        QVERIFY(files() == originals);
        QVERIFY(!undo->isEnabled());
        QVERIFY(w.store().Total() > 0);

        // A save whose end never reached the journal: its last record cut short.
        saveAClut();
        const auto journal = copy / "quillmarch-VTS_01.journal";
        auto bytes = ReadFileBytes(journal);
        // Makes sure that cutting 10 bytes shortens the end of the journal and leaves plenty in
        // front of it.
        QVERIFY(bytes.size() > 40);
        std::filesystem::resize_file(journal, bytes.size() - 10);
        prompts.questions.clear();
        prompts.yesNo = true;
        w.OpenVobFiles({vob});
        QVERIFY(WaitForJob(w));
        // The question must come exactly once on opening. The check after it confirms that no
        // prompt was raised outside the UI thread.
        QVERIFY(prompts.questions.filter("did not finish").size() == 1);
        QCOMPARE(prompts.offUiThread, 0);
        QVERIFY(files() == originals);
        // A rollback that has finished removes its journal, or the next open would offer it again.
        QVERIFY(!std::filesystem::exists(journal));
    }

    void droppingABitmapReplacesTheShownSubpicture()
    {
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        w.OpenVobFiles({QString::fromStdString(DiscFile("sample", "VTS_01_1.VOB"))});
        QVERIFY(WaitForJob(w));
        // The bitmap of unit 3, dropped on unit 0.
        const auto bmp = TempDir("bmp") / "unit3.bmp";
        SpuRecord *other = w.store().selected[3];
        // Filled by Analyse from the unit's data. This has to precede SaveBmp, which takes the
        // picture from the map.
        PixelMap map;
        Analyse(*other, map);
        other->SelectSequence(0);
        const qm::Clut *clut = w.store().GetClut(other->vobId, other->cellId);
        QVERIFY(clut);
        QCOMPARE(SaveBmp(*other, map, bmp.string(), 24, clut, nullptr, CurrentDisplayState()), 0);
        QTest::keyClick(&w, Qt::Key_Home);
        SpuRecord *shown = w.CurrentRecord();
        QVERIFY(shown != other);
        w.DropFiles({QString::fromStdString(bmp.string())});
        QVERIFY(shown->modified);
        QCOMPARE(w.CurrentRecord(), shown);
        // At the other unit's place (cropped again with the crop borders).
        for (int k = 0; k < 4; ++k)
            QVERIFY2(std::abs(int(shown->area[k]) - int(other->area[k])) <= 2,
                     qPrintable(
                         QString("%1: %2 vs %3").arg(k).arg(shown->area[k]).arg(other->area[k])));
        QCOMPARE(w.prefs().lastPPMDir, bmp.parent_path().string() + "/");

        // Ctrl-Shift-E without a tool: the preferences open to set one.
        QApplication::setActiveWindow(&w);
        QTest::keyClick(&w, Qt::Key_Right);
        SpuRecord *edited = w.CurrentRecord();
        QVERIFY(!edited->modified);
        prompts.alerts.clear();
        QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(prompts.alerts,
                 QStringList{"You haven't indicated which tool to use to edit the subpic "
                             "bitmap\nI will open the preference dialog to let you do that"});
        QVERIFY(w.preferencesDialog()->isVisible());
        // Closes the dialog without setting a tool, so the unit must still be unmodified.
        w.preferencesDialog()->reject();
        QVERIFY(!edited->modified);
        // A "tool" that copies unit 3's bitmap over the file it is given.
        const auto tool = bmp.parent_path() / "copy-tool";
        {
            // The block closes the script, which puts its text on disk before it is made
            // executable and run.
            std::ofstream script(tool);
            // The first argument is the bitmap named in bmpEditPathArgs, the second the temporary
            // file the window adds. Copying one over the other stands for an edit made by the
            // user.
            script << "#!/bin/sh\ncp \"$1\" \"$2\"\n";
        }
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        w.prefs().bmpEditPath = tool.string();
        w.prefs().bmpEditPathArgs = bmp.string();
        QApplication::setActiveWindow(&w);
        QTest::keyClick(&w, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(edited->modified);
        for (int k = 0; k < 4; ++k)
            QVERIFY(std::abs(int(edited->area[k]) - int(other->area[k])) <= 2);
        // The temporary bitmap must be gone once its picture has been taken over.
        QVERIFY(!std::filesystem::exists(
            std::filesystem::path(qEnvironmentVariable("QUILLMARCH_TEMP_DIR").toStdString())
            / "tempbitmap.bmp"));
    }

    void commandLineOpensAtStartUp()
    {
        const std::string part2 = PalVob(2);
        // The list holds bare pointers, so part2 has to stay alive while the arguments are parsed.
        std::vector<const char *> argv{"quillmarch", "-F", part2.c_str()};
        {
            ScriptedPrompts prompts;
            // The constructor does not open the files itself; this happens once events are
            // processed. SetPrompts on the next line is therefore still in time, and the check
            // after it has to wait.
            ui::MainWindow w(ParseCommandLine(int(argv.size()), argv.data()));
            w.SetPrompts(&prompts);
            // Accepts either sign, as a short job may be over between two looks at JobRunning.
            QTRY_VERIFY(w.JobRunning() || w.store().Total() > 0);
            QVERIFY(WaitForJob(w));
            QCOMPARE(w.store().files.count(), 3);
            QCOMPARE(w.store().files.file(0).path, PalVob(1));
            QCOMPARE(w.store().Total(), ref_->store.Total());
        }
        ScriptedPrompts prompts;
        CommandLine wrong;
        wrong.paths = {DiscFile("pal", "VTS_01_0.IFO") + ".txt"};
        ui::MainWindow w(wrong);
        w.SetPrompts(&prompts);
        QTRY_COMPARE(prompts.alerts,
                     QStringList{"Error, Quillmarch can only open sup or vob files"});
        QVERIFY(!w.JobRunning());
        QCOMPARE(w.store().files.count(), 0);
        QCOMPARE(w.windowTitle(), QString("Quillmarch -- Version 1.501 - by Tormo"));

        // An IFO kept without its VOBs: the window says there are none, and scans nothing.
        const auto alone = TempDir("ifo-alone");
        std::filesystem::copy_file(DiscFile("pal", "VTS_01_0.IFO"), alone / "VTS_01_0.IFO");
        const std::string ifo = (alone / "VTS_01_0.IFO").string();
        std::vector<const char *> ifoArgs{"quillmarch", ifo.c_str()};
        CommandLine line = ParseCommandLine(int(ifoArgs.size()), ifoArgs.data());
        ResolveCommandLine(line);
        ScriptedPrompts told;
        ui::MainWindow empty(line);
        empty.SetPrompts(&told);
        QTRY_COMPARE(told.alerts.size(), 1);
        // Only the beginning is compared, because the text goes on with a folder that depends on
        // where the test runs.
        QVERIFY2(told.alerts[0].startsWith("There are no VOB files of title set 1 in "),
                 qPrintable(told.alerts[0]));
        QVERIFY(!empty.JobRunning());
        QCOMPARE(empty.store().files.count(), 0);
    }

    void vobSubsOpenByADropTheMenuAndTheCommandLineAndAreSavedInPlaceAndAsVobSub()
    {
        // A VobSub of the sample disc's units, written by the engine.
        const auto dir = TempDir("vobsub");
        const std::string idx = (dir / "sample.idx").string(), sub = (dir / "sample.sub").string();
        {
            const auto copy = CopyDisc("sample", "vobsub-source");
            SpuStore store;
            store.files.AddFile((copy / "VTS_01_1.VOB").string());
            store.Scan({});
            // Only the .idx is named here; the .sub of the same name is written beside it.
            QCOMPARE(ExportVobSub(store, store.MasterSnapshot(), idx), 0);
        }
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.show();
        QApplication::setActiveWindow(&w);
        w.DropFiles({QString::fromStdString(idx)});
        QVERIFY(WaitForJob(w));
        QVERIFY(w.store().sourceIndex());
        // The .idx is what was dropped, but the file the store works on is the .sub.
        QCOMPARE(w.store().files.file(0).path, sub);
        QCOMPARE(w.Count(), 11);
        QVERIFY(w.windowTitle().startsWith(QString::fromStdString(sub)));
        // The .idx's palette is the units' CLUT; the .sub has no video to show.
        QCOMPARE(w.findChild<QComboBox *>("clutCombo")->currentIndex(), 0);
        QVERIFY(w.CurrentRecord() && w.CurrentRecord()->clut);
        QVERIFY(!w.findChild<QCheckBox *>("showVideo")->isChecked());
        QVERIFY(prompts.alerts.isEmpty());

        // Saved in place: only the edited unit's packs change.
        const std::vector<uint8_t> before = ReadFileBytes(sub);
        SpuRecord &unit = *w.store().master[3];
        // Flips the forced start, so there is a real change whatever the unit had before. The new
        // value is kept below to be found again after reopening.
        QVERIFY(w.workspace().SetStart(unit, !unit.HasForcedStart()).result == EditResult::Changed);
        const bool forced = unit.HasForcedStart();
        // The sectors that the edited unit's packs occupy, the only ones the save may touch.
        std::set<uint32_t> own;
        for (uint32_t i = 0; i < unit.packCount; ++i)
            own.insert(unit.packs[i].lba);
        prompts.okCancel = true;
        w.SaveAllCommand();
        QVERIFY(WaitForJob(w));
        const std::vector<uint8_t> after = ReadFileBytes(sub);
        // Compared first, because the loop walks both buffers by the length of the old one.
        QCOMPARE(after.size(), before.size());
        // A sector is 2048 bytes, so sector 5 covers bytes 10240 to 12287. The check at the end
        // rules out a save that wrote nothing at all.
        for (size_t s = 0; s < before.size() / 2048; ++s)
            if (!own.count(uint32_t(s)))
                QVERIFY2(std::equal(before.begin() + long(s * 2048),
                                    before.begin() + long(s * 2048 + 2048),
                                    after.begin() + long(s * 2048)),
                         qPrintable(QString("sector %1 changed").arg(s)));
        QVERIFY(after != before);

        // The menu command opens it by its .sub; the edit is there.
        prompts.openFiles = {QString::fromStdString(sub)};
        auto *open = w.findChild<QAction *>("openVobSubAction");
        QVERIFY(open);
        open->trigger();
        QVERIFY(WaitForJob(w));
        QCOMPARE(prompts.titles.last(), QString("Open VobSub file"));
        QCOMPARE(w.Count(), 11);
        QCOMPARE(w.store().master[3]->HasForcedStart(), forced);

        // "Save selected subpics as VobSub...": both streams of the selection.
        const std::string out = (dir / "copy.idx").string();
        prompts.saveFile = QString::fromStdString(out);
        auto *save = w.findChild<QAction *>("saveVobSubAction");
        QVERIFY(save);
        save->trigger();
        QVERIFY(std::filesystem::exists(dir / "copy.sub"));
        // A workspace without a window reads the copy back, so the result does not depend on
        // anything the window still holds. Preparing it sets up the files, and the scan then finds
        // the units.
        Workspace reread({});
        QCOMPARE(reread.PrepareVobSub(out), 0);
        reread.store().Scan({});
        QCOMPARE(reread.store().Total(), 11);
        // 4 of the 11 units are in stream 1, which shows that the streams were not merged on the
        // way.
        QCOMPARE(reread.store().StreamCount(1), 4);

        // From the command line.
        CommandLine line;
        line.paths = {out};
        ui::MainWindow started(line);
        started.SetPrompts(&prompts);
        QTRY_VERIFY(started.JobRunning() || started.store().Total() > 0);
        QVERIFY(WaitForJob(started));
        QCOMPARE(started.Count(), 11);
    }

    void nothingOpensWhileAJobRuns()
    {
        ScriptedPrompts prompts;
        SlowScanWindow w;
        w.SetPrompts(&prompts);
        w.OpenFullDomain(QString::fromStdString(PalVob(1)));
        QTRY_VERIFY_WITH_TIMEOUT(w.JobRunning() && w.store().Total() >= 1, 20000);
        const int asked = int(prompts.questions.size()); // the fast-open offer, if any
        // Both ways of opening must be ignored while the job runs: the first file stays the same,
        // and no further question is asked.
        w.DropFiles({QString::fromStdString(DiscFile("sample", "VTS_01_1.VOB"))});
        w.OpenVobFiles({QString::fromStdString(DiscFile("sample", "VTS_01_1.VOB"))});
        QCOMPARE(w.store().files.file(0).path, PalVob(1));
        // Starting a scan while one runs only asks it to stop.
        w.StartScan();
        QVERIFY(w.store().abortRequested);
        QVERIFY(WaitForJob(w));
        QCOMPARE(w.store().files.file(0).path, PalVob(1));
        QCOMPARE(int(prompts.questions.size()), asked);
    }

    // Fails by hanging, or under the sanitizers by the job thread touching a destroyed
    // window.
    void closingDuringAScanStopsItAndWaitsForIt_data()
    {
        // Qt Test matches this function to the test by its _data ending and runs the test once per
        // row.
        QTest::addColumn<bool>("fastOpen");
        QTest::newRow("scan") << false;
        QTest::newRow("fast open") << true;
    }

    void closingDuringAScanStopsItAndWaitsForIt()
    {
        QFETCH(bool, fastOpen);
        // The counter is static, so it still holds the number from earlier windows and rows. For
        // the same reason it can be read after the window is gone.
        SlowScanWindow::found = 0;
        {
            ScriptedPrompts prompts;
            SlowScanWindow w;
            w.SetPrompts(&prompts);
            w.show();
            // The set was scanned by the tests before: its cache is offered.
            prompts.yesNo = fastOpen;
            w.OpenFullDomain(QString::fromStdString(PalVob(1)));
            // Exactly one question, the fast-open offer. The answer set above decides which of the
            // two kinds of job is running when the window closes.
            QCOMPARE(prompts.questions.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(w.JobRunning() && w.store().Total() >= 2, 20000);
            // The window agrees to close although a job is running, and the block then destroys
            // it. The units counted by then must be fewer than half of the set.
            QVERIFY(w.close());
        }
        // The job stopped at the abort, well before its end.
        QVERIFY(SlowScanWindow::found < ref_->store.Total() / 2);
    }

    void manualAndGuidesAreWrittenToTheTemporaryFolderAndOpened()
    {
        // The earlier tests on the shared window left entries in these lists, and the count below
        // expects just the manual and the two guides.
        prompts_.opened.clear();
        prompts_.alerts.clear();
        QTest::keyClick(w_.get(), Qt::Key_F1);
        w_->ShowGuide("guide-hearing-impaired");
        w_->ShowGuide("guide-changing-colours");
        QCOMPARE(prompts_.opened.size(), 3);
        QVERIFY(prompts_.alerts.isEmpty());
        const QString temp = qEnvironmentVariable("QUILLMARCH_TEMP_DIR");
        QCOMPARE(prompts_.opened[0], temp + "/Temp1.html");
        for (const QString &path : prompts_.opened) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString html = QString::fromUtf8(file.readAll());
            QVERIFY(html.contains("<html"));
            // A bare frame of HTML would pass the check for the tag, so a minimum length is asked
            // for as well.
            QVERIFY(html.size() > 1000);
        }
        QFile manual(prompts_.opened[0]);
        manual.open(QIODevice::ReadOnly);
        QVERIFY(QString::fromUtf8(manual.readAll()).contains("Quillmarch user manual"));
    }

    void cleanupTestCase() { w_.reset(); }
};

// The .moc include has to come after the class: Q_OBJECT in a .cpp file needs the generated code
// in the same translation unit, where the class definition is visible.
QM_GUI_TEST_MAIN(WorkspaceTest, "gui-workspace")
#include "WorkspaceTest.moc"
