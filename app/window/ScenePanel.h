#pragma once

#include <QWidget>

class Object;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class Scene;

// The scene's objects in order of addition, each with its name and surfel
// count and a box that shows or hides it. Selecting one makes it the scene's
// active object; the list follows the scene whoever changes it.
class ScenePanel : public QWidget
{
    Q_OBJECT
public:
    explicit ScenePanel(Scene* scene, QWidget* parent = nullptr);

    QListWidget* list() const { return objects; }
    // The text an object is listed under: "Plane (2500 surfels)".
    static QString itemText(const Object* object);

public Q_SLOTS:
    // Deletes the selected object from the scene.
    void deleteSelected();

Q_SIGNALS:
    void visibilityChanged(const Object* object, bool visible);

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
