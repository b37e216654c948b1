#pragma once

#include "NeighbourSearch.h"
#include "Vector3D.h"

#include <vector>

namespace neighbourhood {

// The unit normal of the neighbours, points of the ordered cloud: the
// eigenvector of the smallest eigenvalue of their covariance, summed in the
// neighbours' order. The zero vector for none. Internal to the Core library;
// Eigen stays in the source file.
Vector3D fitNormal(const Vector3D* points, const std::vector<Neighbour>& neighbours);

} // namespace neighbourhood
