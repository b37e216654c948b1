/*
 * Computes generatePlane's emission count in closed form.
 */
#include "Plane.h"

int planeSurfelCount(const PlaneParameters& parameters)
{
    // Two negative counts would otherwise give a positive product.
    if (parameters.xPoints <= 0 || parameters.yPoints <= 0)
        return 0;
    return parameters.xPoints * parameters.yPoints;
}
