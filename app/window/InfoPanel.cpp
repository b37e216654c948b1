/*
 * Shows the active object and the last picked surfel as two blocks of text. refresh and showPick
 * each fill a Section, from which show makes a label's HTML and text makes plain lines, so both
 * forms agree. The scene's signals drive the updates and also clear the cached bounds and the pick
 * before they can go stale.
 */
#include "InfoPanel.h"

#include "Object.h"
#include "ParallelRuns.h"
#include "Scene.h"
#include "UndoCommands.h"

#include <QLabel>
#include <QLocale>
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

// Gives six significant digits, so 0.123456789 reads 0.123457; very large or small values switch
// to exponent form.
QString vector(const Vector3D& v)
{
    const QLocale locale = numberLocale();
    return QStringLiteral("(%1, %2, %3)")
        .arg(locale.toString(double(v.x), 'g', 6), locale.toString(double(v.y), 'g', 6), locale.toString(double(v.z), 'g', 6));
}

// A value for the panel's rich text. Qt breaks lines after hyphens, so a
// recipe would read "bumps-" / "scale=3": its hyphens become non-breaking
// ones (U+2011), and lines break only between words.
QString unbrokenWords(const QString& value)
{
    // Escaping comes first: done after the replacements, it would turn the inserted <br> into
    // visible text.
    return value.toHtmlEscaped().replace(QLatin1Char('-'), QChar(0x2011)).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

} // namespace

QString groupedNumber(qint64 n)
{
    return numberLocale().toString(n);
}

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
    // The bounds go before the refresh, which would otherwise reuse them: surfels that moved
    // without changing in number look the same to its check.
    connect(scene, &Scene::surfelsChanged, this, [this] {
        bounds = {};
        refresh();
    });
    // Both caches hold plain pointers. A later object could get the same address and count and so
    // inherit these bounds, and showPick would read a pick whose object is gone.
    connect(scene, &Scene::objectRemoved, this, [this](Object* object) {
        if (bounds.object == object)
            bounds = {};
        if (pick.object == object)
            showPick({});
    });
    // With no active object refresh returns before it reaches the pick, so the second label needs
    // its own call.
    refresh();
    showPick({});
}

QString InfoPanel::text() const
{
    QStringList lines;
    for (const Section* section : {&objectSection, &surfelSection}) {
        lines << section->title;
        for (const auto& [name, value] : section->rows)
            lines << name + QLatin1Char(' ') + value;
    }
    return lines.join(QLatin1Char('\n'));
}

void InfoPanel::show(QLabel* label, const Section& section)
{
    QString html = QStringLiteral("<b>%1</b>").arg(section.title.toHtmlEscaped());
    if (!section.rows.empty()) {
        html += QStringLiteral("<table>");
        // Both strings go into one arg call, so a "%2" inside a name is not taken for a
        // placeholder.
        for (const auto& [name, value] : section.rows)
            html += QStringLiteral("<tr><td><b>%1</b>&nbsp;</td><td>%2</td></tr>")
                        .arg(name.toHtmlEscaped(), unbrokenWords(value));
        html += QStringLiteral("</table>");
    }
    label->setText(html);
}

void InfoPanel::refresh()
{
    const Object* object = scene->getActiveObject();
    objectSection = {};
    if (!object) {
        objectSection.title = tr("No object selected.");
        show(objectInfo, objectSection);
        return;
    }
    const QLocale locale = numberLocale();
    const SurfelCollection* surfels = object->getSurfelCollection();
    const int count = surfels->getNofSurfels();
    objectSection.title = object->getName();
    auto& rows = objectSection.rows;
    rows.emplace_back(tr("Surfels"), locale.toString(count));
    if (count > 0) {
        if (bounds.object != object || bounds.count != count) {
            // Each box starts inside out, so the first surfel sets both corners. A NaN coordinate
            // fails the comparisons in min and max and leaves the box as it was.
            const float inf = std::numeric_limits<float>::infinity();
            const SurfelRecord* records = surfels->data();
            // One box per run: each run writes only its own entry, so the runs share no box and
            // need no lock.
            std::vector<std::pair<Vector3D, Vector3D>> runs(runCount(std::size_t(count)));
            forEachRun(std::size_t(count), [&](std::size_t run, std::size_t begin, std::size_t end) {
                Vector3D low(inf, inf, inf), high(-inf, -inf, -inf);
                for (std::size_t i = begin; i < end; ++i)
                    for (int axis = 0; axis < 3; ++axis) {
                        low[axis] = std::min(low[axis], records[i].position[axis]);
                        high[axis] = std::max(high[axis], records[i].position[axis]);
                    }
                runs[run] = {low, high};
            });
            bounds = {object, count, runs[0].first, runs[0].second};
            // Joins the runs' boxes: x from 0 to 2 and x from -1 to 1 give -1 to 2. Run 0 is
            // merged with itself, which changes nothing.
            for (const auto& [low, high] : runs)
                for (int axis = 0; axis < 3; ++axis) {
                    bounds.low[axis] = std::min(bounds.low[axis], low[axis]);
                    bounds.high[axis] = std::max(bounds.high[axis], high[axis]);
                }
        }
        rows.emplace_back(tr("Lowest"), vector(bounds.low));
        rows.emplace_back(tr("Highest"), vector(bounds.high));
        rows.emplace_back(tr("Size"), vector(bounds.high - bounds.low));
    }
    // Counts the capacity rather than the surfels in use, so room reserved but not filled is
    // included. SI units are powers of 1000: 2,000,000 bytes are 2 MB.
    const auto bytes = qint64(surfels->capacity() * sizeof(SurfelRecord));
    rows.emplace_back(tr("Memory"), tr("%1 (%2 bytes a surfel)")
                                        .arg(locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat))
                                        .arg(sizeof(SurfelRecord)));
    const ObjectNotes notes = history->notes(object);
    rows.emplace_back(tr("Made by"), notes.provenance.isEmpty() ? tr("not known") : notes.provenance.join(QLatin1Char('\n')));
    rows.emplace_back(tr("Saved"), notes.isSaved() ? tr("yes") : tr("no"));
    show(objectInfo, objectSection);
    showPick(pick); // its surfel may have changed too
}

void InfoPanel::showPick(const SurfelPick& picked)
{
    pick = picked;
    surfelSection = {};
    // The object may have fewer surfels now than when the pick was made. The pick itself is kept,
    // so a later refresh shows it again once its index is valid.
    if (!pick.object || pick.index < 0 || pick.index >= pick.object->getSurfelCollection()->getNofSurfels()) {
        surfelSection.title = tr("Ctrl-click a surfel in the view to see it here.");
        show(surfelInfo, surfelSection);
        return;
    }
    const SurfelRecord& surfel = pick.object->getSurfelCollection()->at(pick.index);
    // The index is shown as stored, counting from 0, so the last of 100 surfels is 99.
    surfelSection.title = tr("Surfel %1 of %2").arg(numberLocale().toString(pick.index), pick.object->getName());
    surfelSection.rows = {{tr("Position"), vector(surfel.position)},
                          {tr("Normal"), vector(surfel.normal)},
                          {tr("First axis"), vector(surfel.axisOne)},
                          {tr("Second axis"), vector(surfel.axisTwo)}};
    show(surfelInfo, surfelSection);
}
