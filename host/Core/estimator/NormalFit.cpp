#include "estimator/NormalFit.h"

#include <Eigen/Eigenvalues>

namespace estimator {

namespace {

// The covariance of the neighbours about their centroid, summed in double.
Eigen::Matrix3d covariance(const Vector3D* points, const std::vector<Neighbour>& neighbours)
{
    double cx = 0, cy = 0, cz = 0;
    for (const Neighbour& neighbour : neighbours) {
        const Vector3D& p = points[neighbour.index];
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    const double inverseCount = 1.0 / double(neighbours.size());
    cx *= inverseCount;
    cy *= inverseCount;
    cz *= inverseCount;
    double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (const Neighbour& neighbour : neighbours) {
        const Vector3D& p = points[neighbour.index];
        const double dx = p.x - cx, dy = p.y - cy, dz = p.z - cz;
        xx += dx * dx;
        xy += dx * dy;
        xz += dx * dz;
        yy += dy * dy;
        yz += dy * dz;
        zz += dz * dz;
    }
    Eigen::Matrix3d result;
    result << xx, xy, xz, xy, yy, yz, xz, yz, zz;
    return result;
}

} // namespace

Eigen::Vector3d smallestEigenvector(const Eigen::Matrix3d& matrix)
{
    using Solver = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>;
    using Direct = Eigen::internal::direct_selfadjoint_eigenvalues<Solver, 3, false>;
    // computeDirect's own first steps: the matrix shifted to its mean
    // eigenvalue and scaled into [-1, 1], then its eigenvalues, ascending.
    const double shift = matrix.trace() / 3.0;
    Eigen::Matrix3d scaled = matrix.selfadjointView<Eigen::Lower>();
    scaled.diagonal().array() -= shift;
    const double scale = scaled.cwiseAbs().maxCoeff();
    if (scale > 0)
        scaled /= scale;
    Eigen::Vector3d values;
    Direct::computeRoots(scaled, values);
    // The smallest the most distinct of the three (not all three equal):
    // its eigenvector is the first that computeDirect extracts, the kernel
    // of the scaled matrix less that eigenvalue, NaN taking this way as there.
    const double d0 = values(2) - values(1), d1 = values(1) - values(0);
    if (!(values(2) - values(0) <= Eigen::NumTraits<double>::epsilon()) && !(d0 > d1)) {
        scaled.diagonal().array() -= values(0);
        Eigen::Vector3d vector, representative;
        Direct::extract_kernel(scaled, vector, representative);
        return vector;
    }
    Solver solver;
    solver.computeDirect(matrix, Eigen::ComputeEigenvectors);
    return solver.eigenvectors().col(0);
}

Vector3D fitNormal(const Vector3D* points, const std::vector<Neighbour>& neighbours)
{
    if (neighbours.empty())
        return {0, 0, 0};
    const Eigen::Vector3d normal = smallestEigenvector(covariance(points, neighbours));
    const double length = normal.norm();
    if (!(length > 0))
        return {0, 0, 0};
    const double reciprocal = 1.0 / length;
    return {float(normal.x() * reciprocal), float(normal.y() * reciprocal), float(normal.z() * reciprocal)};
}

} // namespace estimator
