#include "estimator/NormalFit.h"

#include <Eigen/Eigenvalues>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// The covariance of count points x a + y b + z c + noise, each coordinate
// drawn from [-1, 1), about their mean, as the fit sums it.
Eigen::Matrix3d covarianceOf(std::mt19937& random, int count, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                             const Eigen::Vector3d& c, double noise, bool onGrid)
{
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < count; ++i) {
        Eigen::Vector3d p = uniform(random) * a + uniform(random) * b + uniform(random) * c +
                            noise * Eigen::Vector3d(uniform(random), uniform(random), uniform(random));
        if (onGrid)
            p = (p * 4).array().round().matrix();
        points.push_back(p);
    }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& p : points)
        mean += p;
    mean /= double(count);
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (const auto& p : points)
        covariance += (p - mean) * (p - mean).transpose();
    return covariance;
}

} // namespace

TEST(NormalFit, TheSmallestEigenvectorIsTheClosedFormSolversFirstColumnBitForBit)
{
    // Surfaces, where the smallest eigenvalue stands apart; lines and
    // round blobs, where it does not; points on a coarse grid, with exactly
    // equal eigenvalues; one point, a zero matrix; at very different scales.
    struct Kind
    {
        const char* name;
        Eigen::Vector3d a, b, c;
        double noise;
        bool onGrid;
        int count;
    };
    const Eigen::Vector3d x(1, 0, 0), y(0, 1, 0), z(0, 0, 1), none(0, 0, 0);
    const Kind kinds[] = {
        {"noisy plane", x, Eigen::Vector3d(0, 0.6, 0.8), none, 0.01, false, 20},
        {"exact plane", Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(-2, 1, 0), none, 0, false, 20},
        {"line", Eigen::Vector3d(1, 1, 0), none, none, 0.001, false, 20},
        {"blob", x, y, z, 0, false, 20},
        {"grid", 3 * x, 3 * y, z * 0.2, 0, true, 20},
        {"axis-aligned line", x, none, none, 0, false, 20},
        {"one point", x, y, z, 0, false, 1},
    };
    std::mt19937 random(5);
    for (const Kind& kind : kinds) {
        for (double scale : {1e-12, 1.0, 1e12}) {
            int mismatches = 0;
            for (int sample = 0; sample < 500; ++sample) {
                const Eigen::Matrix3d covariance =
                    scale * covarianceOf(random, kind.count, kind.a, kind.b, kind.c, kind.noise, kind.onGrid);
                Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
                solver.computeDirect(covariance, Eigen::ComputeEigenvectors);
                const Eigen::Vector3d expected = solver.eigenvectors().col(0);
                const Eigen::Vector3d actual = estimator::smallestEigenvector(covariance);
                mismatches += std::memcmp(expected.data(), actual.data(), sizeof(double) * 3) == 0 ? 0 : 1;
            }
            EXPECT_EQ(mismatches, 0) << kind.name << " at scale " << scale;
        }
    }
}
