// The preferences dialog.
#include "PreferencesDialog.h"

#include "PictureWidgets.h"
#include "Prompts.h"
#include "app/WorkspaceSettings.h"
#include "ocr/OcrEngine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace qm::ui {

namespace {

// Edits a Preferences object that the caller owns, through controls built once in the constructor.
// OpenDialog copies the settings into the controls, remembers the background colour and shows the
// dialog; OK sends the control values back through ReadBack, which then calls onApplied. The
// background colour takes another path: PickBackground writes it to the settings at once so that
// the window can show it, and reject puts the remembered colour back. A new setting therefore
// needs a control in the constructor, a line in LoadControls and one in ReadBack.
QCheckBox *Check(QWidget *parent, const char *name, const QString &caption, const QString &tip)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setToolTip(tip);
    return box;
}

// Makes a line edit whose width is capped, 60 pixels unless told otherwise. A width of 0 leaves it
// free to fill its grid cell, as the tool path and arguments do.
QLineEdit *Field(QWidget *parent, const char *name, const QString &tip, int width = 60)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setToolTip(tip);
    if (width > 0)
        edit->setMaximumWidth(width);
    return edit;
}

// Turns a stored colour into a QColor for the tile and the colour picker; PickBackground goes the
// other way with RgbToColour.
QColor FromColourRef(int colour)
{
    auto rgb = ColourToRgb(colour);
    return QColor(rgb[0], rgb[1], rgb[2]);
}

} // namespace

