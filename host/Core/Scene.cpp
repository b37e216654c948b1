#include "Scene.h"

#include "CurrentWork.h"
#include "HostCallRecorder.h"
#include "memory/ProcessTuning.h"

#include <algorithm>
#include <new>

// What a slot frees stays with the allocator: it goes back once a slot has
// added or deleted an object and the event loop runs again, not inside the slot.
Scene::Scene()
{
    memory::tuneProcessAllocator();
}

void Scene::giveMemoryBackLater()
{
    if (memoryToGiveBack)
        return;
    memoryToGiveBack = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            memoryToGiveBack = false;
            memory::giveFreeMemoryBack();
        },
        Qt::QueuedConnection);
}

Scene* Scene::getInstance()
{
    GENESOR_RECORD_HOST_CALL("getInstance()");
    work::report(WorkPhase::Busy, 0, 0);
    static Scene instance;
    return &instance;
}

QString Scene::addObject(Object* object, bool setActive, bool emitSignal)
{
    GENESOR_RECORD_HOST_CALL("addObject(\"%s\", %s, %s)", object ? qUtf8Printable(object->getName()) : "null",
                             setActive ? "true" : "false", emitSignal ? "true" : "false");
    if (!object || indexOf(object) >= 0)
        return object ? object->getName() : QString();
    // The last look at a cancel before the object joins: one asked for in the
    // work's last stretch, still queued as input, is seen here.
    work::reportNow(WorkPhase::Adding, 0, 0);
    if (work::stopped()) {
        // Cancelled or failed work: its object never joins the scene.
        const QString name = object->getName();
        delete object;
        work::clearStopOutsideScope();
        return name;
    }
    try {
        objects.emplace_back(object);
    } catch (const std::bad_alloc&) {
        // No exception goes back into the plug-in: the object is dropped, the scene stays as it was.
        const QString name = object->getName();
        delete object;
        work::fail(QStringLiteral("the scene could not take the object"));
        work::clearStopOutsideScope();
        return name;
    }
    Object* activeBefore = activeObject;
    if (emitSignal)
        Q_EMIT objectAdded(object);
    if (setActive)
        setActiveObject(object);
    giveMemoryBackLater();
    // A cancel that came while the observers took the object in: it leaves
    // again before the work ends, and the scene is as it was.
    work::reportNow(WorkPhase::Adding, 0, 0);
    if (work::stopped() && work::active()) {
        const QString name = object->getName();
        deleteObject(object);
        setActiveObject(activeBefore);
        return name;
    }
    return object->getName();
}

int Scene::indexOf(const Object* object) const
{
    const auto found = std::find_if(objects.begin(), objects.end(),
                                    [object](const std::unique_ptr<Object>& o) { return o.get() == object; });
    return found == objects.end() ? -1 : int(found - objects.begin());
}

void Scene::deleteObject(Object* object)
{
    const int index = indexOf(object);
    if (index < 0)
        return;
    if (activeObject == object)
        setActiveObject(nullptr);
    Q_EMIT objectRemoved(object);
    objects.erase(objects.begin() + index);
    giveMemoryBackLater();
}

void Scene::clear()
{
    while (!objects.empty())
        deleteObject(objects.back().get());
}

Object* Scene::getActiveObject() const
{
    GENESOR_RECORD_HOST_CALL("getActiveObject()");
    return activeObject;
}

void Scene::setActiveObject(Object* object)
{
    if (object && indexOf(object) < 0)
        return;
    if (object == activeObject)
        return;
    activeObject = object;
    Q_EMIT activeObjectChanged(object);
}

void Scene::setSurfelPositionAndTell(SurfelInterface* surfel, Vector3D position, bool emitSignal)
{
    GENESOR_RECORD_HOST_CALL("setSurfelPosition(#%d, (%.9g, %.9g, %.9g), %s)", surfel ? surfel->getIndex() : -1,
                             double(position.x), double(position.y), double(position.z),
                             emitSignal ? "true" : "false");
    if (!surfel)
        return;
    surfel->getCollection()->at(surfel->getIndex()).position = position;
    if (emitSignal)
        Q_EMIT surfelsChanged();
}

void Scene::setSurfelNormalTangentAxesSystemAndTell(SurfelInterface* surfel, Vector3D normal, Vector3D axisOne,
                                                    Vector3D axisTwo, bool emitSignal)
{
    GENESOR_RECORD_HOST_CALL(
        "setSurfelNormalTangentAxesSystem(#%d, (%.9g, %.9g, %.9g), (%.9g, %.9g, %.9g), (%.9g, %.9g, %.9g), %s)",
        surfel ? surfel->getIndex() : -1, double(normal.x), double(normal.y), double(normal.z), double(axisOne.x),
        double(axisOne.y), double(axisOne.z), double(axisTwo.x), double(axisTwo.y), double(axisTwo.z),
        emitSignal ? "true" : "false");
    if (!surfel)
        return;
    SurfelRecord& record = surfel->getCollection()->at(surfel->getIndex());
    record.normal = normal;
    record.axisOne = axisOne;
    record.axisTwo = axisTwo;
    if (emitSignal)
        Q_EMIT surfelsChanged();
}
