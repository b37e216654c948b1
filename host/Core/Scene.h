#pragma once

#include "CoreExport.h"
#include "Object.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

// The one scene of the process. It owns its objects, knows the active one and
// tells observers what changed.
class CORE_EXPORT Scene : public QObject
{
    Q_OBJECT
public:
    static Scene* getInstance();

    // Takes the object over. setActive makes it the active object; emitSignal
    // tells observers now. Returns the object's name.
    QString addObject(Object* object, bool setActive, bool emitSignal);
    // Deletes an object of the scene; the active object becomes none if it was this one.
    void deleteObject(Object* object);
    // Deletes every object.
    void clear();

    Object* getActiveObject() const { return activeObject; }
    // Makes an object of the scene active, or none with null.
    void setActiveObject(Object* object);

    int getNofObjects() const { return int(objects.size()); }
    Object* getObject(int index) const { return objects[std::size_t(index)].get(); }
    int indexOf(const Object* object) const;

    void setSurfelPosition(SurfelInterface* surfel, Vector3D position, bool emitSignal);
    void setSurfelNormalTangentAxesSystem(SurfelInterface* surfel, Vector3D normal, Vector3D axisOne,
                                          Vector3D axisTwo, bool emitSignal);

signals:
    void objectAdded(Object* object);
    // Sent just before the object is deleted.
    void objectRemoved(Object* object);
    void activeObjectChanged(Object* object);
    void surfelsChanged();

private:
    Scene() = default;
    std::vector<std::unique_ptr<Object>> objects;
    Object* activeObject = nullptr;
};
