#pragma once

#include "DialogTable.h"

#include <QHash>
#include <QList>
#include <QObject>

class QDialog;
class QPushButton;

// Mends the Genesor plug-in's dialog from the host side; the plug-in's code
// stays as it is. The window finds the dialog after execute, as the command
// line does, and through the program's table:
// - Enter in a spin box presses that spin box's own group's Create (rather
//   than the dialog's default button, the Edge group's);
// - one font size for the whole dialog, the largest at which every label and
//   every spin box's largest value fits its fixed box;
// - each spin box's tooltip gives its label and range;
// - the dialog's position is remembered (QSettings), when asked for.
// The form's names, texts, order, ranges and geometry stay as they are.
class DialogMender : public QObject
{
    Q_OBJECT
public:
    explicit DialogMender(QObject* parent = nullptr);
    void setRememberPosition(bool remember) { rememberPosition = remember; }

    // Mends the dialog; a dialog already mended is left as it is.
    void mend(QDialog* dialog);

    // The largest point size, in quarter points and no larger than the
    // dialog's font now, at which every label's text and every spin box's
    // largest value fit their boxes, measured from the font's metrics.
    static qreal fittingPointSize(const QDialog& dialog);
    // Whether every label and every spin box's largest value fits with the font.
    static bool everythingFits(const QDialog& dialog, const QFont& font);

Q_SIGNALS:
    // A group's Create button went down, before the plug-in's slot runs.
    void createPressed(Model model);
    // The button came up, after the plug-in's slot has run.
    void createReleased(Model model);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool rememberPosition = false;
    QHash<QObject*, QPushButton*> createOf; // a spin box (or its field) and its group's Create
    QList<QDialog*> mended;
};
