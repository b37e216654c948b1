#pragma once

#include "estimator/NeighbourSearch.h"
#include "Vector3D.h"

#include <Eigen/Core>

#include <vector>

namespace estimator {

// The unit normal of the neighbours, points of the ordered cloud: the
// eigenvector of the smallest eigenvalue of their covariance, summed in the
// neighbours' order. The zero vector for none. Internal to the Core library.
Vector3D fitNormal(const Vector3D* points, const std::vector<Neighbour>& neighbours);

// The first column of SelfAdjointEigenSolver::computeDirect's eigenvectors
// of a symmetric matrix, bit for bit: the closed-form solver, exact enough
// for a normal and an order of magnitude faster than the iterative one. Its
// other two columns are left out where computeDirect finds the first without
// them, as it does for the neighbours of a point on a surface.
Eigen::Vector3d smallestEigenvector(const Eigen::Matrix3d& matrix);

} // namespace estimator
