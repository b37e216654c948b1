/*
 * Builds the one-line recipe by joining the model's command name, the optional input and the
 * current spin box values with spaces, in table order.
 */
#include "Provenance.h"

#include "DialogTable.h"

#include <QSpinBox>
#include <QStringList>

QString modelRecipe(const DialogModel& model, const QDialog& dialog, const QString& input)
{
    QStringList recipe{QStringLiteral("genesor ") + QLatin1String(model.command)};
    if (!input.isEmpty())
        recipe << QStringLiteral("input=") + input;
    // An option whose spin box is missing is left out.
    for (const DialogOption& entry : model.options)
        if (const QSpinBox* spinBox = dialogSpinBox(dialog, entry))
            recipe << QStringLiteral("%1=%2").arg(QLatin1String(entry.option)).arg(spinBox->value());
    return recipe.join(QLatin1Char(' '));
}
