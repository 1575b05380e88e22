// Display modes and their adaptation to the stream, the menu highlight keys, border
// lines, the log file of a scan, and report hooks called from another thread.
#include "GuiTestSupport.h"
#include "base/ReportHooks.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;

// Drives one main window through key presses, clicks and direct command calls, and checks what it
// shows, saves and reports. The window is built once in initTestCase and lives until
// cleanupTestCase, so its preferences, chosen modes and loaded disc carry over from slot to slot.
// Slots that need a disc load it through Open. Dialogs are answered by the scripted prompts, which
// also record alerts, questions, titles and presets; a slot that compares the whole alert list
// clears it first.
class DisplayTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ui::MainWindow> w_;
    // The window works with this object through the pointer given to SetPrompts. It is declared
    // after w_ and so destroyed before it, which is why cleanupTestCase drops the window
    // explicitly while the prompts still exist.
    ScriptedPrompts prompts_;

    // Loading runs as a job, so the current record is asked for only after WaitForJob has
    // returned.
    void Open(const std::string &disc, const std::string &file)
    {
        w_->OpenFullDomain(QString::fromStdString(DiscFile(disc, file)));
        QVERIFY(WaitForJob(*w_));
        QVERIFY(w_->CurrentRecord());
    }

private slots:
    void initTestCase()
    {
        // QSKIP in initTestCase skips every test of the class, so the slots below need not look
        // for the discs themselves.
        if (!std::filesystem::exists(DiscDir("menu") / "truth.json"))
            QSKIP("test discs not generated");
        w_ = std::make_unique<ui::MainWindow>();
        w_->SetPrompts(&prompts_);
        w_->resize(1100, 850);
        w_->show();
    }

    void displayModesSetTheAspectAndFollowTheStream()
    {
        Open("pal", "VTS_01_1.VOB");
        auto *mode = w_->findChild<QComboBox *>("displayModeCombo");
        QVERIFY(mode);
        // The IFO allows WS, LB and P&S for both streams: "4:3" gives way to the lowest.
        QCOMPARE(mode->currentIndex(), 1);
        QCOMPARE(w_->store().aspectCode, 3);
        const double wide = w_->Layout().hScale / w_->Layout().vScale;

        // With the adaptation left on, "4:3" could be replaced by a mode of the stream; the checks
        // for index 0 below need the choice to stay.
        w_->prefs().autoDisplayMode = 0;
        w_->ApplyDisplayMode(2); // "16:9 Letterboxed"
        QCOMPARE(w_->store().aspectCode, 2);
        const double narrow = w_->Layout().hScale / w_->Layout().vScale;
        // Going from a 4:3 to a 16:9 picture stretches the width against the height by (16/9) /
        // (4/3) = 4/3. The scales are floating point, hence the tolerance.
        QVERIFY(std::abs(wide / narrow - 4.0 / 3.0) < 1e-6);
        w_->ApplyDisplayMode(0);
        QCOMPARE(mode->currentIndex(), 0);
        QCOMPARE(w_->store().aspectCode, 2);
        w_->ApplyDisplayMode(1);
        QCOMPARE(w_->store().aspectCode, 3);

        // With the adaptation on, showing a unit while "4:3" is chosen switches to WS.
        w_->ApplyDisplayMode(0);
        w_->prefs().autoDisplayMode = 1;
        QTest::keyClick(w_.get(), Qt::Key_Right);
        QCOMPARE(mode->currentIndex(), 1);
        QCOMPARE(w_->store().aspectCode, 3);
        // A mode the stream allows stays.
        w_->ApplyDisplayMode(3);
        // The same key press that moved the mode from 0 to 1 above must leave 3 alone.
        QTest::keyClick(w_.get(), Qt::Key_Right);
        QCOMPARE(mode->currentIndex(), 3);
    }

    void menuHighlightKeysChooseTheButtonAndItsColours()
    {
        Open("menu", "VTS_01_0.VOB");
        SpuRecord *menu = w_->CurrentRecord();
        QCOMPARE(int(menu->buttonCount), 3);
        QCOMPARE(w_->HighlightedButton(), 0);
        QList<int> seen;
        // Four steps over three buttons go 0 to 1, 2, 0, 1, so the wrap from the last button to
        // the first is covered.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(w_.get(), Qt::Key_N, Qt::ControlModifier);
            seen << w_->HighlightedButton();
        }
        QCOMPARE(seen, (QList<int>{1, 2, 0, 1}));
        // Two steps back from button 1 pass 0 and wrap to 2, the last one.
        QTest::keyClick(w_.get(), Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(w_.get(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(w_->HighlightedButton(), 2);
        QCOMPARE(CurrentDisplayState().selectedButton, 2);
        QTest::keyClick(w_.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(w_->HighlightedButton(), 0);
        // Digit keys count from one, so 1 gives index 0 and 0 stands for the tenth, index 9. The
        // index is not limited to the menu's three buttons.
        QTest::keyClick(w_.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(w_->HighlightedButton(), 9);
        // Leaves index 9 for a button the menu really has; the colour comparison at the end needs
        // one that is highlighted.
        QTest::keyClick(w_.get(), Qt::Key_2, Qt::ControlModifier);
        // Ctrl-Q: none -> selected -> activated -> selected.
        QList<int> states;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(w_.get(), Qt::Key_Q, Qt::ControlModifier);
            states << w_->HighlightState();
        }
        QCOMPARE(states, (QList<int>{1, 2, 1}));
        QCOMPARE(CurrentDisplayState().highlightKind, 1);
        // The highlighted button's colours differ between the two sets.
        const TypeColours selectionTiles = w_->TileColours();
        // The loop ended in state 1, so the colours kept above are those of the selected button;
        // one more press gives the activated set to compare with.
        QTest::keyClick(w_.get(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(w_->HighlightState(), 2);
        QVERIFY(w_->TileColours() != selectionTiles);
    }

    void borderLinesAreDrawnInsideTheDisplayRectangle()
    {
        Open("sample", "VTS_01_1.VOB");
        auto *showVideo = w_->findChild<QCheckBox *>("showVideo");
        QVERIFY(showVideo);
        // click() toggles, so it is called only when the box is checked; the pixels sampled below
        // should not come from a video frame.
        if (showVideo->isChecked())
            showVideo->click();
        SpuRecord *spu = w_->CurrentRecord();
        spu->borderLines = 40; // as the border edit leaves it
        // The record was changed behind the window's back; the key makes it draw again with the
        // new value.
        QTest::keyClick(w_.get(), Qt::Key_F5);
        const QImage shot = w_->findChild<QWidget *>("pictureArea")->grab().toImage();
        const ui::PictureLayout &l = w_->Layout();
        // borderLines counts picture lines, while the screenshot has widget pixels: at a vScale of
        // 1.5, 40 lines become 60 rows.
        const int d = int(40 * l.vScale);
        // bottom is one past the last row, hence the extra 1. With top 0, bottom 480 and d = 40
        // the lines lie on rows 40 and 439.
        for (int y : {l.top + d, l.bottom - 1 - d})
            for (int x = l.left; x < l.right; x += 7)
                QCOMPARE(shot.pixelColor(x, y), QColor(255, 0, 0));
        // Two rows further in, the red must be gone: a thin line is drawn, not a filled band.
        QVERIFY(shot.pixelColor(l.left + 3, l.top + d + 2) != QColor(255, 0, 0));
        spu->borderLines = 0;
        QTest::keyClick(w_.get(), Qt::Key_F5);
        const QImage clean = w_->findChild<QWidget *>("pictureArea")->grab().toImage();
        QVERIFY(clean.pixelColor(l.left + 3, l.top + d) != QColor(255, 0, 0));
    }

    void clickingTheDisabledVideoBoxExplainsWhy()
    {
        Open("sample", "VTS_01_1.VOB");
        auto *showVideo = w_->findChild<QCheckBox *>("showVideo");
        QVERIFY(showVideo);
        prompts_.alerts.clear();
        QTest::mouseClick(showVideo, Qt::LeftButton);
        QVERIFY(prompts_.alerts.isEmpty()); // enabled: an ordinary click
        // Takes back the toggle made by the mouse click.
        showVideo->click();
        // As after a scan that found no MPEG-2 video.
        w_->store().hasMpeg2Video = false;
        // Setting the flag alone does not touch the checkbox; applying a mode brings its enabled
        // state up to date.
        w_->ApplyDisplayMode(0);
        QVERIFY(!showVideo->isEnabled());
        // A disabled checkbox emits no clicked signal, so the explanation has to be triggered by
        // the mouse event itself.
        QTest::mouseClick(showVideo, Qt::LeftButton);
        QCOMPARE(prompts_.alerts,
                 QStringList{"The background video seems to be of type MPEG-1\n"
                             "Quillmarch can't display MPEG-1 video at this point"});
        w_->store().hasMpeg2Video = true;
        w_->ApplyDisplayMode(0);
        QVERIFY(showVideo->isEnabled());
    }

    void theFileMenuExportsTheSubpicAndTheSelection()
    {
        Open("pal", "VTS_01_1.VOB");
        const auto dir = TempDir("export");
        w_->prefs().lastPPMDir = dir.string() + "/";
        QTest::keyClick(w_.get(), Qt::Key_End);
        SpuRecord *spu = w_->CurrentRecord();
        struct Case
        {
            int type;
            const char *name, *magic;
            int bits; // at offset 28 of a BMP
        };
        for (const Case &c :
             {Case{0, "a.bmp", "BM", 24}, Case{1, "b.bmp", "BM", 4}, Case{2, "c.ppm", "P6", 0}}) {
            prompts_.saveType = c.type;
            prompts_.saveFile = QString::fromStdString((dir / c.name).string());
            w_->SaveSubpicAsBitmapCommand();
            QCOMPARE(prompts_.titles.last(), QString("Save subpic as bitmap file"));
            // The preset name has no extension. Stream 1 with index 5 would give subpic_0x21_005.
            QCOMPARE(prompts_.presetPaths.last(),
                     QString::fromStdString(dir.string())
                         + QString::asprintf("/subpic_0x%02x_%03u",
                                             0x20 + spu->streamNumber,
                                             spu->indexInStream));
            QCOMPARE(w_->prefs().bitmapSaveType, c.type);
            QFile file(prompts_.saveFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY(bytes.startsWith(c.magic));
            // Offset 28 is the low byte of the BMP header's little-endian bit count, enough for 24
            // and 4. The PPM case has 0 and skips the check.
            if (c.bits)
                QCOMPARE(int(uint8_t(bytes[28])), c.bits);
        }
        // The next dialog starts with the type picked last.
        w_->SaveSubpicAsBitmapCommand();
        QCOMPARE(prompts_.presetType, 2);

        // .sup of the selection: a stream must be chosen when there are several.
        prompts_.alerts.clear();
        w_->SaveSelectionAsSupCommand();
        QCOMPARE(prompts_.alerts,
                 QStringList{"You did not select a specific subpicture stream.\nSelect one "
                             "first before saving as sup file."});
        auto *stream = w_->findChild<QComboBox *>("streamCombo");
        QVERIFY(stream);
        stream->setCurrentIndex(2);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
        // test emits it by hand.
        emit stream->activated(2);
        prompts_.saveFile = QString::fromStdString((dir / "fr.sup").string());
        w_->SaveSelectionAsSupCommand();
        QCOMPARE(prompts_.titles.last(), QString("Save subpics as .sup file"));
        SpuStore sup;
        QCOMPARE(LoadSup(sup, prompts_.saveFile.toStdString()), 0);
        // Reading the file back must give as many units as the window counts with the stream
        // selected.
        QCOMPARE(sup.Total(), w_->Count());
        QCOMPARE(w_->prefs().lastSaveSUPDir, dir.string() + "/");
        stream->setCurrentIndex(0);
        emit stream->activated(0);

        // The video frame, when one is shown.
        auto *showVideo = w_->findChild<QCheckBox *>("showVideo");
        QVERIFY(showVideo);
        if (!showVideo->isChecked())
            showVideo->click();
        // The frame arrives asynchronously, so the test waits for it to show and then for the
        // engine to become idle before saving.
        QTRY_VERIFY_WITH_TIMEOUT(w_->VideoShown(), 10000);
        QTRY_VERIFY(!w_->engine().IsBusy());
        prompts_.saveFile = QString::fromStdString((dir / "frame.bmp").string());
        w_->SaveVideoFrameCommand();
        QFile frame(prompts_.saveFile);
        QVERIFY(frame.open(QIODevice::ReadOnly));
        QVERIFY(frame.read(2) == "BM");
    }

    void theScanWritesItsLogFile()
    {
        const QString log = qEnvironmentVariable("QUILLMARCH_TEMP_DIR") + "/Quillmarch.log";
        // An old log must not satisfy the checks; what is read below comes from this scan.
        QFile::remove(log);
        Open("sample", "VTS_01_1.VOB");
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The text after the final newline is an empty piece that would not match the line form.
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        const QRegularExpression form("^\\d\\d:\\d\\d:\\d\\d -- .+$");
        for (const QString &line : lines)
            QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
        // The scanner's summary, then the timer's lines while "Done..." shows.
        const QString summary = QString("-- %1 subpics").arg(w_->store().Total());
        const int at = int(std::find_if(lines.begin(),
                                        lines.end(),
                                        [&](const QString &l) { return l.endsWith(summary); })
                           - lines.begin());
        // find_if returns end() when nothing matches, which makes at equal to the line count.
        QVERIFY(at < lines.size());
        QVERIFY(lines.last().endsWith("-- 100% done"));
    }

    void reportsFromAnotherThreadAreShownOnTheInterfaceThreadAndWaitedFor()
    {
        prompts_.alerts.clear();
        prompts_.questions.clear();
        prompts_.offUiThread = 0;
        prompts_.yesNo = true;
        std::atomic<bool> done{false};
        bool answer = false;
        std::thread worker([&] {
            AlertMessage("from the job");
            answer = AskYesNo("go on?");
            done = true;
        });
        // Waiting here keeps the event loop running, so the interface thread can serve the
        // worker's boxes. Joining first would block that thread while the worker waits for its
        // answer.
        QTRY_VERIFY(done.load());
        worker.join();
        // answer is a plain bool, read only after join, which orders the worker's write before
        // this read.
        QVERIFY(answer);
        QCOMPARE(prompts_.alerts, QStringList{"from the job"});
        QCOMPARE(prompts_.questions, QStringList{"go on?"});
        QCOMPARE(prompts_.offUiThread, 0);
        QCOMPARE(QString::fromStdString(StatusText()), QString("go on?"));
        // From the interface thread itself the box is shown directly.
        prompts_.yesNo = false;
        // No event loop is run around this call: the answer has to come back directly, and it is
        // now the scripted no.
        QVERIFY(!AskYesNo("and now?"));
        QCOMPARE(prompts_.questions.last(), QString("and now?"));
    }

    void cleanupTestCase() { w_.reset(); }
};

QM_GUI_TEST_MAIN(DisplayTest, "gui-display")
#include "DisplayTest.moc"
