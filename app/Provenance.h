#pragma once

#include <QString>

class QDialog;
struct DialogModel;

// The header comment that records how a model was made, as the command that
// makes it again: "genesor plane x-points=50 y-points=50", or for a copy
// "genesor copy input=FILE.ply". The values are those the dialog's spin boxes
// hold now; input is left out when empty. Shared by genesor create and the
// window, so that a file records the same line whichever made it.
QString modelRecipe(const DialogModel& model, const QDialog& dialog, const QString& input = {});