// Keeps a reference to prefs, which must outlive the dialog. prompts is a function, called each
// time a prompt is needed, so the Prompts object is not looked up here. The controls stay without
// the stored settings until OpenDialog loads them.
PreferencesDialog::PreferencesDialog(Preferences &prefs,
                                     std::function<Prompts &()> prompts,
                                     QWidget *parent)
    : QDialog(parent)
    , prefs_(prefs)
    , prompts_(std::move(prompts))
{
    setObjectName("preferencesDialog");
    setWindowTitle("Preferences");
    auto *top = new QVBoxLayout(this);

    auto *general = new QGroupBox("General settings", this);
    auto *g = new QGridLayout(general);
    askForIfos_ = Check(general,
                        "askForIfos",
                        "Open IFO after loading sup files",
                        "Always open \"Open IFO\" panel after loading .sup files");
    alertCc_ = Check(general,
                     "alertClosedCaptions",
                     "Alert if Closed Captions",
                     "Pop an alert message if Closed Captions are detected in the mpeg video "
                     "stream");
    autoDisplayMode_ = Check(general,
                             "autoDisplayMode",
                             "Adapt display mode to subpic stream",
                             "Automatically adjust 16:9 display mode as a function of subpic "
                             "stream display mode(s)");
    g->addWidget(askForIfos_, 0, 0, 1, 3);
    g->addWidget(alertCc_, 1, 0, 1, 3);
    g->addWidget(autoDisplayMode_, 2, 0, 1, 3);
    retimingRange_ = Field(general, "retimingRange", "Sets the range of the retiming slider");
    g->addWidget(new QLabel("Retiming slider range: +/-", general), 3, 0);
    g->addWidget(retimingRange_, 3, 1);
    g->addWidget(new QLabel("sec.", general), 3, 2);
    cropX_ = Field(general,
                   "cropX",
                   "When cropping the background, how much wider than the text should the "
                   "background be.");
    // The validator refuses letters while typing but lets the field be emptied, so ReadBack still
    // has to check the conversion. The field is its parent and deletes it.
    cropX_->setValidator(new QIntValidator(0, kMaxCropBorderX, cropX_));
    g->addWidget(new QLabel("Crop background border X:", general), 4, 0);
    g->addWidget(cropX_, 4, 1);
    g->addWidget(new QLabel("pixels", general), 4, 2);
    cropY_ = Field(general,
                   "cropY",
                   "When cropping the background, how much taller than the text should the "
                   "background be.");
    cropY_->setValidator(new QIntValidator(0, kMaxCropBorderY, cropY_));
    g->addWidget(new QLabel("Crop background border Y:", general), 5, 0);
    g->addWidget(cropY_, 5, 1);
    g->addWidget(new QLabel("pixels", general), 5, 2);
    playbackRate_ = new QComboBox(general);
    playbackRate_->setObjectName("playbackRate");
    // The position in this list is what gets stored as frameDownSampling, so "1/2 rate" is saved
    // as 2. Reordering the items would change the meaning of saved settings, and adding one needs
    // a wider clamp in LoadControls.
    playbackRate_->addItems({"Automatic", "Full-rate", "1/2 rate", "1/3 rate", "1/4 rate"});
    playbackRate_->setToolTip(
        "Frame per second for video playback. Adjust if audio stutters on a slow machine");
    g->addWidget(new QLabel("Playback rate:", general), 6, 0);
    g->addWidget(playbackRate_, 6, 1, 1, 2);
    background_ = new ColourTile(general);
    background_->setObjectName("backgroundTile");
    background_->setToolTip("Click to select background color when no video is shown");
    // Runs PickBackground on a left click; the tile ignores the other buttons.
    background_->onClick = [this] { PickBackground(); };
    g->addWidget(new QLabel("Default video background color:", general), 7, 0);
    g->addWidget(background_, 7, 1);
    top->addWidget(general);

    auto *bitmap = new QGroupBox("Bitmap Editing", this);
    auto *b = new QGridLayout(bitmap);
    toolPath_ = Field(bitmap,
                      "toolPath",
                      "Path of bitmap editing tool to use when editing the subpic by hand.",
                      0);
    browseTool_ = new QPushButton(".", bitmap);
    browseTool_->setObjectName("browseTool");
    browseTool_->setMaximumWidth(28);
    connect(browseTool_, &QPushButton::clicked, this, [this] { BrowseTool(); });
    b->addWidget(new QLabel("Tool Path:", bitmap), 0, 0);
    b->addWidget(toolPath_, 0, 1);
    b->addWidget(browseTool_, 0, 2);
    toolArgs_
        = Field(bitmap, "toolArgs", "Optional command line argument for bitmap editing tool", 0);
    b->addWidget(new QLabel("Optional arguments:", bitmap), 1, 0);
    b->addWidget(toolArgs_, 1, 1, 1, 2);
    edit24Bit_ = Check(bitmap,
                       "edit24Bit",
                       "Edit bitmap as 24-bit bmp file",
                       "Save bitmap as 24-bit or 4-bit bmp file while editing subpic by hand");
    warnImport_ = Check(bitmap,
                        "warnOnImport",
                        "Flag CLUT problems for bitmap import",
                        "Warn if the bitmap uses only 3 colors, during bitmap export/import "
                        "operations");
    b->addWidget(edit24Bit_, 2, 0, 1, 3);
    b->addWidget(warnImport_, 3, 0, 1, 3);
    top->addWidget(bitmap);

    auto *hi = new QGroupBox("Hearing-impaired text removal", this);
    auto *h = new QVBoxLayout(hi);
    bracketSquare_ = Check(hi,
                           "bracketSquare",
                           "Remove text between square brackets, e.g. [ laughs ]",
                           "Erases text between square brackets");
    bracketParen_ = Check(hi,
                          "bracketParen",
                          "Remove text in parentheses, e.g. ( laughs )",
                          "Erases text between parentheses");
    bracketNotes_ = Check(hi,
                          "bracketNotes",
                          "Remove text between music notes, e.g. # sings #",
                          "Erases text between music notes (#)");
    removeColumns_ = Check(hi,
                           "removeColumns",
                           "Remove single word followed by colon (e.g. \"Man: No way\") ",
                           "Erase single word followed by column, as in \"Man : What is that "
                           "about\"");
    h->addWidget(bracketSquare_);
    h->addWidget(bracketParen_);
    h->addWidget(bracketNotes_);
    h->addWidget(removeColumns_);
    h->addWidget(new QLabel("After modifications:", hi));
    alignBottom_ = Check(hi,
                         "alignBottom",
                         "Re-align bottom of modified subtitles",
                         "When erasing a full line of text, moves lines above down to fill the "
                         "gap");
    recenter_ = Check(hi,
                      "recenter",
                      "Re-center modified subtitles",
                      "After erasing part of a subtitle line, recenters it were it was before");
    h->addWidget(alignBottom_);
    h->addWidget(recenter_);
    top->addWidget(hi);

    auto *ocr = new QGroupBox("Optical Character Recognition", this);
    auto *o = new QGridLayout(ocr);
    italics_ = Check(ocr,
                     "italics",
                     "Detect text in italics (recommended!)",
                     "Detects text in italics and straightens it before OCR");
    o->addWidget(italics_, 0, 0, 1, 2);
    spaceSelect_ = new QComboBox(ocr);
    spaceSelect_->setObjectName("spaceSelect");
    spaceSelect_->addItem("Auto");
    // Adds 2, 4 and so on up to 20 after "Auto". The index is stored, not the number shown:
    // choosing "6" saves 3, and "Auto" saves 0.
    for (int k = 1; k <= 10; ++k)
        spaceSelect_->addItem(QString::number(2 * k));
    spaceSelect_->setToolTip("Select Auto, large values if extra spaces occur in the OCR, or "
                             "small values if words are glued together");
    o->addWidget(new QLabel("Word boundary detection:", ocr), 1, 0);
    o->addWidget(spaceSelect_, 1, 1);
    caseSensitive_ = Check(ocr,
                           "caseSensitive",
                           "Case sensitive searches",
                           "Select case-sensitive searches on OCR output");
    o->addWidget(caseSensitive_, 2, 0, 1, 2);
    ocrEngine_ = new QComboBox(ocr);
    ocrEngine_->setObjectName("ocrEngine");
    for (OcrEngineKind kind : {OcrEngineKind::Gocr, OcrEngineKind::Tesseract}) {
        // The engine's number travels with the item as its data, so LoadControls and ReadBack do
        // not depend on the order of the list.
        ocrEngine_->addItem(OcrEngineTitle(kind), int(kind));
        // An engine that cannot run here is shown, greyed, with the reason.
        std::string why;
        if (!OcrEngineAvailable(kind, &why)) {
            // Single items can be disabled only through the standard item model, which a QComboBox
            // uses by default. With another model the cast gives null and the item stays
            // selectable. count() - 1 is the item just added.
            auto *model = qobject_cast<QStandardItemModel *>(ocrEngine_->model());
            if (QStandardItem *item = model ? model->item(ocrEngine_->count() - 1) : nullptr) {
                item->setEnabled(false);
                item->setToolTip(QString::fromStdString(why));
            }
        }
    }
    ocrEngine_->setToolTip("GOCR is fast; Tesseract reads more fonts right, in the stream's "
                           "language where its data is installed");
    o->addWidget(new QLabel("OCR engine:", ocr), 3, 0);
    o->addWidget(ocrEngine_, 3, 1);
    top->addWidget(ocr);

    top->addWidget(new QLabel("MORE TO COME!", this));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttons");
    // Both slots are the overrides below, so OK goes through the path check and Cancel through the
    // colour restore.
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    top->addWidget(buttons);
}

