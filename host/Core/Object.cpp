#include "Object.h"

#include "HostCallRecorder.h"

Object::Object(const QString& name_, int propertyDescriptor_) : name(name_), propertyDescriptor(propertyDescriptor_)
{
    GENESOR_RECORD_HOST_CALL("Object(\"%s\", %d)", qUtf8Printable(name), propertyDescriptor);
}

SurfelCollection* Object::getSurfelCollection()
{
    GENESOR_RECORD_HOST_CALL("getSurfelCollection(\"%s\")", qUtf8Printable(name));
    return &surfels;
}
