#pragma once

#include "CoreExport.h"
#include "SurfelCollection.h"

#include <QString>

// A named point model: its surfels and the property descriptor it was made with.
class CORE_EXPORT Object
{
public:
    Object(const QString& name, int propertyDescriptor);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    SurfelCollection* getSurfelCollection();
    const SurfelCollection* getSurfelCollection() const { return &surfels; }

    const QString& getName() const { return name; }
    int getPropertyDescriptor() const { return propertyDescriptor; }

private:
    QString name;
    int propertyDescriptor;
    SurfelCollection surfels;
};
