// The window's edit controls and commands on copies of the generated discs: each control
// set as a user sets it, then "Save All Changes", then a fresh scan and FFmpeg's demuxer
// and decoder read the change in the unit's packs and nothing else changed; the controls
// following the unit shown; Ctrl-V, Ctrl-A and the apply-to-all job against the CLI's
// apply; re-timing one unit and the selection; the CLUT dialog; the .srt export and the
// reload's recognition. Screenshots go to the build tree (gui-artifacts/).
#include "FfmpegSubtitles.h"
#include "GuiTestSupport.h"
#include "TitleCheck.h"
#include "base/Paths.h"
#include "dvdnav/IfoInfo.h"
#include "spu/ControlSequence.h"
#include "spu/PixelMap.h"
#include "spu/RleCodec.h"
#include "spu/SpuEdit.h"
#include "subfiles/SrtFile.h"
#include "subfiles/TimeCode.h"
#include "ui/ApplyAllDialog.h"
#include "ui/ColorPickDialog.h"
#include "ui/MoveDialog.h"

#include <array>
#include <filesystem>
#include <functional>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

extern "C" {
#include <libavutil/opt.h>
}

using namespace qm;
using namespace qm::test;
namespace fs = std::filesystem;

namespace {

// Creates the folder on demand, so whichever test takes the first screenshot can save it;
// QPixmap::save() returns false when the folder is missing.
QString ArtifactPath(const QString &name)
{
    QDir dir(QString::fromStdString((BinaryDir() / "gui-artifacts").string()));
    dir.mkpath(".");
    return dir.filePath(name);
}

// Takes the first r.size bytes and leaves out whatever else the record's buffer may hold, so two
// records compare equal when their units do.
std::vector<uint8_t> Bytes(const SpuRecord &r)
{
    return {r.bytes.begin(), r.bytes.begin() + r.size};
}

// setCurrentIndex() alone does not emit activated(), which Qt keeps for a choice made by the user.
// It is emitted by hand here, after the index is set, so that a handler reading the combo box sees
// the new item. It is also emitted when the item was already the current one, as a real choice
// would do.
void Choose(QComboBox *combo, int item)
{
    combo->setCurrentIndex(item);
    emit combo->activated(item);
}

// Types text into a field and presses Enter, which takes the focus away and applies it.
void Type(QLineEdit *field, const QString &text)
{
    // Qt gives keyboard focus to a widget of the active window, so the window is activated first;
    // otherwise focusWidget() below would not be the field. A failed check in this helper returns
    // from the helper alone, which is why the calling test asks currentTestFailed() afterwards.
    QApplication::setActiveWindow(field->window());
    QVERIFY(QTest::qWaitForWindowActive(field->window()));
    field->setFocus();
    QCOMPARE(QApplication::focusWidget(), field);
    // With the old text selected, the first key typed replaces it instead of adding to it.
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Sends a press and a release per count, and each is handled before the next is sent, so a control
// steps from the value its previous step left. On the move sliders a page key is worth 10 pixels
// (4 presses give 40), on the contrast slider 1 level.
void Keys(QWidget *w, Qt::Key key, int times)
{
    for (int i = 0; i < times; ++i)
        QTest::keyClick(w, key);
}

// Clicks the centre of the widget with real mouse events, so a disabled button does not react, as
// for a user.
void Click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton);
}

// The RGBA FFmpeg's decoder gives the four pixel types of a unit, with the disc's
// colours as its palette: the colour indexes and the contrasts as FFmpeg reads them.
std::optional<std::array<uint32_t, 4>> FfmpegColours(const std::vector<uint8_t> &bytes,
                                                     const Clut &clut)
{
    // The codec context lives for this one call, so a palette set for one unit cannot reach the
    // decoding of the next.
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    // The decoder's "palette" option is a text of 16 RGB entries in hexadecimal, separated by
    // commas. An entry of 200, 10, 30 becomes "c80a1e".
    QString palette;
    for (int i = 0; i < 16; ++i)
        palette += QString::asprintf("%s%02x%02x%02x",
                                     i ? "," : "",
                                     clut.rgb[size_t(i)][0],
                                     clut.rgb[size_t(i)][1],
                                     clut.rgb[size_t(i)][2]);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "palette", palette.toLatin1().constData(), 0);
    std::optional<std::array<uint32_t, 4>> out;
    // Opening the codec takes the options it knows out of the dictionary and leaves the others in
    // it, so the dictionary still has to be freed below, whether this succeeds or not.
    if (ctx && avcodec_open2(ctx, codec, &options) == 0) {
        AVPacket *packet = av_packet_alloc();
        // av_new_packet() allocates the payload together with the zeroed padding FFmpeg's decoders
        // need behind it; a packet pointing straight at the vector would lack that.
        av_new_packet(packet, int(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), packet->data);
        AVSubtitle sub{};
        int got = 0;
        // A result of zero or more is not enough: a unit that shows nothing can decode without
        // error and still give no picture, and then got stays 0 and the function returns nullopt.
        if (avcodec_decode_subtitle2(ctx, &sub, &got, packet) >= 0 && got) {
            // For a paletted bitmap data[1] is the palette: 32-bit values with the alpha in the
            // top byte, the first four of them for the four pixel types.
            if (sub.num_rects > 0 && sub.rects[0]->data[1]) {
                std::array<uint32_t, 4> rgba{};
                for (int t = 0; t < 4; ++t)
                    rgba[size_t(t)] = reinterpret_cast<const uint32_t *>(sub.rects[0]->data[1])[t];
                out = rgba;
            }
            // Frees the rectangles the decoder allocated. The colours were copied into out before,
            // so nothing returned points into them.
            avsubtitle_free(&sub);
        }
        av_packet_free(&packet);
    }
    av_dict_free(&options);
    avcodec_free_context(&ctx);
    return out;
}

