#pragma once

#include "CoreExport.h"
#include "Vector3D.h"

class SurfelCollection;

// What the host stores for every surfel, whatever its property descriptor.
struct SurfelRecord
{
    Vector3D position;
    Vector3D normal;
    Vector3D axisOne;
    Vector3D axisTwo;
};
static_assert(sizeof(SurfelRecord) == 12 * sizeof(float), "surfels are stored as twelve packed floats");

// A handle to one surfel: the collection that holds it and its index there.
// A handle returned by a collection stays valid until the next call of the
// same kind on that collection (addSurfel, or getFirstSurfel/getNextSurfel).
class CORE_EXPORT SurfelInterface
{
public:
    // Property bits a collection may carry.
    enum Property : int {
        Position = 0x001,
        Normal = 0x002,
        TangentAxes = 0x020,
        Selection = 0x800,
    };
    // The descriptor of a plain surfel; read at run time, never compiled in.
    static const int BaseSurfel_PropertyDescriptor;

    // Defined in SurfelCollection.h, as they read the collection.
    inline Vector3D getPosition() const;
    inline Vector3D getNormal() const;
    inline Vector3D getAxisOne() const;
    inline Vector3D getAxisTwo() const;

    SurfelCollection* getCollection() const { return collection; }
    int getIndex() const { return index; }

private:
    friend class SurfelCollection;
    SurfelCollection* collection = nullptr;
    int index = 0;
};
