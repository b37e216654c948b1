#pragma once

#include "CoreExport.h"
#include "HostCallRecorder.h"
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

    Object* getActiveObject() const;
    // Makes an object of the scene active, or none with null.
    void setActiveObject(Object* object);

    int getNofObjects() const { return int(objects.size()); }
    Object* getObject(int index) const { return objects[std::size_t(index)].get(); }
    int indexOf(const Object* object) const;

    // Inline, as every generated surfel passes through them: with no
    // recorder and no signal asked for, the store is all there is to do.
    void setSurfelPosition(SurfelInterface* surfel, Vector3D position, bool emitSignal)
    {
        if (genesor::detail::hostCallRecorder || emitSignal || !surfel) [[unlikely]] {
            setSurfelPositionAndTell(surfel, position, emitSignal);
            return;
        }
        surfel->getCollection()->at(surfel->getIndex()).position = position;
    }
    void setSurfelNormalTangentAxesSystem(SurfelInterface* surfel, Vector3D normal, Vector3D axisOne,
                                          Vector3D axisTwo, bool emitSignal)
    {
        if (genesor::detail::hostCallRecorder || emitSignal || !surfel) [[unlikely]] {
            setSurfelNormalTangentAxesSystemAndTell(surfel, normal, axisOne, axisTwo, emitSignal);
            return;
        }
        SurfelRecord& record = surfel->getCollection()->at(surfel->getIndex());
        record.normal = normal;
        record.axisOne = axisOne;
        record.axisTwo = axisTwo;
    }

signals:
    void objectAdded(Object* object);
    // Sent just before the object is deleted.
    void objectRemoved(Object* object);
    void activeObjectChanged(Object* object);
    void surfelsChanged();

private:
    Scene();
    // Gives the heap's free memory back to the system once the event loop runs again.
    void giveMemoryBackLater();
    // The full setters: record the call, store, and signal when asked.
    void setSurfelPositionAndTell(SurfelInterface* surfel, Vector3D position, bool emitSignal);
    void setSurfelNormalTangentAxesSystemAndTell(SurfelInterface* surfel, Vector3D normal, Vector3D axisOne,
                                                 Vector3D axisTwo, bool emitSignal);
    std::vector<std::unique_ptr<Object>> objects;
    Object* activeObject = nullptr;
    bool memoryToGiveBack = false;
};
