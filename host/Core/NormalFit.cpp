#include "NormalFit.h"

#include <Eigen/Eigenvalues>

namespace neighbourhood {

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

Vector3D fitNormal(const Vector3D* points, const std::vector<Neighbour>& neighbours)
{
    if (neighbours.empty())
        return {0, 0, 0};
    // The closed-form solver: exact enough for a normal, and an order of
    // magnitude faster than the iterative one. Eigenvalues come ascending.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
    solver.computeDirect(covariance(points, neighbours), Eigen::ComputeEigenvectors);
    const Eigen::Vector3d normal = solver.eigenvectors().col(0);
    const double length = normal.norm();
    if (!(length > 0))
        return {0, 0, 0};
    const double reciprocal = 1.0 / length;
    return {float(normal.x() * reciprocal), float(normal.y() * reciprocal), float(normal.z() * reciprocal)};
}

} // namespace neighbourhood
