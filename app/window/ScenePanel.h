#pragma once

#include <QWidget>

class Object;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class Scene;

// The scene's objects in order of addition, each with its name and surfel
// count and a box that shows or hides it. Selecting one makes it the scene's
// active object; the list follows the scene whoever changes it. Deleting and
// the boxes only ask (deleteRequested, visibilityChanged): the window does
// it, so that it can be undone.
class ScenePanel : public QWidget
{
    Q_OBJECT
public:
    explicit ScenePanel(Scene* scene, QWidget* parent = nullptr);

    QListWidget* list() const { return objects; }
    // The text an object is listed under: "Plane (2500 surfels)".
    static QString itemText(const Object* object);

    // Ticks or clears an object's box without asking again.
    void setObjectChecked(const Object* object, bool visible);
    // The object's row, or -1; moves an object to a row (an object restored by undo).
    int rowOf(const Object* object) const;
    void moveToRow(const Object* object, int row);

public Q_SLOTS:
    // Asks for the selected object to be deleted.
    void deleteSelected();

Q_SIGNALS:
    // The user ticked or cleared an object's box.
    void visibilityChanged(const Object* object, bool visible);
    void deleteRequested(Object* object);

private:
    void addObject(Object* object);
    void removeObject(Object* object);
    void showActive(Object* object);
    void refreshCounts();
    QListWidgetItem* itemOf(const Object* object) const;
    static Object* objectOf(const QListWidgetItem* item);

    Scene* scene;
    QListWidget* objects;
    QPushButton* deleteButton;
};
