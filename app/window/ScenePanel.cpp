/*
 * Keeps a list of rows in step with a scene: the scene's signals add, remove, relabel and select
 * rows, and the user's actions go out as a new active object or as requests to delete, show or
 * hide. A row carries its object's address, so either can be found from the other. Changes that
 * come from the scene are made with the list's signals blocked, otherwise they would return as if
 * the user had made them. After a row is moved or removed, the selection is taken from the scene
 * again.
 */
#include "ScenePanel.h"

#include "InfoPanel.h"
#include "Object.h"
#include "Scene.h"

#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

ScenePanel::ScenePanel(Scene* scene, QWidget* parent)
    : QWidget(parent), scene(scene), objects(new QListWidget(this)),
      deleteButton(new QPushButton(tr("Delete"), this))
{
    objects->setObjectName(QStringLiteral("sceneObjects"));
    objects->setSelectionMode(QAbstractItemView::SingleSelection);
    deleteButton->setObjectName(QStringLiteral("deleteObject"));
    deleteButton->setToolTip(tr("Delete the selected object from the scene (Del)"));
    deleteButton->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(objects);
    layout->addWidget(deleteButton);

    // Del in the list only, never in a field that edits a value.
    auto* deleteAction = new QAction(tr("Delete object"), objects);
    deleteAction->setShortcut(QKeySequence::Delete);
    deleteAction->setShortcutContext(Qt::WidgetShortcut);
    objects->addAction(deleteAction);
    connect(deleteAction, &QAction::triggered, this, &ScenePanel::deleteSelected);
    connect(deleteButton, &QPushButton::clicked, this, &ScenePanel::deleteSelected);

    // Lists what the scene already holds; objectAdded, connected below, tells only of later
    // objects.
    for (int i = 0; i < scene->getNofObjects(); ++i)
        addObject(scene->getObject(i));
    showActive(scene->getActiveObject());

    connect(scene, &Scene::objectAdded, this, &ScenePanel::addObject);
    connect(scene, &Scene::objectRemoved, this, &ScenePanel::removeObject);
    connect(scene, &Scene::activeObjectChanged, this, &ScenePanel::showActive);
    connect(scene, &Scene::surfelsChanged, this, &ScenePanel::refreshCounts);
    // Runs for the user's own selection only: showActive blocks the list's signals and therefore
    // sets the button itself. The member is written this->scene because the constructor's
    // parameter of the same name hides it and is not captured.
    connect(objects, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        deleteButton->setEnabled(current != nullptr);
        this->scene->setActiveObject(current ? objectOf(current) : nullptr);
    });
    // QListWidget sends itemChanged for a new text or flag as well as for a tick, so code that
    // edits an item must block the list's signals or it would emit visibilityChanged.
    connect(objects, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        Q_EMIT visibilityChanged(objectOf(item), item->checkState() == Qt::Checked);
    });
}

QString ScenePanel::itemText(const Object* object)
{
    const int count = object->getSurfelCollection()->getNofSurfels();
    // The arg call with two strings fills both places in one pass, so a "%2" inside an object's
    // name stays as it is.
    return count == 1 ? tr("%1 (1 surfel)").arg(object->getName())
                      : tr("%1 (%2 surfels)").arg(object->getName(), groupedNumber(count));
}

void ScenePanel::deleteSelected()
{
    if (QListWidgetItem* item = objects->currentItem())
        Q_EMIT deleteRequested(objectOf(item));
}

void ScenePanel::setObjectChecked(const Object* object, bool visible)
{
    const QSignalBlocker blocker(objects);
    if (QListWidgetItem* item = itemOf(object))
        item->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
}

int ScenePanel::rowOf(const Object* object) const
{
    const QListWidgetItem* item = itemOf(object);
    return item ? objects->row(item) : -1;
}

void ScenePanel::moveToRow(const Object* object, int row)
{
    const int from = rowOf(object);
    // A row of -1, as rowOf gives for an object that is not listed, makes the call do nothing.
    if (from < 0 || row < 0 || row == from)
        return;
    // Taking the item out can change the current row; unblocked, that would give the scene another
    // active object.
    const QSignalBlocker blocker(objects);
    objects->insertItem(std::min(row, objects->count() - 1), objects->takeItem(from));
    showActive(scene->getActiveObject());
}

void ScenePanel::addObject(Object* object)
{
    // An object has one row at most, so itemOf may stop at its first match.
    if (itemOf(object))
        return;
    const QSignalBlocker blocker(objects);
    // Passing the list appends the row at once, so the calls that follow edit a listed item.
    auto* item = new QListWidgetItem(itemText(object), objects);
    item->setData(Qt::UserRole, QVariant::fromValue(quintptr(object)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    item->setToolTip(tr("Tick to show, untick to hide; select to make it the active object"));
}

void ScenePanel::removeObject(Object* object)
{
    // Here the object serves only as an address to compare and is not read.
    QListWidgetItem* item = itemOf(object);
    if (!item)
        return;
    {
        const QSignalBlocker blocker(objects);
        // Destroying a QListWidgetItem also takes it out of its list.
        delete item;
    }
    // The list moves its current row to a neighbour; the scene decides.
    showActive(scene->getActiveObject());
}

// Mirrors the scene's active object without sending it back to the scene.
void ScenePanel::showActive(Object* object)
{
    const QSignalBlocker blocker(objects);
    QListWidgetItem* item = object ? itemOf(object) : nullptr;
    objects->setCurrentItem(item);
    if (!item)
        objects->clearSelection();
    deleteButton->setEnabled(item != nullptr);
}

void ScenePanel::refreshCounts()
{
    // The slot is not told which object changed, so each row is relabelled.
    const QSignalBlocker blocker(objects);
    for (int i = 0; i < objects->count(); ++i)
        objects->item(i)->setText(itemText(objectOf(objects->item(i))));
}

QListWidgetItem* ScenePanel::itemOf(const Object* object) const
{
    for (int i = 0; i < objects->count(); ++i)
        if (objectOf(objects->item(i)) == object)
            return objects->item(i);
    return nullptr;
}

Object* ScenePanel::objectOf(const QListWidgetItem* item)
{
    // Undoes the cast in addObject; the row does not own the object.
    return reinterpret_cast<Object*>(item->data(Qt::UserRole).value<quintptr>());
}