// Use this rather than open(), which would show old control values and leave reject with an
// outdated colour to restore. The call returns at once, without waiting for the user's answer;
// onApplied tells the owner when settings have been written.
void PreferencesDialog::OpenDialog()
{
    LoadControls();
    // Has to be taken before the user can reach the tile, because PickBackground overwrites the
    // setting directly.
    backgroundAtOpen_ = prefs_.defaultBackgdColor;
    open();
}

// Copies the settings into the controls, replacing what an earlier, cancelled session left in
// them. Flags count as set when they are not 0.
void PreferencesDialog::LoadControls()
{
    askForIfos_->setChecked(prefs_.askForIFOs != 0);
    alertCc_->setChecked(prefs_.alertIfClosedCaptions != 0);
    autoDisplayMode_->setChecked(prefs_.autoDisplayMode != 0);
    // Up to 12 significant digits without trailing zeros, so 10 shows as "10" and 2.5 as "2.5".
    retimingRange_->setText(QString::number(prefs_.retimingSliderRange, 'g', 12));
    cropX_->setText(QString::number(prefs_.cropBackgroundBorderX));
    cropY_->setText(QString::number(prefs_.cropBackgroundBorderY));
    // An index outside the list would leave the box with nothing selected, and ReadBack would then
    // store -1. The limits match the five items; a stored 7 shows as "1/4 rate".
    playbackRate_->setCurrentIndex(std::clamp(prefs_.frameDownSampling, 0, 4));
    background_->SetColour(FromColourRef(prefs_.defaultBackgdColor));
    toolPath_->setText(QString::fromStdString(prefs_.bmpEditPath));
    toolArgs_->setText(QString::fromStdString(prefs_.bmpEditPathArgs));
    edit24Bit_->setChecked(prefs_.editBitmapAs24BitBMP != 0);
    warnImport_->setChecked(prefs_.warnOnBitmapImport != 0);
    bracketSquare_->setChecked(prefs_.ocrBracketSquare != 0);
    bracketParen_->setChecked(prefs_.ocrBracketParen != 0);
    bracketNotes_->setChecked(prefs_.ocrBracketNotes != 0);
    removeColumns_->setChecked(prefs_.ocrRemoveColumns != 0);
    alignBottom_->setChecked(prefs_.ocrAlignBottom != 0);
    recenter_->setChecked(prefs_.ocrRecenter != 0);
    italics_->setChecked(prefs_.ocrItalics != 0);
    // Eleven entries, "Auto" and ten numbers, hence 0 to 10.
    spaceSelect_->setCurrentIndex(std::clamp(prefs_.ocrSpaceSelect, 0, 10));
    caseSensitive_->setChecked(prefs_.ocrCaseSensitive != 0);
    // Looks the engine up by its number. An engine greyed out in the list can still be selected
    // this way, so a stored choice that cannot run here stays visible and is kept on OK.
    ocrEngine_->setCurrentIndex(
        ocrEngine_->findData(int(OcrEngineFromPreference(prefs_.ocrEngine))));
}

