/*
 * Builds the comment lines that record in a file how its object was made, from the dialog's
 * present values or from an earlier file's comments.
 */
#include "Provenance.h"

#include "DialogTable.h"

#include <QFileInfo>
#include <QSpinBox>
#include <QStringList>

QString modelRecipe(const DialogModel& model, const QDialog& dialog, const QString& input)
{
    QStringList recipe{QStringLiteral("genesor ") + QLatin1String(model.command)};
    if (!input.isEmpty())
        recipe << QStringLiteral("input=") + input;
    for (const DialogOption& entry : model.options)
        if (const QSpinBox* spinBox = dialogSpinBox(dialog, entry))
            recipe << QStringLiteral("%1=%2").arg(QLatin1String(entry.option)).arg(spinBox->value());
    return recipe.join(QLatin1Char(' '));
}

QString sourceLine(const QString& path)
{
    return QStringLiteral("source ") + QFileInfo(path).absoluteFilePath();
}

QStringList fileProvenance(const QString& path, const QStringList& comments)
{
    // "object Plane" followed by "genesor plane x-points=50" keeps the second line alone; an
    // object line with nothing after it falls back to the source line.
    if (comments.size() > 1 && comments.first().startsWith(QLatin1String("object ")))
        return comments.mid(1);
    return {sourceLine(path)};
}