// Packs an entry as 0xRRGGBB, the layout of the low 24 bits of FFmpeg's colours, so that the two
// can be compared: 200, 10, 30 gives 0xC80A1E.
uint32_t Rgb(const Clut &clut, int index)
{
    const auto &c = clut.rgb[size_t(index)];
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

// A window on a private copy of a disc, its units as scanned before any edit.
struct Session
{
    // Takes the "before" state first, by our scan and by FFmpeg, and opens the window afterwards,
    // so was and ffWas cannot contain an edit. The prompts are set before anything is opened, so a
    // message during opening lands in the script and not in a real box that would block the test.
    Session(const std::string &disc, const std::string &tag, bool fullDomain = false)
        : copy(disc, tag)
        , files(copy.TitleFiles())
    {
        was = OpenAndScan(files);
        was->files.Reset(); // the window takes the files' lock
        ffWas = FfmpegUnits(files);
        w = std::make_unique<ui::MainWindow>();
        w->SetPrompts(&prompts);
        w->prefs().autoForceDisplayVideo = 0;
        w->show();
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // Opening the whole domain allows re-timing; opening the first file by itself does not,
        // and the re-timing test relies on that difference.
        if (fullDomain)
            w->OpenFullDomain(QString::fromStdString(files[0]));
        else
            w->OpenVobFiles({QString::fromStdString(files[0])});
        QVERIFY(WaitForJob(*w));
        // The scan's progress window took the focus for a while.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    template<typename T>
    T *Child(const char *name)
    {
        // Looks the control up on each call in the window as it is now. It needs the window, so it
        // cannot be used after Reread(), which destroys it.
        return FindOrFail<T>(w.get(), name);
    }
    // The position counts from 0 in the current selection. With no filter set it equals the unit's
    // number on the disc, which the tests use to find the unit again.
    void Show(int position) { Child<QSlider>("subpicSlider")->setValue(position); }
    void Save()
    {
        // Answers the question the save button asks before it writes. Saving runs as a job, so the
        // method waits for its end; the status line and the files can be checked after it returns.
        prompts.okCancel = true;
        Click(Child<QPushButton>("saveAllButton"));
        QVERIFY(WaitForJob(*w));
    }
    // Closes the window (its locks go) and reads the files again.
    void Reread()
    {
        // The window goes first, and its lock with it. Its store goes too, so record and CLUT
        // pointers taken from it are dangling afterwards; whatever a test still needs must be
        // copied before this call.
        w.reset();
        now = OpenAndScan(files);
        // Lets go of the files but keeps the records: their bytes and times stay readable for the
        // comparisons.
        now->files.Reset();
        ffNow = FfmpegUnits(files);
    }
    // Matches by stream and exact start time. DVD subpicture streams have the ids from 0x20 on, so
    // stream 1 is looked for as 0x21. The result points into the vector passed in and is nullptr
    // when there is no such unit.
    const FfmpegUnit *FfmpegUnitOf(const std::vector<FfmpegUnit> &units, const SpuRecord &r)
    {
        for (const FfmpegUnit &u : units)
            if (u.streamId == 0x20 + r.streamNumber && u.pts == r.rawPts)
                return &u;
        return nullptr;
    }

    // The order of the members matters. files is filled from copy, so copy comes first; and as
    // members are destroyed in reverse order, the window, which holds a pointer to prompts, is
    // gone before prompts is.
    DiscCopy copy;
    std::vector<std::string> files;
    ScriptedPrompts prompts;
    std::unique_ptr<ui::MainWindow> w;
    std::unique_ptr<SpuStore> was, now;
    std::vector<FfmpegUnit> ffWas, ffNow;
};

// What the check of one control sees: the unit before, in the window after the edit,
// and as read again from the saved files, by us and by FFmpeg.
struct Seen
{
    // References, not copies: the structure is valid while the two scans and the edited copy of
    // the calling test live.
    const SpuRecord &was, &edited, &now;
    FfmpegSubpicture ffWas, ffNow;
    std::array<uint32_t, 4> coloursWas, coloursNow; // FFmpeg's RGBA per pixel type
    const Clut &clut;
    int wasLevel; // the visibility level before
};

// The top byte of FFmpeg's colour. FFmpeg spreads the 4-bit contrast over 0 to 255 by multiplying
// it by 17, so contrast 15 is 255 and 7 is 119; the checks below expect these products.
uint32_t Alpha(uint32_t rgba)
{
    return rgba >> 24;
}

// One row of the table. act runs in the open window with the unit to edit already shown, before
// saving. check runs after Reread(), when the window no longer exists, so it is handed what it
// needs in Seen and not the session.
struct ControlCase
{
    const char *name;
    std::function<void(Session &)> act;
    std::function<void(const Seen &)> check;
};

// FFmpeg shows, where it shows anything, the pixels our own decoding of the saved unit
// has there.
void ExpectFfmpegShowsOurDecode(const Seen &s)
{
    QVERIFY(s.ffNow.visible);
    // Analyse() writes its results into the record, so the const has to be cast away; the bytes
    // that are compared elsewhere have been checked by then.
    SpuRecord &unit = const_cast<SpuRecord &>(s.now);
    PixelMap map;
    QCOMPARE(Analyse(unit, map), 0);
    // Counts the differing pixels and compares once at the end, so a failure reports how many
    // differ instead of stopping at the first.
    int mismatches = 0;
    // Walks FFmpeg's rectangle, which is in frame coordinates, while our bitmap starts at the
    // unit's own area. With area[0] = 100, frame column 130 is bitmap column 30.
    for (int y = s.ffNow.y; y < s.ffNow.y + s.ffNow.h; ++y)
        for (int x = s.ffNow.x; x < s.ffNow.x + s.ffNow.w; ++x)
            mismatches
                += PixelAt(unit, map, x - unit.area[0], y - unit.area[1]) != s.ffNow.At(x, y);
    QCOMPARE(mismatches, 0);
}

// The visible pixels moved by (dx, dy) frame pixels. The last line of text is never
// hidden by a move, so the bottom tells the vertical move; an odd move up may hide the
// first bitmap line, and with it the top line of a tightly cropped text.
void ExpectMovedBy(const Seen &s, int dx, int dy)
{
    // Both must show something, or the rectangles compared below would mean nothing.
    QVERIFY(s.ffWas.visible && s.ffNow.visible);
    QCOMPARE(s.ffNow.x, s.ffWas.x + dx);
    QCOMPARE(s.ffNow.w, s.ffWas.w);
    // Compares the line after the last visible one. With y = 480 and h = 40 before and dy = -41,
    // the text may come back with y = 440 and h = 39: 479 on both sides, although the top moved by
    // 40.
    QCOMPARE(s.ffNow.y + s.ffNow.h, s.ffWas.y + s.ffWas.h + dy);
    QVERIFY(std::abs(s.ffNow.h - s.ffWas.h) <= 1);
    ExpectFfmpegShowsOurDecode(s);
}

// The edited unit's move as FFmpeg sees it.
void ExpectItsMove(const Seen &s)
{
    // verticalMove counts upwards while frame lines count downwards, hence the minus sign;
    // horizontalMove has the direction of the frame columns.
    ExpectMovedBy(s, s.edited.horizontalMove, -s.edited.verticalMove);
}

// Built once and kept, so the data function and the test see the same table and a row number means
// the same case in both. A further control needs just another entry here; its name becomes the
// name of the test row.
const std::vector<ControlCase> &ControlCases()
{
    static const std::vector<ControlCase> cases = {
        {"vertical slider",
         [](Session &s) { Keys(s.Child<QSlider>("verticalSlider"), Qt::Key_PageUp, 4); },
         [](const Seen &s) {
             // Four page steps of 10 pixels. area[1] is the top line, so a move up by 40 makes it
             // smaller by 40.
             QCOMPARE(s.edited.verticalMove, 40);
             QCOMPARE(int(s.now.area[1]), s.was.area[1] - 40);
             ExpectMovedBy(s, 0, -40);
         }},
        {"vertical field",
         [](Session &s) { Type(s.Child<QLineEdit>("verticalField"), "-30"); },
         [](const Seen &s) {
             // A negative value moves down: the top line grows by 30.
             QCOMPARE(s.edited.verticalMove, -30);
             QCOMPARE(int(s.now.area[1]), s.was.area[1] + 30);
             ExpectMovedBy(s, 0, 30);
         }},
        {"vertical spin",
         [](Session &s) { Keys(s.Child<QAbstractSpinBox>("verticalSpin"), Qt::Key_Up, 2); },
         [](const Seen &s) {
             QCOMPARE(s.edited.verticalMove, 2);
             QCOMPARE(int(s.now.area[1]), s.was.area[1] - 2);
             ExpectMovedBy(s, 0, -2);
         }},
        {"horizontal slider",
         [](Session &s) { Keys(s.Child<QSlider>("horizontalSlider"), Qt::Key_PageDown, 2); },
         [](const Seen &s) {
             // Page Down moves to the left, two steps of 10 pixels.
             QCOMPARE(s.edited.horizontalMove, -20);
             QCOMPARE(int(s.now.area[0]), s.was.area[0] - 20);
             ExpectMovedBy(s, -20, 0);
         }},
        {"horizontal field",
         [](Session &s) { Type(s.Child<QLineEdit>("horizontalField"), "25"); },
         [](const Seen &s) { ExpectMovedBy(s, 25, 0); }},
        {"horizontal spin",
         [](Session &s) { Keys(s.Child<QAbstractSpinBox>("horizontalSpin"), Qt::Key_Down, 1); },
         [](const Seen &s) { ExpectMovedBy(s, -1, 0); }},
        {"crop",
         [](Session &s) { Click(s.Child<QPushButton>("cropButton")); },
         [](const Seen &s) {
             // Encoded again around the same visible pixels (the generated discs' units
             // are cropped to their pixels already, so the area stays).
             ExpectMovedBy(s, 0, 0);
             // The right edge in area is inclusive, so the last visible column is x + w - 1: with
             // x = 100 and w = 50 it is 149, which may equal area[2].
             QVERIFY(s.ffNow.x >= s.now.area[0] && s.ffNow.x + s.ffNow.w - 1 <= s.now.area[2]);
         }},
        {"border slider",
         [](Session &s) { Keys(s.Child<QSlider>("borderSlider"), Qt::Key_PageUp, 8); },
         [](const Seen &s) {
             QCOMPARE(s.edited.borderLines, 80);
             // Up until the baseline is on the bottom border.
             QVERIFY(s.edited.verticalMove > 0);
             // homeArea[1] is the top line without the move and baseline the offset of the text's
             // baseline below it, so the left side is the frame line the baseline ends on. The PAL
             // frame has 576 lines. With a home line of 480 and a baseline of 36, the text stands
             // on 516 and a border of 80 needs a move of 20: 480 - 20 + 36 = 496.
             QCOMPARE(s.edited.homeArea[1] - s.edited.verticalMove + s.edited.baseline, 576 - 80);
             ExpectItsMove(s);
         }},
        {"border field",
         [](Session &s) { Type(s.Child<QLineEdit>("borderField"), "100"); },
         [](const Seen &s) {
             QCOMPARE(s.edited.borderLines, 100);
             // The same sum as for the slider: 576 - 100 = 476.
             QCOMPARE(s.edited.homeArea[1] - s.edited.verticalMove + s.edited.baseline, 476);
             ExpectItsMove(s);
         }},
        {"border spin",
         [](Session &s) {
             // Starts from a typed value, so the expected 75 depends on the five steps alone and
             // not on the border the window starts with.
             Type(s.Child<QLineEdit>("borderField"), "70");
             Keys(s.Child<QAbstractSpinBox>("borderSpin"), Qt::Key_Up, 5);
         },
         [](const Seen &s) {
             QCOMPARE(s.edited.borderLines, 75);
             QCOMPARE(s.edited.homeArea[1] - s.edited.verticalMove + s.edited.baseline, 501);
             ExpectItsMove(s);
         }},
        {"border preset",
         [](Session &s) { Choose(s.Child<QComboBox>("borderPreset"), 3); },
         [](const Seen &s) {
             QCOMPARE(s.edited.borderLines, 106); // "Border4_3LBS_P"
             ExpectItsMove(s);
         }},
        {"flush",
         [](Session &s) {
             Type(s.Child<QLineEdit>("borderField"), "20");
             Click(s.Child<QCheckBox>("flushCheck"));
         },
         [](const Seen &s) {
             // Down against the nearer border, the bottom one.
             QVERIFY(s.edited.verticalMove < 0);
             QCOMPARE(s.edited.homeArea[1] - s.edited.verticalMove + s.edited.baseline, 556);
             ExpectItsMove(s);
         }},
        {"transparency of one type",
         [](Session &s) {
             Choose(s.Child<QComboBox>("transparencyPixel"), 1);
             Keys(s.Child<QSlider>("transparencySlider"), Qt::Key_PageDown, 8);
         },
         [](const Seen &s) {
             // One level per page step. From a contrast of 15 this leaves 7, which FFmpeg shows as
             // an alpha of 7 * 17 = 119.
             QCOMPARE(int(s.now.contrasts[1]), int(s.was.contrasts[1]) - 8);
             QCOMPARE(Alpha(s.coloursNow[1]), (s.was.contrasts[1] - 8u) * 17);
             // The neighbouring type is compared whole, colour and alpha, to show that the edit
             // stayed with the chosen type.
             QCOMPARE(s.coloursNow[2], s.coloursWas[2]);
         }},
        {"transparency of all pixels",
         [](Session &s) {
             Choose(s.Child<QComboBox>("transparencyPixel"), 4);
             Keys(s.Child<QSlider>("transparencySlider"), Qt::Key_PageDown, 5);
         },
         [](const Seen &s) {
             // With all pixels chosen, the slider starts from the unit's average contrast and sets
             // one level for the types it changes. From 15 the text types end at 10, an alpha of
             // 170.
             const int level = s.wasLevel - 5;
             for (int t = 0; t < 4; ++t) {
                 // The background type keeps its own contrast; if it took the level as well, the
                 // whole rectangle around the text would become visible.
                 const bool background = t == s.was.backgroundType;
                 QCOMPARE(int(s.now.contrasts[t]), background ? s.was.contrasts[t] : level);
                 QCOMPARE(Alpha(s.coloursNow[size_t(t)]),
                          background ? Alpha(s.coloursWas[size_t(t)]) : uint32_t(level) * 17);
             }
         }},
        {"colour tile and CLUT dialog",
         [](Session &s) {
             // The script has to be set before the click, because it runs on the dialog that the
             // click opens.
             s.prompts.dialogScript = [](QDialog *d) {
                 auto *pick = static_cast<ui::ColorPickDialog *>(d);
                 QTest::mouseClick(pick, Qt::LeftButton, {}, pick->TileRect(9).center());
                 Click(FindOrFail<QPushButton>(pick, "okButton"));
             };
             Click(s.Child<ui::ColourTile>("tile1"));
         },
         [](const Seen &s) {
             QCOMPARE(int(s.now.colours[1]), 9);
             // The mask takes the alpha off, since the CLUT entry holds colour alone.
             QCOMPARE(s.coloursNow[1] & 0xFFFFFF, Rgb(s.clut, 9));
             QCOMPARE(s.coloursNow[2], s.coloursWas[2]);
         }},
        {"hide",
         [](Session &s) { Click(s.Child<QPushButton>("hideButton")); },
         [](const Seen &s) {
             // empty is a result of the analysis, so Analyse() has to run on the fresh record
             // before it is read. The unit itself is still on the disc: the test has already
             // compared the number of units.
             SpuRecord &now = const_cast<SpuRecord &>(s.now);
             QCOMPARE(Analyse(now, ThreadPixelMap()), 0);
             QVERIFY(now.empty);
             QVERIFY(!s.ffNow.visible);
         }},
        {"start command",
         [](Session &s) { Choose(s.Child<QComboBox>("startCombo"), 1); },
         [](const Seen &s) {
             // Also checks the state before; on a unit that was already forced, the edit would
             // prove nothing.
             QVERIFY(!s.was.HasForcedStart());
             QVERIFY(s.now.HasForcedStart());
             QVERIFY(s.ffNow.forced);
             QVERIFY(!s.ffWas.forced);
         }},
        {"duration slider",
         [](Session &s) { Keys(s.Child<QSlider>("durationSlider"), Qt::Key_PageDown, 1); },
         [](const Seen &s) {
             QCOMPARE(DelayMs(s.now, -1), DelayMs(s.edited, -1));
             // One page step is 1000 ms. Delays are stored in units of 1024 ticks of the 90 kHz
             // clock, about 11.4 ms, so a wanted time is seldom met exactly; 40 ms, one PAL frame,
             // is allowed.
             QVERIFY(std::abs(DelayMs(s.now, -1) - (DelayMs(s.was, -1) - 1000)) <= 40);
             QVERIFY(std::abs(int(s.ffNow.endMs) - DelayMs(s.now, -1)) <= 40);
         }},
        {"duration field",
         [](Session &s) { Type(s.Child<QLineEdit>("durationField"), "1.2"); },
         [](const Seen &s) {
             // 1200 ms lies between 105 units (about 1195 ms) and 106 units (about 1206 ms), so
             // the exact value cannot be stored.
             QVERIFY(std::abs(DelayMs(s.now, -1) - 1200) <= 40);
             QVERIFY(std::abs(int(s.ffNow.endMs) - 1200) <= 40);
         }},
        {"Inf.",
         [](Session &s) { Click(s.Child<QPushButton>("infiniteButton")); },
         [](const Seen &s) {
             // The stop had a DCSQT to itself, so removing it leaves the one that starts the
             // display.
             QCOMPARE(s.now.SequenceCount(), 1);
             QVERIFY(s.ffNow.endMs != s.ffWas.endMs);
         }},
        {"add fade",
         [](Session &s) { Click(s.Child<QPushButton>("addFadeButton")); },
         [](const Seen &s) {
             // A DCSQT per step, each with its own contrast, rising to the unit's own; the
             // stop where it was. FFmpeg reads the steps' table to its end.
             const int steps = s.now.SequenceCount() - 2;
             QVERIFY(steps >= 4);
             QCOMPARE(s.now.SequenceCount(), s.edited.SequenceCount());
             QCOMPARE(DelayMs(s.now, -1), DelayMs(s.was, -1));
             int previous = -1;
             for (int i = 0; i <= steps; ++i) {
                 SpuCommand c;
                 QVERIFY(s.now.FindCommand(kSetContr, i, &c) >= 0);
                 // Equal neighbours are accepted: contrast has 16 levels, so two steps may have
                 // the same one.
                 QVERIFY(int(c.values[1]) >= previous);
                 previous = c.values[1];
             }
             QCOMPARE(previous, int(s.was.contrasts[1]));
             // FFmpeg shows the unit as its first DCSQT starts it: fully transparent.
             QVERIFY(s.ffWas.visible);
             QVERIFY(!s.ffNow.visible);
         }},
        {"del. fade",
         [](Session &s) {
             // Both clicks happen before the save, so this checks that deleting brings back the
             // start, the stop time and the colours the unit had before the fade was added.
             Click(s.Child<QPushButton>("addFadeButton"));
             Click(s.Child<QPushButton>("delFadeButton"));
         },
         [](const Seen &s) {
             QCOMPARE(s.now.SequenceCount(), 2);
             QCOMPARE(DelayMs(s.now, -1), DelayMs(s.was, -1));
             QCOMPARE(s.coloursNow, s.coloursWas);
             QCOMPARE(s.ffNow.endMs, s.ffWas.endMs);
         }},
        {"all DCSQTs",
         [](Session &s) {
             Click(s.Child<QPushButton>("addFadeButton"));
             auto *dcsqt = s.Child<QComboBox>("dcsqtCombo");
             // "All DCSQTs" is the last item of the list, whose length depends on the number of
             // fade steps.
             Choose(dcsqt, dcsqt->count() - 1);
             Choose(s.Child<QComboBox>("transparencyPixel"), 1);
             // Sets the level directly, as the slider's value is the contrast itself.
             s.Child<QSlider>("transparencySlider")->setValue(6);
         },
         [](const Seen &s) {
             // Every fade step now shows the text at 6.
             int withContrast = 0;
             for (int i = 0; i < s.now.SequenceCount(); ++i) {
                 SpuCommand c;
                 // The stop's DCSQT has no contrast command, for which FindCommand() returns a
                 // negative value, so it is left out of the count.
                 if (s.now.FindCommand(kSetContr, i, &c) >= 0) {
                     ++withContrast;
                     QCOMPARE(int(c.values[1]), 6);
                 }
             }
             // Shows that the fade was still there: with one start DCSQT the loop would have
             // passed after a single comparison.
             QVERIFY(withContrast > 2);
             QCOMPARE(Alpha(s.coloursNow[1]), 6u * 17);
         }},
    };
    return cases;
}

// Used as the slider position, as the unit's number and as the index in the scans. The three agree
// because the session opens without a filter.
constexpr int kEditedUnit = 2;

} // namespace

// The tests share no state through the class: those that edit make their own copy of a disc, so
// they can be run singly and in any order.
class EditTest : public QObject
{
    Q_OBJECT

private slots:
    // A QSKIP in initTestCase() skips all the tests of the class, so without the generated discs
    // the run counts as skipped and not as failed.
    void initTestCase()
    {
        for (const char *disc : {"sample", "pal", "ntsc"})
            if (!fs::exists(DiscDir(disc) / "truth.json"))
                QSKIP("test discs not generated");
    }

    // A row carries the index of its case, as a plain int can be a test column without registering
    // a type with Qt.
    void everyControlIsSavedIntoThePacksOfItsUnitAlone_data()
    {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < ControlCases().size(); ++i)
            QTest::newRow(ControlCases()[i].name) << int(i);
    }

    // Runs one case through the whole way: edit in the window, save, copy the edited record, close
    // and read again, then compare all units by our scan and by FFmpeg before the case's own
    // check. Each row has a fresh session, so no edit builds on another.
    void everyControlIsSavedIntoThePacksOfItsUnitAlone()
    {
        QFETCH(int, row);
        const ControlCase &k = ControlCases()[size_t(row)];
        Session s("sample", "control");
        QVERIFY(s.w->store().writable);
        s.Show(kEditedUnit);
        // Points into the window's store and is valid until Reread(); the data needed later is
        // copied out below.
        SpuRecord *edited = s.w->CurrentRecord();
        QVERIFY(edited && int(edited->spuNumber) == kEditedUnit);
        const Clut *clut = s.w->store().GetClut(edited->vobId, edited->cellId);
        QVERIFY(clut);
        // A copy, because FFmpeg is given these colours after the window and its store are gone.
        const Clut discClut = *clut;
        k.act(s);
        // The checks inside act and its helpers return from those functions alone. Without this
        // line the test would go on to save an edit that was not made.
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(edited->modified);
        QVERIFY(s.prompts.alerts.isEmpty());
        QVERIFY(s.w->windowTitle().endsWith(" *"));
        s.Save();
        QVERIFY2(s.prompts.alerts.isEmpty(), qPrintable(s.prompts.alerts.join('\n')));
        // The count in the message is the first sign that one unit was written and not its
        // neighbours too.
        QCOMPARE(s.w->statusBar()->currentMessage(), QString("Saved: 1 subpic(s) written"));
        QVERIFY(!s.w->windowTitle().endsWith(" *"));
        // The record as the window left it, for the checks.
        SpuRecord editedCopy;
        editedCopy.bytes = edited->bytes;
        editedCopy.size = edited->size;
        editedCopy.tableOffset = edited->tableOffset;
        editedCopy.loaded = true;
        editedCopy.videoFormat = FormatOf(*edited);
        // Fills in the colours, contrasts and area from the edited bytes. The moves, the border
        // and the home position are not part of those bytes, so they are copied by hand, after the
        // parsing so that it cannot replace them.
        QCOMPARE(ParseSequences(editedCopy, 0, 0), 0);
        std::copy(edited->homeArea, edited->homeArea + 4, editedCopy.homeArea);
        editedCopy.verticalMove = edited->verticalMove;
        editedCopy.horizontalMove = edited->horizontalMove;
        editedCopy.borderLines = edited->borderLines;
        editedCopy.baseline = edited->baseline;
        editedCopy.contentLeft = edited->contentLeft;
        editedCopy.contentRight = edited->contentRight;
        s.Reread();

        // Our scan: only the edited unit differs.
        auto was = s.was->MasterSnapshot();
        auto now = s.now->MasterSnapshot();
        QCOMPARE(now.size(), was.size());
        for (size_t i = 0; i < now.size(); ++i) {
            // The times are compared for the edited unit too: a change of its duration or content
            // must leave its start alone.
            QCOMPARE(now[i]->rawPts, was[i]->rawPts);
            if (int(i) != kEditedUnit)
                QVERIFY2(Bytes(*now[i]) == Bytes(*was[i]), qPrintable(QString::number(i)));
        }
        const SpuRecord &unitWas = *was[kEditedUnit];
        const SpuRecord &unitNow = *now[kEditedUnit];
        // What was read back is what the window held when it was closed, byte for byte, before any
        // check of its meaning.
        QVERIFY(Bytes(unitNow) == Bytes(editedCopy));
        // The scanned unit has not been decoded yet. Analyse() writes into the record, hence the
        // cast, and runs before the checks and AverageContrast() below read the unit.
        SpuRecord &analysed = const_cast<SpuRecord &>(unitWas);
        QCOMPARE(Analyse(analysed, ThreadPixelMap()), 0);

        // FFmpeg: the same units at the same times, the edited one decoded.
        QCOMPARE(s.ffNow.size(), s.ffWas.size());
        // As the numbers of units are equal, finding each of ours in FFmpeg's list, with the same
        // bytes, leaves no room for an extra or damaged one.
        for (const SpuRecord *r : now) {
            const FfmpegUnit *u = s.FfmpegUnitOf(s.ffNow, *r);
            QVERIFY2(u, "FFmpeg has no unit at this unit's time");
            QVERIFY(u->bytes == Bytes(*r));
        }
        const FfmpegUnit *ffWas = s.FfmpegUnitOf(s.ffWas, unitWas);
        const FfmpegUnit *ffNow = s.FfmpegUnitOf(s.ffNow, unitNow);
        QVERIFY(ffWas && ffNow);
        auto decodedWas = FfmpegDecode(ffWas->bytes), decodedNow = FfmpegDecode(ffNow->bytes);
        auto coloursWas = FfmpegColours(ffWas->bytes, discClut);
        auto coloursNow = FfmpegColours(ffNow->bytes, discClut);
        // coloursNow is not required here: a hidden unit, or one that starts fully transparent,
        // may give no picture. Zeros take its place below, and the cases for these edits look at
        // the visibility instead.
        QVERIFY(decodedWas && decodedNow && coloursWas);
        const Seen seen{unitWas,
                        editedCopy,
                        unitNow,
                        *decodedWas,
                        *decodedNow,
                        *coloursWas,
                        coloursNow.value_or(std::array<uint32_t, 4>{}),
                        discClut,
                        AverageContrast(unitWas)};
        k.check(seen);
    }

    void theControlsFollowTheSubpicShownAndOfferWhatIsPossible()
    {
        Session s("sample", "follow");
        ui::MainWindow &w = *s.w;
        s.Show(1);
        auto *vertical = s.Child<QSlider>("verticalSlider");
        auto *verticalField = s.Child<QLineEdit>("verticalField");
        auto *duration = s.Child<QSlider>("durationSlider");
        auto *durationField = s.Child<QLineEdit>("durationField");
        auto *start = s.Child<QComboBox>("startCombo");
        auto *dcsqt = s.Child<QComboBox>("dcsqtCombo");

        // The fields show the values of the unit shown; the duration its edit range.
        SpuRecord *one = w.CurrentRecord();
        // The slider has its zero in the middle: 600 stands for no move, and its value is the move
        // plus 600.
        QCOMPARE(vertical->value(), 600);
        const DurationRange range = DurationLimits(*one, -1);
        QCOMPARE(duration->minimum(), range.minimumMs);
        QCOMPARE(duration->maximum(), range.maximumMs);
        QCOMPARE(duration->value(), DelayMs(*one, -1));
        QCOMPARE(durationField->text(), QString::asprintf("%.3f", DelayMs(*one, -1) * 0.001));
        QCOMPARE(dcsqt->count(), 2); // "DCSQT 0" and "All DCSQTs": the stop is alone
        QCOMPARE(dcsqt->itemText(0), QString("DCSQT 0"));
        QCOMPARE(dcsqt->itemText(1), QString("All DCSQTs"));
        QVERIFY(!s.Child<QPushButton>("revertOneButton")->isEnabled());

        // 700 typed: the offset passed on is 600, limited further by the text's room.
        Type(verticalField, "700");
        // What is recorded for repeating is the offset asked for, cut to 600, while the unit gets
        // what its position allows. With room for 470 lines the unit's move and the field would be
        // 470 and the slider 1070.
        QCOMPARE(w.workspace().lastModification().vertical, 600);
        QVERIFY(one->verticalMove > 0 && one->verticalMove <= 600);
        QCOMPARE(verticalField->text(), QString::number(one->verticalMove));
        QCOMPARE(vertical->value(), one->verticalMove + 600);
        QVERIFY(s.Child<QPushButton>("revertOneButton")->isEnabled());
        Choose(start, 1);

        // Another unit shows its own values, and the first one its own again.
        QTest::keyClick(&w, Qt::Key_Right);
        // The first unit was left with a move and a forced start, so values left standing in the
        // controls would show up here.
        QCOMPARE(vertical->value(), 600);
        QCOMPARE(start->currentIndex(), 0);
        QVERIFY(!s.Child<QPushButton>("revertOneButton")->isEnabled());
        QTest::keyClick(&w, Qt::Key_Left);
        QCOMPARE(vertical->value(), one->verticalMove + 600);
        QCOMPARE(start->currentIndex(), 1);

        // With ForceEvenMoves each spin step moves by 2.
        w.prefs().forceEvenMoves = 1;
        // Writing to prefs() is not enough: the edit settings take over the new value when the
        // preferences are applied.
        w.preferencesDialog()->onApplied();
        QVERIFY(w.editSettings().forceEvenMoves);
        Type(verticalField, "100");
        Keys(s.Child<QAbstractSpinBox>("verticalSpin"), Qt::Key_Down, 1);
        // From 100 one step down gives 98, then two steps up give 102.
        QCOMPARE(one->verticalMove, 98);
        Keys(s.Child<QAbstractSpinBox>("verticalSpin"), Qt::Key_Up, 2);
        QCOMPARE(one->verticalMove, 102);
        // Put back so that the rest of the test runs with the normal step.
        w.prefs().forceEvenMoves = 0;
        w.preferencesDialog()->onApplied();

        // A fade gives a DCSQT per step; the arrows step through the list, up to the one
        // before, down to "All DCSQTs" at most.
        Click(s.Child<QPushButton>("addFadeButton"));
        const int steps = one->SequenceCount() - 2;
        QVERIFY(steps >= 4);
        // The list has the steps, the DCSQT with the full contrast and "All DCSQTs"; the stop is
        // not offered. With 6 steps there are 8 items.
        QCOMPARE(dcsqt->count(), steps + 2);
        QCOMPARE(dcsqt->currentIndex(), int(one->currentSequence));
        auto *dcsqtSpin = s.Child<QAbstractSpinBox>("dcsqtSpin");
        Keys(dcsqtSpin, Qt::Key_Up, 2);
        // Adding the fade left the DCSQT with the full contrast current, whose index is steps; two
        // presses up lead to steps - 2.
        QCOMPARE(int(one->currentSequence), steps - 2);
        QVERIFY(!one->allSequences);
        // Three presses would reach the last item from here; the others check that the list ends
        // there and does not wrap round.
        Keys(dcsqtSpin, Qt::Key_Down, 10);
        QCOMPARE(dcsqt->currentText(), QString("All DCSQTs"));
        QVERIFY(one->allSequences);
        Click(s.Child<QPushButton>("delFadeButton"));
        QCOMPARE(one->SequenceCount(), 2);

        // The edit controls with a unit shown.
        w.resize(1280, 800);
        QTest::qWait(50);
        QVERIFY(w.grab().save(ArtifactPath("edit-controls.png")));

        // Without a timed stop: the duration disabled, "infinite", and a click on the
        // slider offers a stop, which Yes adds.
        Click(s.Child<QPushButton>("infiniteButton"));
        QCOMPARE(one->SequenceCount(), 1);
        QVERIFY(!duration->isEnabled());
        QCOMPARE(durationField->text(), QString("infinite"));
        QCOMPARE(w.workspace().lastModification().infinite, 1);
        s.prompts.yesNo = false;
        // A disabled widget ignores mouse events in QWidget's own handling, so the offer depends
        // on the press being noticed before that. Answered with No first, to show that the unit
        // then stays as it is.
        QTest::mousePress(duration, Qt::LeftButton);
        QCOMPARE(s.prompts.questions.last(),
                 QString("This subpic does not have a timed STOP command\nTherefore it will be "
                         "displayed forever (or until the next subpic is displayed).\nTo change "
                         "its duration, do you want to add a STOP command?"));
        QCOMPARE(one->SequenceCount(), 1);
        s.prompts.yesNo = true;
        QTest::mousePress(duration, Qt::LeftButton);
        QCOMPARE(one->SequenceCount(), 2);
        QVERIFY(duration->isEnabled());

        // "Revert to saved" reloads it and forgets the last modification.
        Click(s.Child<QPushButton>("revertOneButton"));
        QVERIFY(!one->modified);
        QCOMPARE(vertical->value(), 600);
        // With the record empty, a following Ctrl-V has no change left to repeat.
        QVERIFY(w.workspace().lastModification().IsEmpty());

        // Nothing to edit: the controls are disabled.
        QTest::keyClicks(s.Child<QLineEdit>("charsEdit"), "q"); // no unit has text
        QCOMPARE(w.Count(), 0);
        QVERIFY(!vertical->isEnabled());
        QVERIFY(!duration->isEnabled());
        QVERIFY(!s.Child<QPushButton>("hideButton")->isEnabled());
    }

    void theBorderAndSidewaysControlsFollowWhatTheUnitAllows()
    {
        // A menu unit has buttons: no borders for it.
        DiscCopy copy("menu", "menu");
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.prefs().autoForceDisplayVideo = 0;
        w.show();
        // The menus of a title set are in its _0.VOB. Session opens the title's files, so this
        // test sets up its window by hand, with prompts declared before the window that uses it.
        w.OpenVobFiles({QString::fromStdString((copy.videoTs / "VTS_01_0.VOB").string())});
        QVERIFY(WaitForJob(w));
        bool sawMenu = false;
        for (int p = 0; p < w.Count(); ++p) {
            w.findChild<QSlider *>("subpicSlider")->setValue(p);
            SpuRecord *r = w.CurrentRecord();
            QVERIFY(r);
            // Checks all units, with and without buttons, so a control that stays disabled after a
            // menu unit was shown would be noticed as well.
            QCOMPARE(FindOrFail<QSlider>(&w, "borderSlider")->isEnabled(), r->buttonCount == 0);
            QCOMPARE(FindOrFail<QComboBox>(&w, "borderPreset")->isEnabled(), r->buttonCount == 0);
            QCOMPARE(FindOrFail<QSlider>(&w, "horizontalSlider")->isEnabled(),
                     CanMoveHorizontally(*r));
            sawMenu |= r->buttonCount > 0;
        }
        // Without a unit that has buttons, the comparisons above would pass and say nothing about
        // menus.
        QVERIFY(sawMenu);
    }

    void ctrlVRepeatsTheLastChangeAndCtrlAOpensTheDialogWithIt()
    {
        Session s("sample", "repeat");
        ui::MainWindow &w = *s.w;
        auto *vertical = s.Child<QSlider>("verticalSlider");
        auto *horizontal = s.Child<QSlider>("horizontalSlider");
        // Unit 1 moved up, unit 2 moved sideways: Ctrl-V on unit 3 repeats only that.
        s.Show(1);
        // This move must not turn up on unit 3: the record of the last change starts anew with a
        // change to another unit, while several changes to the same unit, as on unit 2 below, add
        // up.
        Keys(vertical, Qt::Key_PageUp, 2);
        s.Show(2);
        Keys(horizontal, Qt::Key_PageUp, 3);
        Choose(s.Child<QComboBox>("startCombo"), 1);
        s.Show(3);
        SpuRecord *three = w.CurrentRecord();
        QTest::keyClick(&w, Qt::Key_V, Qt::ControlModifier);
        // Three page steps of 10 pixels, repeated as a distance and not as a position.
        QCOMPARE(three->horizontalMove, 30);
        QCOMPARE(three->verticalMove, 0);
        QVERIFY(three->HasForcedStart());

        // Ctrl-A: exactly the recorded changes are checked, the duration field shows the
        // one recorded (none: 0).
        ApplyAllChoice seen;
        QString durationText;
        s.prompts.dialogScript = [&](QDialog *d) {
            seen = static_cast<ui::ApplyAllDialog *>(d)->Choice();
            durationText = FindOrFail<QLineEdit>(d, "applyDuration")->text();
            // Set in the first dialog and expected in the second: the choices survive a cancel
            // when the dialog is opened by the button, while Ctrl-A sets them from the recorded
            // change.
            FindOrFail<QCheckBox>(d, "applyFade")->setChecked(true); // left checked
            Click(FindOrFail<QPushButton>(d, "cancelButton"));
        };
        QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(s.prompts.dialogs, QStringList{"applyAllDialog"});
        QVERIFY(seen.horizontal && seen.startCommand);
        QVERIFY(!seen.vertical && !seen.borders && !seen.transparency && !seen.colour
                && !seen.durations && !seen.crop && !seen.fade && !seen.hide);
        QCOMPARE(durationText, QString("0.000 s"));
        // Cancel changed nothing.
        QCOMPARE(w.store().selected[5]->horizontalMove, 0);
        // "Apply to all selected" opens it as it was left.
        s.prompts.dialogScript
            = [&](QDialog *d) { seen = static_cast<ui::ApplyAllDialog *>(d)->Choice(); };
        Click(s.Child<QPushButton>("applyAllButton"));
        QVERIFY(seen.horizontal && seen.startCommand && seen.fade);
        // The second script does not press "DO IT!", so opening the dialog must not have started
        // the job.
        QVERIFY(!w.JobRunning());
        QCOMPARE(w.store().selected[5]->horizontalMove, 0);
    }

    void applyToAllSelectedGivesTheBytesOfTheCliApply()
    {
        // The window on one copy, the CLI on another, ten units each.
        DiscCopy cliCopy("ntsc", "apply-cli");
        Session s("ntsc", "apply-window");
        ui::MainWindow &w = *s.w;
        // The CLI call below names units 0-9; the selection in the window has to be the same ten.
        QCOMPARE(w.Count(), 10);
        // The changes on unit 4, made in the order the job repeats them.
        s.Show(4);
        Type(s.Child<QLineEdit>("verticalField"), "24");
        Type(s.Child<QLineEdit>("borderField"), "40");
        Type(s.Child<QLineEdit>("horizontalField"), "-16");
        Click(s.Child<QPushButton>("addFadeButton"));
        QVERIFY(w.CurrentRecord()->SequenceCount() > 2);
        // The fade has made several DCSQTs, and the transparency and colour go to the one chosen
        // here. m.sequence below confirms that DCSQT 0 was recorded.
        Choose(s.Child<QComboBox>("dcsqtCombo"), 0);
        Choose(s.Child<QComboBox>("transparencyPixel"), 1);
        s.Child<QSlider>("transparencySlider")->setValue(9);
        s.prompts.dialogScript = [](QDialog *d) {
            auto *pick = static_cast<ui::ColorPickDialog *>(d);
            QTest::mouseClick(pick, Qt::LeftButton, {}, pick->TileRect(7).center());
            Click(FindOrFail<QPushButton>(pick, "okButton"));
        };
        Click(s.Child<ui::ColourTile>("tile1"));
        Type(s.Child<QLineEdit>("durationField"), "2.5");
        Choose(s.Child<QComboBox>("startCombo"), 1);
        // A copy, as the window is closed before these values are passed to the CLI.
        const LastModification m = w.workspace().lastModification();
        QCOMPARE(m.vertical, 24);
        QCOMPARE(m.border, 40);
        QCOMPARE(m.horizontal, -16);
        QCOMPARE(m.fade, 1);
        // One bit per pixel type: type 1 alone gives 1 << 1 = 2.
        QCOMPARE(m.contrastMask, 1 << 1);
        QCOMPARE(m.colours[1], uint8_t(7));
        QCOMPARE(m.sequence, 0);
        QVERIFY(LastModification::IsSet(m.duration));

        // Ctrl-A: the recorded boxes, "At least", DO IT!
        s.prompts.dialogScript = [](QDialog *d) {
            auto *dialog = static_cast<ui::ApplyAllDialog *>(d);
            const ApplyAllChoice c = dialog->Choice();
            QVERIFY(c.vertical && c.borders && c.horizontal && c.fade && c.transparency && c.colour
                    && c.durations && c.startCommand);
            QVERIFY(!c.crop && !c.hide);
            // Has to agree with --at-least in the CLI call: units that are already longer than the
            // given duration keep theirs in both.
            Choose(FindOrFail<QComboBox>(d, "applyDurationMode"), 1);
            QVERIFY(dialog->grab().save(ArtifactPath("apply-all-dialog.png")));
            Click(FindOrFail<QPushButton>(d, "doItButton"));
        };
        QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(WaitForJob(w));
        QVERIFY(s.prompts.alerts.isEmpty());
        // Unit 4 counts too: it carries its changes from before, and the job runs over it with the
        // others.
        QCOMPARE(w.workspace().ModifiedUnits(), 10);
        s.Save();
        // Closes the window, so its files are released and finished before they are read below.
        s.w.reset();

        // The values come from the recorded change and not from the typed texts, so both sides
        // work with the same numbers even where the window rounded one, such as the duration.
        const auto cli = RunCli({"apply",
                                 "--vertical",
                                 std::to_string(m.vertical),
                                 "--border",
                                 std::to_string(m.border),
                                 "--horizontal",
                                 std::to_string(m.horizontal),
                                 "--fade",
                                 "add",
                                 "--contrast",
                                 "p=9",
                                 "--colour",
                                 "p=7",
                                 "--duration",
                                 std::to_string(m.duration),
                                 "--at-least",
                                 "--start",
                                 "forced",
                                 "--number",
                                 "0-9",
                                 "--save",
                                 (cliCopy.videoTs / "VTS_01_1.VOB").string()});
        QVERIFY2(cli.status == 0, cli.err.c_str());
        QVERIFY(cli.out.find("10 of 10 subpics changed") != std::string::npos);
        const auto windowFiles = s.copy.TitleFiles(), cliFiles = cliCopy.TitleFiles();
        QCOMPARE(windowFiles.size(), cliFiles.size());
        // Compares whole files, so a difference in any pack, also outside the subpictures, makes
        // the test fail.
        for (size_t f = 0; f < windowFiles.size(); ++f)
            QVERIFY2(ReadFileBytes(windowFiles[f]) == ReadFileBytes(cliFiles[f]),
                     windowFiles[f].c_str());
        // And they did change.
        QVERIFY(ReadFileBytes(windowFiles[0]) != ReadFileBytes(DiscFile("ntsc", "VTS_01_1.VOB")));
    }

    void retimeThisSubpicMovesItTwoSecondsLater()
    {
        {
            // A part of a set, not the whole domain, cannot be re-timed.
            Session refused("pal", "retime-refused");
            // The file opened is one part of the title, which is why the button must refuse with a
            // message and without opening the dialog.
            QCOMPARE(refused.w->store().files.count(), 1);
            Click(refused.Child<QPushButton>("retimeOneButton"));
            QCOMPARE(refused.prompts.alerts,
                     QStringList{"Retiming subtitles is only possible in the title domain\nand if "
                                 "the entire domain is loaded.\nNot available for .sup files, or "
                                 "if you used the MRU list to open the files."});
            QVERIFY(refused.prompts.dialogs.isEmpty());
        }
        Session s("pal", "retime-one", true);
        ui::MainWindow &w = *s.w;
        QVERIFY(w.store().retimeAllowed);
        s.Show(6);
        SpuRecord *u = w.CurrentRecord();
        QVERIFY(u);
        // The start time is about to change, so the unit is remembered by its stream and its place
        // in the stream to find it in the fresh scan.
        const int stream = u->streamNumber, index = int(u->indexInStream);
        const uint32_t pts = u->rawPts;
        const auto bytes = Bytes(*u);
        QString title;
        s.prompts.dialogScript = [&](QDialog *d) {
            title = d->windowTitle();
            auto *field = FindOrFail<QLineEdit>(d, "moveSeconds");
            field->selectAll();
            QTest::keyClicks(field, "2");
            // Return must apply the field and leave the dialog open. The slider, which counts
            // tenths of a second, then stands at 20 for 2 s.
            QTest::keyClick(field, Qt::Key_Return); // the hidden default button
            QCOMPARE(FindOrFail<QSlider>(d, "moveSlider")->value(), 20);
            QVERIFY(d->grab().save(ArtifactPath("move-dialog.png")));
            Click(FindOrFail<QPushButton>(d, "okButton"));
        };
        Click(s.Child<QPushButton>("retimeOneButton"));
        QCOMPARE(title, QString("Change timing for the current subpic"));
        QCOMPARE(s.prompts.questions.last(),
                 QString("There is NO undo for this\nThe VOB file will be modified. Proceed?"));
        QVERIFY2(s.prompts.alerts.isEmpty(), qPrintable(s.prompts.alerts.join('\n')));
        // Start times count a 90 kHz clock: 2 * 90000 = 180000, which is also 50 whole PAL frames
        // of 3600 ticks.
        QCOMPARE(u->rawPts, pts + 180000);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Subpic re-timed"));
        // Asked once per run and button.
        const int asked = int(s.prompts.questions.size());
        s.prompts.dialogScript
            = [](QDialog *d) { Click(FindOrFail<QPushButton>(d, "cancelButton")); };
        Click(s.Child<QPushButton>("retimeOneButton"));
        QCOMPARE(int(s.prompts.questions.size()), asked);
        s.Reread();

        // A fresh scan and FFmpeg find it 2 s later, with its bitmap; the title is sound.
        const SpuRecord *found = nullptr;
        for (const SpuRecord *r : s.now->MasterSnapshot())
            if (r->streamNumber == stream && int(r->indexInStream) == index)
                found = r;
        QVERIFY(found);
        QCOMPARE(found->rawPts, pts + 180000);
        QVERIFY(Bytes(*found) == bytes);
        // Reads the start times straight from the title's files with FFmpeg, grouped by stream id.
        const auto probed
            = ProbeSubtitlePts(ConcatInput(s.copy.videoTs, Truth("pal")))[0x20 + stream];
        // Once at the new time and not at all at the old one: the unit was moved, not copied.
        QVERIFY(std::count(probed.begin(), probed.end(), uint64_t(pts + 180000)) == 1);
        QVERIFY(std::count(probed.begin(), probed.end(), uint64_t(pts)) == 0);
        const TitleCheck check = CheckTitleStructure(s.copy.videoTs);
        QVERIFY2(check.ok(), check.Summary().c_str());
    }

    void retimeSelectedSubpicsRunsTheJobOnTheSelection()
    {
        Session s("pal", "retime-selected", true);
        ui::MainWindow &w = *s.w;
        // Item 2 is the stream with the number 1; the fresh scan below is filtered by that number.
        Choose(s.Child<QComboBox>("streamCombo"), 2); // the French stream
        // A copy of the list, so the units can be compared in the same order even if the window
        // builds its selection anew.
        const std::vector<SpuRecord *> units = w.store().selected;
        QVERIFY(units.size() > 3);
        std::vector<uint32_t> before;
        for (const SpuRecord *r : units)
            before.push_back(r->rawPts);
        QString title;
        s.prompts.dialogScript = [&](QDialog *d) {
            title = d->windowTitle();
            QVERIFY(!FindOrFail<QComboBox>(d, "moveMode")->isEnabled());
            Keys(FindOrFail<QSlider>(d, "moveSlider"), Qt::Key_Right, 5); // tenths: 0.5 s
            QCOMPARE(FindOrFail<QLineEdit>(d, "moveSeconds")->text(), QString("0.500"));
            Click(FindOrFail<QPushButton>(d, "okButton"));
        };
        Click(s.Child<QPushButton>("retimeSelectedButton"));
        QCOMPARE(title, QString("Change timing for all selected subpics"));
        QVERIFY(WaitForJob(w));
        QVERIFY2(s.prompts.alerts.isEmpty(), qPrintable(s.prompts.alerts.join('\n')));
        // 0.5 s would be 45000 ticks, or 12.5 PAL frames of 3600 ticks. The shift is cut to 12
        // whole frames, 43200 ticks, or 0.48 s.
        const uint32_t shift = w.store().SecondsToPts(0.5);
        QCOMPARE(shift, 43200u); // whole frames
        for (size_t i = 0; i < units.size(); ++i)
            QCOMPARE(units[i]->rawPts, before[i] + shift);
        s.Reread();
        std::vector<uint32_t> found;
        for (const SpuRecord *r : s.now->MasterSnapshot())
            if (r->streamNumber == 1)
                found.push_back(r->rawPts);
        // Counted first, so a lost or doubled unit is reported as such and the loop below stays
        // within both lists.
        QCOMPARE(found.size(), before.size());
        for (size_t i = 0; i < found.size(); ++i)
            QCOMPARE(found[i], before[i] + 43200);
        const TitleCheck check = CheckTitleStructure(s.copy.videoTs);
        QVERIFY2(check.ok(), check.Summary().c_str());
    }

    void theClutDialogPicksAtOnceAndCancelPutsEverythingBack()
    {
        Session s("sample", "clut-dialog");
        ui::MainWindow &w = *s.w;
        s.Show(2);
        SpuRecord *u = w.CurrentRecord();
        // Points to the store's own entry, so the changes made by the dialog are seen through it;
        // the CLUT is copied below to compare with later.
        VcidInfo *info = w.store().FindVcidInfo(u->vobId, u->cellId);
        QVERIFY(info && info->clut);
        const Clut clut = *info->clut;
        const int index = u->colours[1];
        // If the pixel type already used entry 9, picking it would show no change.
        QVERIFY(index != 9);
        // The answer the scripted colour chooser gives when a Shift-click asks for a new colour.
        s.prompts.colour = QColor(200, 10, 30);
        int atOnce = -1;
        QString title, text;
        s.prompts.dialogScript = [&](QDialog *d) {
            auto *pick = static_cast<ui::ColorPickDialog *>(d);
            title = pick->windowTitle();
            text = pick->InfoText();
            QTest::mouseClick(pick, Qt::LeftButton, {}, pick->TileRect(9).center());
            // Read while the dialog is still open, as the pick has to reach the unit before OK;
            // after Cancel the value is gone again.
            atOnce = u->colours[1];
            QTest::mouseClick(pick, Qt::LeftButton, Qt::ShiftModifier, pick->TileRect(4).center());
            QVERIFY(pick->grab().save(ArtifactPath("color-pick-dialog.png")));
            Click(FindOrFail<QPushButton>(pick, "cancelButton"));
        };
        Click(s.Child<ui::ColourTile>("tile1"));
        QCOMPARE(title, QString("Pick color for pixel p"));
        QCOMPARE(text,
                 QString("CLUT in use is defined in\nPGC %1\nShift-Click to modify CLUT")
                     .arg(info->pgc));
        QCOMPARE(atOnce, 9);
        // Cancel: the index of the opening, the CLUT as it was, nothing to save.
        QCOMPARE(int(u->colours[1]), index);
        QVERIFY(*info->clut == clut);
        QVERIFY(!u->modified);
        // Covers the CLUT as well as the units: a change that was taken back must not leave
        // something to save.
        QVERIFY(!w.store().HasModifications());

        // Shift-click and OK: the entry changed, the type shows it, the CLUT is saved.
        s.prompts.dialogScript = [&](QDialog *d) {
            auto *pick = static_cast<ui::ColorPickDialog *>(d);
            QTest::mouseClick(pick, Qt::LeftButton, Qt::ShiftModifier, pick->TileRect(4).center());
            Click(FindOrFail<QPushButton>(pick, "okButton"));
        };
        Click(s.Child<ui::ColourTile>("tile1"));
        QCOMPARE(int(u->colours[1]), 4);
        QVERIFY(info->clut->rgb[4] == (std::array<uint8_t, 3>{200, 10, 30}));
        QVERIFY(info->clutModified);
        QCOMPARE(w.workspace().lastModification().colours[1], uint8_t(4));
        s.Save();
        QVERIFY(s.prompts.alerts.isEmpty());
        IfoInfo ifo;
        QCOMPARE(ifo.OpenIfo((s.copy.videoTs / "VTS_01_0.IFO").string()), 0);
        Clut read;
        // Reads the CLUT back from the saved IFO by the domain and PGC it belongs to,
        // independently of the window's store.
        ifo.ReadClut(read, info->domain, info->pgc, true);
        const std::array<int, 3> want{200, 10, 30};
        // The IFO holds its palette as luma and colour difference values, so a colour going
        // through both conversions comes back slightly rounded; 3 per component is accepted.
        for (int c = 0; c < 3; ++c)
            QVERIFY(std::abs(int(read.rgb[4][size_t(c)]) - want[size_t(c)]) <= 3);
    }

    void saveAsSrtWritesTheTextOfTheSelection()
    {
        Session s("sample", "srt");
        ui::MainWindow &w = *s.w;
        auto units = w.store().MasterSnapshot();
        std::snprintf(units[1]->ocrText[0].data(), kOcrLineSize, "Hello there");
        std::snprintf(units[3]->ocrText[0].data(), kOcrLineSize, "Two");
        std::snprintf(units[3]->ocrText[1].data(), kOcrLineSize, "lines");
        // The texts were written into the records directly, so the window has to be told to take
        // them into account before the button is checked.
        w.RebuildSelection(true);
        auto *button = s.Child<QPushButton>("saveSrtButton");
        QVERIFY(button->isEnabled());
        QCOMPARE(button->toolTip(), QString("Save subpics as .srt file"));
        const ScratchDir dir("srt-out");
        s.prompts.saveFile = QString::fromStdString((dir.dir / "out.srt").string());
        Click(button);
        QCOMPARE(s.prompts.titles.last(), QString("Save OCR output as .srt file"));
        const auto written = ReadFileBytes(dir.dir / "out.srt");
        // Units without text are left out but keep their numbers, counted from 1: units 1 and 3
        // become entries 2 and 4. Lines end in CR LF, and a blank line closes each entry.
        const std::string expected = "2\r\n"
                                     + FormatTimeCode(units[1]->contPts, DelayMs(*units[1], -1))
                                     + "\r\nHello there\r\n\r\n4\r\n"
                                     + FormatTimeCode(units[3]->contPts, DelayMs(*units[3], -1))
                                     + "\r\nTwo\r\nlines\r\n\r\n";
        QCOMPARE(std::string(written.begin(), written.end()), expected);
        QCOMPARE(w.prefs().lastSRTDir, dir.dir.string() + "/");

        // A file that cannot be created: said so, the folder kept.
        s.prompts.saveFile = QString::fromStdString((dir.dir / "missing" / "out.srt").string());
        Click(button);
        QCOMPARE(s.prompts.alerts, QStringList{"Couldn't open file for writing!"});
        QCOMPARE(w.prefs().lastSRTDir, dir.dir.string() + "/");
    }

    void revertToSavedRecognisesTheTextAgain()
    {
        Session s("sample", "reload");
        ui::MainWindow &w = *s.w;
        s.Show(0);
        SpuRecord *u = w.CurrentRecord();
        w.OcrCurrentCommand();
        // A copy of the text, as the record's own buffer is overwritten next.
        const std::string recognised = u->ocrText[0].data();
        QVERIFY(!recognised.empty());
        // An erasure, say, left other text; the unit is moved.
        std::snprintf(u->ocrText[0].data(), kOcrLineSize, "stale");
        // Moving the unit marks it as modified, so the revert has a change to take back and the
        // text is recognised as part of the reload.
        Keys(s.Child<QSlider>("verticalSlider"), Qt::Key_PageUp, 1);
        QVERIFY(u->modified);
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!u->modified);
        QCOMPARE(std::string(u->ocrText[0].data()), recognised);
        // Compares the first line alone, as the panel may hold more than the first recognised
        // line.
        QCOMPARE(s.Child<QTextEdit>("ocrPanel")->toPlainText().section('\n', 0, 0),
                 QString::fromLatin1(recognised.c_str()).section('\n', 0, 0));
        QVERIFY(w.workspace().lastModification().IsEmpty());
    }

    void theSaveQuestionDefaultsToOk()
    {
        // The platform's own box: Enter presses its default button.
        ui::Prompts real;
        // Has to be armed before the call below, which does not return while the box is open. The
        // timer fires inside the box's own event loop and finds it as the active modal widget.
        QTimer::singleShot(0, [] {
            QWidget *box = QApplication::activeModalWidget();
            QVERIFY(box);
            QTest::keyClick(box, Qt::Key_Return);
        });
        QVERIFY(real.OkCancel(nullptr,
                              "This will save all your changes to file. No undo...\nProceed?"));
    }

    void aFileThatIsNotThereIsSaidSo()
    {
        const ScratchDir dir("missing");
        const std::string vob = (dir.dir / "VIDEO_TS.VOB").string();
        const std::string sup = (dir.dir / "none.sup").string();
        ScriptedPrompts prompts;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.OpenVobFiles({QString::fromStdString(vob)});
        w.OpenFullDomain(QString::fromStdString(vob));
        w.OpenSup(QString::fromStdString(sup));
        // %1 is filled in with the path for each of the three ways to open a file, each of which
        // must give its own message.
        const QString none = QString::fromStdString("Error opening %1: no such file");
        QCOMPARE(prompts.alerts,
                 (QStringList{none.arg(QString::fromStdString(vob)),
                              none.arg(QString::fromStdString(vob)),
                              none.arg(QString::fromStdString(sup))}));
        // The attempts end before a job is started, and no file is left in the store or in the
        // title bar.
        QVERIFY(!w.JobRunning());
        QCOMPARE(w.store().files.count(), 0);
        QCOMPARE(w.windowTitle(), QString("Quillmarch -- Version 1.501 - by Tormo"));
    }

    void helpWithoutAnOpenerSaysWhereTheManualIs()
    {
        ScriptedPrompts prompts;
        // Makes the scripted opener report a failure, so the window has to fall back to telling
        // where the file is.
        prompts.openUrlWorks = false;
        ui::MainWindow w;
        w.SetPrompts(&prompts);
        w.OpenVobFiles({QString::fromStdString(DiscFile("sample", "VTS_01_1.VOB"))});
        QVERIFY(WaitForJob(w));
        QTest::keyClick(&w, Qt::Key_F1);
        const QString manual = qEnvironmentVariable("QUILLMARCH_TEMP_DIR") + "/Temp1.html";
        QCOMPARE(prompts.alerts, QStringList{"Can't open help!!\nIt was written to " + manual});
        // The message alone is not enough: the manual must really have been written to the place
        // it names, and the log must name the same place.
        QVERIFY(QFile::exists(manual));
        QFile log(QString::fromStdString(LogFilePath().string()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains("The help file is " + manual));
    }

    void menuShortcutsAreWrittenInOneStyle()
    {
        ui::MainWindow w;
        int withShortcut = 0;
        // Goes through the items directly in the menus of the menu bar; separators have neither
        // text nor shortcut.
        for (QAction *menu : w.menuBar()->actions())
            for (QAction *a : menu->menu()->actions()) {
                if (a->isSeparator())
                    continue;
                const QString text = a->text();
                // The hearing-impaired item keeps its own caption.
                if (!text.startsWith("Hide hearing impaired text in current"))
                    QVERIFY2(!text.contains("Ctrl+"), qPrintable(text));
                // Qt shows the part of a menu text after a tab in the shortcut column, so a
                // shortcut written there has to begin with a tab and a parenthesis.
                if (!a->shortcut().isEmpty()) {
                    ++withShortcut;
                    QVERIFY2(text.contains("\t("), qPrintable(text));
                }
            }
        // Keeps the test from passing on menus that have lost their shortcuts.
        QVERIFY(withShortcut >= 8);
    }

    void everyControlHasATooltip()
    {
        ui::MainWindow w;
        // No disc is opened, so the tooltips have to be there from the start and not be set when a
        // unit is shown. The name is passed as the message, so a failure tells which control lacks
        // one.
        for (const char *name :
             {"frameSlider",        "streamPrev",           "streamNext",       "vcidPrev",
              "vcidNext",           "displayModeCombo",     "zoomCombo",        "countField",
              "verticalSlider",     "verticalField",        "horizontalSlider", "cropButton",
              "borderSlider",       "borderPreset",         "flushCheck",       "transparencyPixel",
              "transparencySlider", "hideButton",           "dcsqtCombo",       "startCombo",
              "durationSlider",     "infiniteButton",       "addFadeButton",    "delFadeButton",
              "retimeOneButton",    "retimeSelectedButton", "applyAllButton",   "revertOneButton",
              "revertAllButton",    "saveAllButton",        "saveSrtButton"})
            QVERIFY2(!FindOrFail<QWidget>(&w, name)->toolTip().isEmpty(), name);
    }

    void spaceTogglesNoCheckBox()
    {
        Session s("sample", "space");
        ui::MainWindow &w = *s.w;
        for (const char *name : {"modifiedOnly", "flushCheck", "showFrame"}) {
            auto *box = s.Child<QCheckBox>(name);
            // A focused QCheckBox toggles on Space by itself, so the focus is set to put the key
            // where it would take effect.
            box->setFocus();
            const bool was = box->isChecked();
            QTest::keyClick(box, Qt::Key_Space);
            QCOMPARE(box->isChecked(), was);
        }
        // Space on the picture must not step to another unit either.
        const int position = w.Position();
        QTest::keyClick(s.Child<QWidget>("pictureArea"), Qt::Key_Space);
        QCOMPARE(w.Position(), position);
    }

    void cleanupTestCase() {}
};

QM_GUI_TEST_MAIN(EditTest, "gui-edit")
#include "EditTest.moc"
