#include "InfoPanel.h"

#include "Object.h"
#include "Scene.h"
#include "UndoCommands.h"

#include <QLabel>
#include <QLocale>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// Numbers with thousands separators, whatever the locale's default says.
QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

QString vector(const Vector3D& v)
{
    const QLocale locale = numberLocale();
    return QStringLiteral("(%1, %2, %3)")
        .arg(locale.toString(double(v.x), 'g', 6), locale.toString(double(v.y), 'g', 6), locale.toString(double(v.z), 'g', 6));
}

QString row(const QString& name, const QString& value)
{
    return QStringLiteral("<tr><td><b>%1</b>&nbsp;</td><td>%2</td></tr>").arg(name.toHtmlEscaped(), value);
}

} // namespace

InfoPanel::InfoPanel(Scene* scene, const SceneHistory* history, QWidget* parent)
    : QWidget(parent), scene(scene), history(history), objectInfo(new QLabel(this)), surfelInfo(new QLabel(this))
{
    for (QLabel* label : {objectInfo, surfelInfo}) {
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    }
    objectInfo->setObjectName(QStringLiteral("objectInfo"));
    surfelInfo->setObjectName(QStringLiteral("surfelInfo"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(objectInfo);
    layout->addWidget(surfelInfo);
    layout->addStretch();
    connect(scene, &Scene::activeObjectChanged, this, &InfoPanel::refresh);
    connect(scene, &Scene::surfelsChanged, this, &InfoPanel::refresh);
    connect(scene, &Scene::objectRemoved, this, [this](Object* object) {
        if (pick.object == object)
            showPick({});
    });
    refresh();
    showPick({});
}

QString InfoPanel::text() const
{
    return QTextDocumentFragment::fromHtml(objectInfo->text() + QStringLiteral("<br>") + surfelInfo->text()).toPlainText();
}

void InfoPanel::refresh()
{
    const Object* object = scene->getActiveObject();
    if (!object) {
        objectInfo->setText(tr("<i>No object selected.</i>"));
        return;
    }
    const QLocale locale = numberLocale();
    const SurfelCollection* surfels = object->getSurfelCollection();
    const int count = surfels->getNofSurfels();
    QString html = QStringLiteral("<b>%1</b><table>").arg(object->getName().toHtmlEscaped());
    html += row(tr("Surfels"), locale.toString(count));
    if (count > 0) {
        const float inf = std::numeric_limits<float>::infinity();
        Vector3D low(inf, inf, inf), high(-inf, -inf, -inf);
        for (int i = 0; i < count; ++i)
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], surfels->at(i).position[axis]);
                high[axis] = std::max(high[axis], surfels->at(i).position[axis]);
            }
        html += row(tr("Lowest"), vector(low));
        html += row(tr("Highest"), vector(high));
        html += row(tr("Size"), vector(high - low));
    }
    const double bytes = double(surfels->capacity()) * double(sizeof(SurfelRecord));
    html += row(tr("Memory"), tr("%1 (%2 bytes a surfel)").arg(locale.formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat)).arg(sizeof(SurfelRecord)));
    const ObjectNotes notes = history->notes(object);
    QStringList made;
    for (const QString& line : notes.provenance)
        made << line.toHtmlEscaped();
    html += row(tr("Made by"), made.isEmpty() ? tr("<i>not known</i>") : made.join(QStringLiteral("<br>")));
    html += row(tr("Saved"), notes.isSaved() ? tr("yes") : tr("no"));
    html += QStringLiteral("</table>");
    objectInfo->setText(html);
}

void InfoPanel::showPick(const SurfelPick& picked)
{
    pick = picked;
    if (!pick.object || pick.index < 0 || pick.index >= pick.object->getSurfelCollection()->getNofSurfels()) {
        surfelInfo->setText(tr("<i>Ctrl-click a surfel in the view to see it here.</i>"));
        return;
    }
    const SurfelRecord& surfel = pick.object->getSurfelCollection()->at(pick.index);
    QString html = tr("<b>Surfel %1 of %2</b>").arg(numberLocale().toString(pick.index), pick.object->getName().toHtmlEscaped());
    html += QStringLiteral("<table>");
    html += row(tr("Position"), vector(surfel.position));
    html += row(tr("Normal"), vector(surfel.normal));
    html += row(tr("First axis"), vector(surfel.axisOne));
    html += row(tr("Second axis"), vector(surfel.axisTwo));
    html += QStringLiteral("</table>");
    surfelInfo->setText(html);
}
