// The picture area on a generated disc: a screenshot of the window shows the current
// subtitle at its display position in its IFO colours over the background colour, the
// colour tiles, and the zoom window's cropped view. The screenshots are kept in the build
// tree (gui-artifacts/).
#include "GuiTestSupport.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "ui/PictureLayout.h"

#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QSlider>

using namespace qm;
using namespace qm::test;

namespace {

QString ArtifactPath(const QString &name)
{
    QDir dir(QString::fromStdString((BinaryDir() / "gui-artifacts").string()));
    dir.mkpath(".");
    return dir.filePath(name);
}

QColor ClutColour(const qm::Clut &clut, int index)
{
    const auto &c = clut.rgb[size_t(index)];
    return QColor(c[0], c[1], c[2]);
}

// A pixel of the given type whose 3 x 3 neighbourhood has the same type, so that the
// scaled picture's sampling near it lands on that type.
bool InteriorPixel(const SpuRecord &spu, const PixelMap &map, int type, int &x, int &y)
{
    for (y = 1; y < spu.height - 1; ++y)
        for (x = 1; x < spu.width - 1; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = PixelAt(spu, map, x + dx, y + dy) == type;
            if (all)
                return true;
        }
    return false;
}

} // namespace

class PictureTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ui::MainWindow> w_;
    ScriptedPrompts prompts_;

