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

// The first column of SelfAdjointEigenSolver::computeDirect's eigenvectors of
// a symmetric matrix, bit for bit: the closed-form solver is exact enough for a
// normal and far faster; the other columns are skipped where it can.
Eigen::Vector3d smallestEigenvector(const Eigen::Matrix3d& matrix);

} // namespace estimator