// Writes the controls to the settings and then calls onApplied. A number that does not parse is
// dropped without a message and the old setting stays. The background colour is absent because
// PickBackground has already stored it.
void PreferencesDialog::ReadBack()
{
    prefs_.askForIFOs = askForIfos_->isChecked();
    prefs_.alertIfClosedCaptions = alertCc_->isChecked();
    prefs_.autoDisplayMode = autoDisplayMode_->isChecked();
    bool ok = false;
    double range = retimingRange_->text().trimmed().toDouble(&ok);
    // Empty text fails the conversion, "-5" converts but fails the second test, and "nan" fails it
    // too because it compares false with 0.
    if (ok && range >= 0)
        prefs_.retimingSliderRange = range;
    int v = cropX_->text().toInt(&ok);
    // toInt returns 0 on failure, so without this test an emptied field would set the border to 0.
    if (ok)
        prefs_.cropBackgroundBorderX = v;
    v = cropY_->text().toInt(&ok);
    if (ok)
        prefs_.cropBackgroundBorderY = v;
    prefs_.frameDownSampling = playbackRate_->currentIndex();
    prefs_.bmpEditPath = toolPath_->text().toStdString();
    prefs_.bmpEditPathArgs = toolArgs_->text().toStdString();
    prefs_.editBitmapAs24BitBMP = edit24Bit_->isChecked();
    prefs_.warnOnBitmapImport = warnImport_->isChecked();
    prefs_.ocrBracketSquare = bracketSquare_->isChecked();
    prefs_.ocrBracketParen = bracketParen_->isChecked();
    prefs_.ocrBracketNotes = bracketNotes_->isChecked();
    prefs_.ocrRemoveColumns = removeColumns_->isChecked();
    prefs_.ocrAlignBottom = alignBottom_->isChecked();
    prefs_.ocrRecenter = recenter_->isChecked();
    prefs_.ocrItalics = italics_->isChecked();
    prefs_.ocrSpaceSelect = spaceSelect_->currentIndex();
    prefs_.ocrCaseSensitive = caseSensitive_->isChecked();
    // Reads the engine's number from the item data, as put there in the constructor, not the
    // position in the list.
    prefs_.ocrEngine = ocrEngine_->currentData().toInt();
    // Comes last so that the callback sees the complete new settings.
    if (onApplied)
        onApplied();
}

// Stores the settings, then closes only if the tool path is empty or exists. When it does not
// exist, the settings have been written and onApplied has run by the time the alert shows; the
// next OK does both again.
void PreferencesDialog::accept()
{
    ReadBack();
    const QString path = toolPath_->text();
    if (!path.isEmpty() && !QFileInfo::exists(path)) {
        prompts_().Alert(this,
                         "The path you've indicated for the bitmap edit tool does not exist.\n"
                         "Leave it empty or set it to an existing app");
        // Skipping QDialog::accept keeps the dialog open, so the path can be corrected.
        return;
    }
    QDialog::accept();
}

// Escape and the window's close button also end up here, so the colour is restored for them as for
// Cancel.
void PreferencesDialog::reject()
{
    if (prefs_.defaultBackgdColor != backgroundAtOpen_) {
        // The old colour goes back before the callback, which can then redraw from prefs_. If the
        // colour is the same as at opening, the callback is not called.
        prefs_.defaultBackgdColor = backgroundAtOpen_;
        if (onBackgroundChanged)
            onBackgroundChanged();
    }
    QDialog::reject();
}

// Applies the chosen colour at once, ahead of OK, so the owner can show it behind the dialog.
// Several picks in one session still go back to the colour from opening on Cancel, since
// backgroundAtOpen_ is not touched here.
void PreferencesDialog::PickBackground()
{
    QColor c = prompts_().PickColour(this,
                                     FromColourRef(prefs_.defaultBackgdColor),
                                     "Default video background color");
    // An invalid colour means no choice was made, so setting, tile and window stay as they were.
    if (!c.isValid())
        return;
    // QColor gives each part as an int from 0 to 255, so the casts lose nothing.
    prefs_.defaultBackgdColor
        = RgbToColour(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    background_->SetColour(c);
    if (onBackgroundChanged)
        onBackgroundChanged();
}

// Changes just the text field; the setting follows when OK runs ReadBack. The prompt receives the
// current text as its starting point, and an empty answer leaves the field alone.
void PreferencesDialog::BrowseTool()
{
    // Any executable file will do as the tool.
    QString start = toolPath_->text();
    QString path
        = prompts_().OpenFileName(this, "Select bitmap (.BMP) editing tool", start, "Programs (*)");
    if (!path.isEmpty())
        toolPath_->setText(path);
}

} // namespace qm::ui