private slots:
    void initTestCase()
    {
        if (!std::filesystem::exists(DiscDir("sample") / "truth.json"))
            QSKIP("test discs not generated");
        w_ = std::make_unique<ui::MainWindow>();
        w_->SetPrompts(&prompts_);
        w_->resize(1200, 900);
        w_->show();
        w_->OpenFullDomain(QString::fromStdString(DiscFile("sample", "VTS_01_1.VOB")));
        QVERIFY(WaitForJob(*w_));
        QVERIFY(w_->CurrentRecord());
        // Opening VOB files turns the video on ("AutoForceDisplayVideo"); the picture
        // without video comes first.
        auto *showVideo = w_->findChild<QCheckBox *>("showVideo");
        QVERIFY(showVideo);
        QVERIFY(showVideo->isChecked());
        QVERIFY(showVideo->isEnabled());
        showVideo->click();
        QVERIFY(!w_->VideoShown());
    }

    void layoutFitsThePictureIntoTheFrame_data()
    {
        QTest::addColumn<int>("frameW");
        QTest::addColumn<int>("frameH");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("aspect");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<double>("hScale");
        // 4:3 NTSC in a wide frame: f = 0.8889, s = 1, width 640, margin 80.
        QTest::newRow("ntsc 4:3 in 800x480")
            << 800 << 480 << 480 << 2 << 80 << 720 << 480 << 0.8889;
        // 16:9 PAL limited by the width: f = 1.4222, s = 1024 / 1024 = 1.
        QTest::newRow("pal 16:9 in 1024x600")
            << 1024 << 600 << 576 << 3 << 0 << 1024 << 576 << 1.4222;
        // Square pixels limited by the height.
        QTest::newRow("square in 1000x288") << 1000 << 288 << 576 << 1 << 320 << 680 << 288 << 0.5;
    }

    void layoutFitsThePictureIntoTheFrame()
    {
        QFETCH(int, frameW);
        QFETCH(int, frameH);
        QFETCH(int, h);
        QFETCH(int, aspect);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, bottom);
        QFETCH(double, hScale);
        ui::PictureLayout l = ui::ComputePictureLayout(0, 0, frameW, frameH, 720, h, aspect);
        QCOMPARE(l.left, left);
        QCOMPARE(l.right, right);
        QCOMPARE(l.top, 0);
        QCOMPARE(l.bottom, bottom);
        QVERIFY(std::abs(l.hScale - hScale) < 1e-3);
    }

    void screenshotShowsTheSubtitleInItsIfoColoursAtItsPosition()
    {
        auto *clutCombo = w_->findChild<QComboBox *>("clutCombo");
        QVERIFY(clutCombo);
        QCOMPARE(clutCombo->currentIndex(), 0); // "Use IFO CLUT"
        QVERIFY(w_->CurrentRecord());
        SpuRecord &spu = *w_->CurrentRecord();
        const qm::Clut *clut = w_->store().GetClut(spu.vobId, spu.cellId);
        QVERIFY(clut);
        QVERIFY(clut);
        QImage shot = w_->grab().toImage();
        QVERIFY(shot.save(ArtifactPath("window-ifo-clut.png")));

        auto *area = w_->findChild<QWidget *>("pictureArea");
        QVERIFY(area);
        const QPoint origin = area->mapTo(w_.get(), QPoint(0, 0));
        const ui::PictureLayout &l = w_->Layout();
        QVERIFY(l.right - l.left > 100);

        // Inside the text: the IFO colour of the text type, as the disc's palette has it.
        PixelMap map;
        QCOMPARE(Analyse(spu, map), 0);
        spu.SelectSequence(0);
        int x = 0, y = 0;
        QVERIFY(InteriorPixel(spu, map, spu.textType, x, y));
        const auto colours = EffectiveColours(spu);
        QCOMPARE(EffectiveContrasts(spu)[spu.textType], uint16_t(15));
        const QColor text = ClutColour(*clut, colours[spu.textType]);
        const QPoint at = origin
                          + QPoint(l.left + int((spu.area[0] + x) * l.hScale + 0.5),
                                   l.top + int((spu.area[1] + y) * l.vScale + 0.5));
        QCOMPARE(shot.pixelColor(at), text);
        auto truth = Truth("sample");
        auto fill
            = truth["palette"]
                   [truth["subtitleStreams"][0]["subtitles"][0]["colours"]["fill"].get<int>()];
        QVERIFY(std::abs(text.red() - fill[0].get<int>()) < 8);
        QVERIFY(std::abs(text.green() - fill[1].get<int>()) < 8);
        QVERIFY(std::abs(text.blue() - fill[2].get<int>()) < 8);

        // Around the subtitle: the default background colour (0x323232).
        const QPoint corner = origin + QPoint(l.left + 5, l.top + 5);
        QCOMPARE(shot.pixelColor(corner), QColor(0x32, 0x32, 0x32));
        // Outside the display rectangle nothing of the subtitle is drawn.
        QVERIFY(spu.area[1] * l.vScale > 10);

        // The tiles show the colours of b, p, e1, e2.
        for (int k = 0; k < 4; ++k) {
            auto *tile = w_->findChild<QWidget *>(QString("tile%1").arg(k));
            QVERIFY(tile);
            const QPoint centre = tile->mapTo(w_.get(), tile->rect().center());
            QCOMPARE(shot.pixelColor(centre), ClutColour(*clut, colours[size_t(k)]));
        }
    }

    void automaticClutPaintsTheTextInTheAutomaticTextColour()
    {
        auto *clutCombo = w_->findChild<QComboBox *>("clutCombo");
        QVERIFY(clutCombo);
        clutCombo->setCurrentIndex(1);
        emit clutCombo->activated(1);
        QVERIFY(w_->CurrentRecord());
        SpuRecord &spu = *w_->CurrentRecord();
        QImage shot = w_->grab().toImage();
        QVERIFY(shot.save(ArtifactPath("window-auto-clut.png")));
        PixelMap map;
        Analyse(spu, map);
        int x = 0, y = 0;
        QVERIFY(InteriorPixel(spu, map, spu.textType, x, y));
        const ui::PictureLayout &l = w_->Layout();
        const QPoint at = w_->findChild<QWidget *>("pictureArea")->mapTo(w_.get(), QPoint(0, 0))
                          + QPoint(l.left + int((spu.area[0] + x) * l.hScale + 0.5),
                                   l.top + int((spu.area[1] + y) * l.vScale + 0.5));
        QCOMPARE(shot.pixelColor(at), QColor(255, 255, 255)); // DefaultAutoPixColor

        // A picked colour for the text role takes effect at once.
        prompts_.colour = QColor(10, 200, 30);
        QTest::mouseClick(w_->findChild<QWidget *>(QString("tile%1").arg(spu.textType)),
                          Qt::LeftButton);
        QCOMPARE(prompts_.titles.last(), QString("Pick color for text pixel. "));
        QCOMPARE(w_->prefs().defaultAutoPixColor, 10 | (200 << 8) | (30 << 16));
        shot = w_->grab().toImage();
        QCOMPARE(shot.pixelColor(at), QColor(10, 200, 30));
        clutCombo->setCurrentIndex(0);
        emit clutCombo->activated(0);
    }

    void zoomWindowShowsTheCroppedSubtitle()
    {
        auto *zoom = w_->findChild<QComboBox *>("zoomCombo");
        QVERIFY(zoom);
        QVERIFY(w_->CurrentRecord());
        SpuRecord &spu = *w_->CurrentRecord();
        const qm::Clut *clut = w_->store().GetClut(spu.vobId, spu.cellId);
        QVERIFY(clut);
        PixelMap map;
        Analyse(spu, map);
        spu.SelectSequence(0);
        const int contentWidth = spu.contentRight - spu.contentLeft + 1;
        const int contentHeight = spu.contentBottom - spu.contentTop + 1;
        for (int mode : {1, 2}) {
            zoom->setCurrentIndex(mode);
            emit zoom->activated(mode);
            QCOMPARE(w_->ZoomMode(), mode);
            QVERIFY(w_->zoomWindow()->isVisible());
            QImage image = w_->zoomWindow()->grab().toImage();
            QVERIFY(image.save(ArtifactPath(QString("zoom-%1x.png").arg(mode))));
            // Cropped to the useful pixels (rows padded to 4, a few lines around them).
            QVERIFY(std::abs(image.width() - contentWidth * mode) <= 4 * mode);
            QVERIFY(image.height() >= contentHeight * mode);
            QVERIFY(image.height() <= (contentHeight + 8) * mode);
            // The text colour is in it.
            const QColor text = ClutColour(*clut, EffectiveColours(spu)[spu.textType]);
            int found = 0;
            for (int yy = 0; yy < image.height(); ++yy)
                for (int xx = 0; xx < image.width(); ++xx)
                    found += image.pixelColor(xx, yy) == text;
            QVERIFY(found > int(spu.pixelCount[spu.textType]) / 2 * mode * mode);
        }
        // Ctrl-D toggles between no zoom window and 1x.
        QTest::keyClick(w_.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(zoom->currentIndex(), 0);
        QVERIFY(!w_->zoomWindow()->isVisible());
        QTest::keyClick(w_.get(), Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(zoom->currentIndex(), 1);
        QCOMPARE(w_->ZoomMode(), 1);
        QVERIFY(w_->zoomWindow()->isVisible());
        // Closing the window returns the list to "No zoom window" at the next drawing.
        w_->zoomWindow()->close();
        QTest::keyClick(w_.get(), Qt::Key_F5);
        QCOMPARE(w_->ZoomMode(), 0);
        QCOMPARE(zoom->currentIndex(), 0);
    }

    void holdingALetterShowsOnlyThatPixelType()
    {
        QVERIFY(w_->CurrentRecord());
        SpuRecord &spu = *w_->CurrentRecord();
        PixelMap map;
        Analyse(spu, map);
        int x = 0, y = 0;
        QVERIFY(InteriorPixel(spu, map, spu.textType, x, y));
        const ui::PictureLayout &l = w_->Layout();
        const QPoint at = w_->findChild<QWidget *>("pictureArea")->mapTo(w_.get(), QPoint(0, 0))
                          + QPoint(l.left + int((spu.area[0] + x) * l.hScale + 0.5),
                                   l.top + int((spu.area[1] + y) * l.vScale + 0.5));
        const QColor before = w_->grab().toImage().pixelColor(at);
        // Another type than the text's: the text pixel is no longer painted in its colour.
        int other = (spu.textType + 1) % 4;
        if (other == spu.backgroundType)
            other = (other + 1) % 4;
        auto *letter = w_->findChild<QWidget *>(QString("letter%1").arg(other));
        QVERIFY(letter);
        QTest::mousePress(letter, Qt::LeftButton);
        const QColor held = w_->grab().toImage().pixelColor(at);
        QTest::mouseRelease(letter, Qt::LeftButton);
        QCOMPARE(w_->grab().toImage().pixelColor(at), before);
        QVERIFY(held != before);
    }

    void withTheVideoFrameTheSubtitleIsDrawnOverTheFrameOfItsVobu()
    {
        auto *showVideo = w_->findChild<QCheckBox *>("showVideo");
        QVERIFY(showVideo);
        auto *frameSlider = w_->findChild<QSlider *>("frameSlider");
        QVERIFY(frameSlider);
        showVideo->click();
        QVERIFY(showVideo->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(w_->VideoShown(), 10000);
        QVERIFY(frameSlider->isVisible());
        QVERIFY(w_->CurrentRecord());
        SpuRecord &spu = *w_->CurrentRecord();
        // The slider starts at the unit's VOBU; that is the frame asked for.
        QCOMPARE(frameSlider->minimum(), spu.navLba);
        QCOMPARE(w_->FramePosition(), spu.navLba);
        QVERIFY(frameSlider->maximum() > frameSlider->minimum());
        QTRY_VERIFY(!w_->engine().IsBusy());
        const uint32_t startPts = w_->engine().LastShownPicture().pts;
        QVERIFY(startPts <= spu.rawPts + 90 * 1000);
        QTest::qWait(200);
        QImage shot = w_->grab().toImage();
        QVERIFY(shot.save(ArtifactPath("window-video.png")));

        const qm::Clut *clut = w_->store().GetClut(spu.vobId, spu.cellId);
        QVERIFY(clut);
        PixelMap map;
        Analyse(spu, map);
        spu.SelectSequence(0);
        int x = 0, y = 0;
        QVERIFY(InteriorPixel(spu, map, spu.textType, x, y));
        const ui::PictureLayout &l = w_->Layout();
        const QPoint origin
            = w_->findChild<QWidget *>("pictureArea")->mapTo(w_.get(), QPoint(0, 0));
        const QPoint at = origin
                          + QPoint(l.left + int((spu.area[0] + x) * l.hScale + 0.5),
                                   l.top + int((spu.area[1] + y) * l.vScale + 0.5));
        const QColor text = ClutColour(*clut, EffectiveColours(spu)[spu.textType]);
        QCOMPARE(shot.pixelColor(at), text);
        // The video fills the display rectangle: its picture, not the background colour,
        // is around the subtitle (the test picture is colourful).
        int background = 0, samples = 0;
        for (int yy = l.top + 10; yy < l.top + int(spu.area[1] * l.vScale) - 10; yy += 17)
            for (int xx = l.left + 10; xx < l.right - 10; xx += 23, ++samples)
                background += shot.pixelColor(origin + QPoint(xx, yy)) == QColor(0x32, 0x32, 0x32);
        QVERIFY(samples > 50);
        QVERIFY(background < samples / 10);
        // The tiles show the colours the engine's hook used.
        for (int k = 0; k < 4; ++k) {
            auto *tile = w_->findChild<QWidget *>(QString("tile%1").arg(k));
            QVERIFY(tile);
            QCOMPARE(shot.pixelColor(tile->mapTo(w_.get(), tile->rect().center())),
                     ClutColour(*clut, EffectiveColours(spu)[size_t(k)]));
        }

        // "Show frame": the frame at the slider's upper end, near the unit's end.
        auto *showFrame = w_->findChild<QCheckBox *>("showFrame");
        QVERIFY(showFrame);
        showFrame->click();
        QCOMPARE(frameSlider->value(), frameSlider->maximum());
        QTRY_COMPARE(w_->FramePosition(), frameSlider->maximum());
        QTRY_VERIFY(!w_->engine().IsBusy());
        const PictureRecord picture = w_->engine().LastShownPicture();
        // The I-picture the engine finds from there: later than the one at the unit's VOBU.
        QVERIFY(w_->engine().SetSector(picture.file, picture.sector) > spu.navLba);
        QVERIFY(picture.pts > startPts);
        showFrame->click();
        // Moving the slider asks for that frame and unchecks "Show frame".
        showFrame->click();
        frameSlider->setValue(frameSlider->minimum());
        QVERIFY(!showFrame->isChecked());
        QTRY_COMPARE(w_->FramePosition(), frameSlider->minimum());
        showVideo->click();
        QVERIFY(!w_->VideoShown());
        QVERIFY(!frameSlider->isVisible());
    }

    void cleanupTestCase() { w_.reset(); }
};

QM_GUI_TEST_MAIN(PictureTest, "gui-picture")
#include "PictureTest.moc"
