/*
 * Multiplies points by rings, returning 0 first so that two negative counts cannot give a positive
 * one.
 */
#include "Cylinder.h"

int cylinderSurfelCount(const CylinderParameters& parameters)
{
    if (parameters.lengthPoints <= 0 || parameters.diameterPoints <= 0)
        return 0;
    return parameters.diameterPoints * parameters.lengthPoints;
}
