#pragma once

#include <QString>
#include <QStringList>

class QDialog;
struct DialogModel;

// The header comment that records how a model was made, as the command that
// makes it again: "genesor plane x-points=50 y-points=50", or for a copy
// "genesor copy input=FILE.ply". The values are those the dialog's spin boxes
// hold now; input is left out when empty. Shared by genesor create and the
// window, so that a file records the same line whichever made it.
QString modelRecipe(const DialogModel& model, const QDialog& dialog, const QString& input = {});

// The provenance line of an object read from a file that says nothing of how
// it was made: "source /absolute/path.ply".
QString sourceLine(const QString& path);

// How the object of the file at path was made, from its header comments. A
// file genesor wrote names its object first ("object NAME") and says how it
// was made in the comments after it: those are kept, so that saving it again
// records the same. Of any other file its source line is kept.
QStringList fileProvenance(const QString& path, const QStringList& comments);
