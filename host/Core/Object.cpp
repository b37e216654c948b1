#include "Object.h"

#include "CurrentWork.h"
#include "HostCallRecorder.h"
#include "workers/WorkerPool.h"

Object::Object(const QString& name_, int propertyDescriptor_) : name(name_), propertyDescriptor(propertyDescriptor_)
{
    GENESOR_RECORD_HOST_CALL("Object(\"%s\", %d)", qUtf8Printable(name), propertyDescriptor);
    work::report(WorkPhase::Busy, 0, 0);
    // A new object is about to be filled, often by work the host shares out
    // (the sphere's normals): its workers start meanwhile.
    workers::startWorkersEarly();
}

SurfelCollection* Object::getSurfelCollection()
{
    GENESOR_RECORD_HOST_CALL("getSurfelCollection(\"%s\")", qUtf8Printable(name));
    return &surfels;
}
