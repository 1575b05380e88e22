// "Preferences": the settings a user is meant to change. The controls are loaded from
// the settings when the dialog opens and read back on OK; only the background colour
// takes effect at once (and goes back on Cancel).
#pragma once

#include "app/Preferences.h"

#include <functional>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qm::ui {

class ColourTile;
class Prompts;

class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    // prompts gives the dialogs in use at the time of asking.
    PreferencesDialog(Preferences &prefs,
                      std::function<Prompts &()> prompts,
                      QWidget *parent = nullptr);

    // Loads the controls from the settings and shows the dialog (window-modal).
    void OpenDialog();

    // After the values were read back (OK, even when the dialog stays open).
    std::function<void()> onApplied;
    // The background colour changed (picked, or restored by Cancel).
    std::function<void()> onBackgroundChanged;

public slots:
    void accept() override;
    void reject() override;

private:
    void LoadControls();
    void ReadBack();
    void PickBackground();
    void BrowseTool();

    Preferences &prefs_;
    std::function<Prompts &()> prompts_;
    int backgroundAtOpen_ = 0;

    QCheckBox *askForIfos_, *alertCc_, *autoDisplayMode_;
    QLineEdit *retimingRange_, *cropX_, *cropY_;
    QComboBox *playbackRate_;
    ColourTile *background_;
    QLineEdit *toolPath_, *toolArgs_;
    QPushButton *browseTool_;
    QCheckBox *edit24Bit_, *warnImport_;
    QCheckBox *bracketSquare_, *bracketParen_, *bracketNotes_, *removeColumns_;
    QCheckBox *alignBottom_, *recenter_;
    QCheckBox *italics_, *caseSensitive_;
    QComboBox *spaceSelect_, *ocrEngine_;
};

} // namespace qm::ui
