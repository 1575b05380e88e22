// Playback in the window on the pal disc (AC-3 and LPCM audio, SDL's dummy audio driver):
// the audio box and Ctrl-M, Space playing with the current subpicture following the
// video, the loop over one subtitle going back 300 sectors round after round, and the
// controls that stop playback with or without keeping the position.
#include "GuiTestSupport.h"

#include <set>

#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSlider>

using namespace qm;
using namespace qm::test;

namespace {

// A subtitle of the en stream as the generator wrote it.
struct TrueUnit
{
    uint32_t pts = 0;
    uint32_t end = 0;
    int32_t navLba = 0;
};

std::vector<TrueUnit> EnUnits()
{
    std::vector<TrueUnit> out;
    const nlohmann::json truth = Truth("pal");
    for (const auto &s : truth["subtitleStreams"][0]["subtitles"]) {
        TrueUnit u;
        u.pts = s["unit"]["pts"].get<uint32_t>();
        u.end = u.pts + 90u * s["unit"]["durationMs"].get<uint32_t>();
        u.navLba = s["unit"]["navLba"].get<int32_t>();
        out.push_back(u);
    }
    return out;
}

QString Glyph(QPushButton *b)
{
    return b->property("glyph").toString();
}

} // namespace

class PlaybackTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ui::MainWindow> w_;
    ScriptedPrompts prompts_;

    // The position of the en unit with this PTS in the current selection, -1 none.
    int PositionOf(uint32_t pts)
    {
        for (int i = 0; i < w_->Count(); ++i)
            if (w_->store().selected[size_t(i)]->rawPts == pts
                && w_->store().selected[size_t(i)]->streamNumber == 0)
                return i;
        return -1;
    }
    void GoTo(int position)
    {
        auto *slider = FindOrFail<QSlider>(w_.get(), "subpicSlider");
        slider->setValue(position);
        QCOMPARE(w_->Position(), position);
    }
    bool WaitUntil(const std::function<bool()> &done, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QTest::qWait(10);
        return done();
    }

