/*
 * Predicts generateEdge's emission count without running its loops.
 */
#include "Edge.h"

#include <algorithm>

int edgeSurfelCount(const EdgeParameters& parameters)
{
    // Negative counts run no loop in generateEdge; unclamped, two negatives would multiply to a
    // positive total.
    const int layers = std::max(parameters.multiplicity, 0);
    const int rounded = std::max(parameters.roundedPoints, 0);
    const int straight = std::max(parameters.straightPoints, 0);
    return layers * (rounded + 2 * straight);
}