private slots:
    void initTestCase()
    {
        if (!std::filesystem::exists(DiscDir("pal") / "truth.json"))
            QSKIP("test discs not generated");
        // No sound card here: SDL's dummy driver plays in real time into nothing.
        qputenv("SDL_AUDIODRIVER", "dummy");
        w_ = std::make_unique<ui::MainWindow>();
        w_->SetPrompts(&prompts_);
        w_->resize(1200, 900);
        w_->show();
        w_->OpenFullDomain(QString::fromStdString(DiscFile("pal", "VTS_01_1.VOB")));
        QVERIFY(WaitForJob(*w_));
        QVERIFY(w_->CurrentRecord());
        QVERIFY(w_->VideoShown() || WaitUntil([this] { return w_->VideoShown(); }, 5000));
    }

    void audioBoxListsTheEntrysStreamsAndCtrlMStepsTheId()
    {
        auto *audio = FindOrFail<QComboBox>(w_.get(), "audioCombo");
        QCOMPARE(audio->count(), 2);
        QCOMPARE(audio->itemText(0), QString("0x80 (en)"));
        QCOMPARE(audio->itemText(1), QString("0xa1 (de)"));
        QCOMPARE(audio->itemData(1).toUInt(), 0xA1u);
        QVERIFY(audio->isEnabled());

        audio->setCurrentIndex(1);
        emit audio->activated(1);
        QCOMPARE(w_->engine().GetAudioSelection(), 0xA1u);
        // Ctrl-M steps the id; the box follows when it lists the new id.
        QTest::keyClick(w_.get(), Qt::Key_M, Qt::ControlModifier);
        QCOMPARE(w_->engine().GetAudioSelection(), 0xA2u);
        QCOMPARE(audio->currentIndex(), 1);
        QTest::keyClick(w_.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(w_.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w_->engine().GetAudioSelection(), 0xA0u);
        audio->setCurrentIndex(0);
        emit audio->activated(0);
        QCOMPARE(w_->engine().GetAudioSelection(), 0x80u);
    }

    void spacePlaysAndTheSubpicOnScreenBecomesCurrent()
    {
        auto *play = FindOrFail<QPushButton>(w_.get(), "playButton");
        auto *loop = FindOrFail<QPushButton>(w_.get(), "loopButton");
        const auto units = EnUnits();
        QVERIFY(units.size() > 6);
        int from = PositionOf(units[1].pts);
        QVERIFY(from >= 0);
        GoTo(from);
        QCOMPARE(Glyph(play), QString("play"));

        QTest::keyClick(w_.get(), Qt::Key_Space);
        QVERIFY(w_->PlaybackActive());
        QCOMPARE(Glyph(play), QString("stop"));
        QVERIFY(!loop->isEnabled());
        // Playing selects the current unit's stream: only en units now.
        for (SpuRecord *r : w_->store().selected)
            QCOMPARE(int(r->streamNumber), 0);

        // Wherever the shown frame's time lies well inside an en subtitle, that subtitle
        // is the current unit.
        int checked = 0;
        std::set<uint32_t> seen;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 9000 && w_->engine().IsPlaying()) {
            QTest::qWait(15);
            const uint32_t clock = w_->engine().GetClock();
            SpuRecord *current = w_->CurrentRecord();
            QVERIFY(current);
            seen.insert(current->rawPts);
            for (const TrueUnit &u : units)
                if (clock > u.pts + 27000 && clock + 27000 < u.end) {
                    QCOMPARE(current->rawPts, u.pts);
                    QCOMPARE(w_->store().selected[size_t(w_->Position())], current);
                    ++checked;
                }
        }
        QVERIFY2(checked > 50, qPrintable(QString("%1 samples inside subtitles").arg(checked)));
        QVERIFY2(seen.size() >= 3, "the current unit follows the video");
        QVERIFY(w_->VideoShown());

        // Space again: stopped where it was, the buttons as before.
        SpuRecord *last = w_->CurrentRecord();
        QTest::keyClick(w_.get(), Qt::Key_Space);
        QVERIFY(!w_->engine().IsPlaying());
        QVERIFY(WaitUntil([&] { return Glyph(play) == "play"; }, 2000));
        QVERIFY(loop->isEnabled());
        QCOMPARE(w_->CurrentRecord(), last);
        QVERIFY(!w_->PlaybackActive());
    }

    void loopGoesBack300SectorsEachTimeItsEndIsHit()
    {
        auto *play = FindOrFail<QPushButton>(w_.get(), "playButton");
        auto *loop = FindOrFail<QPushButton>(w_.get(), "loopButton");
        const auto units = EnUnits();
        QVERIFY(units.size() > 6);
        const TrueUnit target = units[2];
        const int at = PositionOf(target.pts);
        QVERIFY(at >= 0);
        GoTo(at);
        const int roundsBefore = w_->LoopRounds();

        QTest::mouseClick(loop, Qt::LeftButton);
        QVERIFY(w_->PlaybackActive());
        QCOMPARE(Glyph(loop), QString("stop"));
        QVERIFY(!play->isEnabled());

        // Each round starts 300 sectors before the unit's VOBU and plays past its end.
        const int32_t start = std::max(0, target.navLba - 300);
        std::vector<uint32_t> furthest(1, 0);
        int round = w_->LoopRounds();
        QCOMPARE(round, roundsBefore + 1);
        QCOMPARE(w_->LoopStartSector(), start);
        QElapsedTimer t;
        t.start();
        while (w_->LoopRounds() < roundsBefore + 4 && t.elapsed() < 90000) {
            QTest::qWait(10);
            if (w_->LoopRounds() != round) {
                round = w_->LoopRounds();
                QCOMPARE(w_->LoopStartSector(), start);
                // The round's first I-picture is the first one at or after the start.
                PreviewEngine &e = w_->engine();
                const int64_t first = e.SetSector(e.LastIFile(), e.LastISector());
                QVERIFY2(first >= start && first < target.navLba,
                         qPrintable(QString("round starts at sector %1").arg(first)));
                furthest.push_back(0);
            }
            if (w_->engine().IsPlaying())
                furthest.back() = std::max(furthest.back(), w_->engine().GetClock());
        }
        QCOMPARE(w_->LoopRounds(), roundsBefore + 4);
        // Three ends hit: every finished round played past the unit's end.
        QCOMPARE(int(furthest.size()), 4);
        for (int r = 0; r < 3; ++r)
            QVERIFY2(furthest[size_t(r)] > target.end,
                     qPrintable(QString("round %1 reached %2, the end is %3")
                                    .arg(r)
                                    .arg(furthest[size_t(r)])
                                    .arg(target.end)));

        // Stopped with the loop button: back to the looped unit.
        QTest::mouseClick(loop, Qt::LeftButton);
        QVERIFY(!w_->engine().IsPlaying());
        QVERIFY(!w_->PlaybackActive());
        QCOMPARE(w_->Position(), PositionOf(target.pts));
        QCOMPARE(w_->CurrentRecord()->rawPts, target.pts);
        QVERIFY(WaitUntil([&] { return Glyph(loop) == "loop" && play->isEnabled(); }, 2000));
    }

    void nextAndTheSliderStopPlaybackKeepingThePosition()
    {
        const auto units = EnUnits();
        QVERIFY(units.size() > 6);
        auto *next = FindOrFail<QPushButton>(w_.get(), "nextButton");
        auto *slider = FindOrFail<QSlider>(w_.get(), "subpicSlider");
        auto *loop = FindOrFail<QPushButton>(w_.get(), "loopButton");

        GoTo(PositionOf(units[3].pts));
        QTest::keyClick(w_.get(), Qt::Key_Space);
        QVERIFY(WaitUntil([&] { return w_->engine().GetClock() > units[3].pts; }, 5000));
        const int before = w_->Position();
        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(!w_->engine().IsPlaying());
        QVERIFY(!w_->PlaybackActive());
        QCOMPARE(w_->Position(), before + 1);

        // A loop stopped by the slider stays where the slider went, not at the loop.
        GoTo(PositionOf(units[4].pts));
        QTest::mouseClick(loop, Qt::LeftButton);
        QVERIFY(w_->engine().IsPlaying());
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QVERIFY(!w_->engine().IsPlaying());
        QCOMPARE(w_->Position(), PositionOf(units[5].pts));
        QVERIFY(WaitUntil([&] { return Glyph(loop) == "loop"; }, 2000));
    }

    void withoutVideoNothingPlays()
    {
        auto *play = FindOrFail<QPushButton>(w_.get(), "playButton");
        auto *audio = FindOrFail<QComboBox>(w_.get(), "audioCombo");
        w_->ResetWorkspace();
        QCOMPARE(audio->count(), 0);
        QVERIFY(!audio->isEnabled());
        QTest::keyClick(w_.get(), Qt::Key_Space);
        QTest::mouseClick(FindOrFail<QPushButton>(w_.get(), "loopButton"), Qt::LeftButton);
        QVERIFY(!w_->PlaybackActive());
        QVERIFY(!w_->engine().IsPlaying());
        QCOMPARE(Glyph(play), QString("play"));
    }

    void cleanupTestCase() { w_.reset(); }
};

QM_GUI_TEST_MAIN(PlaybackTest, "gui-playback")
#include "PlaybackTest.moc"
