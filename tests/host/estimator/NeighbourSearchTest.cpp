/*
 * Checks that queries answered from candidates gathered once per leaf give, bit for bit, the
 * neighbours a separate search finds for each point. A leaf is a range of the search's own
 * reordered cloud, and its points are asked in turn, each query being handed the previous point
 * and that point's reach. Each query runs with wide lanes off and on through a switch set outside
 * the search, which is turned on again after the sweep.
 */
#include "estimator/NeighbourSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Cloud
{
    const char* name;
    std::vector<Vector3D> points;
};

std::vector<Cloud> clouds()
{
    std::mt19937 random(17);
    // Integer points of a small grid: many neighbours at equal distances.
    std::vector<Vector3D> grid(3000);
    for (Vector3D& p : grid)
        p = Vector3D(float(random() % 40), float(random() % 40), float(random() % 4));
    std::vector<Vector3D> sphere;
    std::normal_distribution<double> normal;
    while (sphere.size() < 3000) {
        const double x = normal(random), y = normal(random), z = normal(random);
        const double length = std::sqrt(x * x + y * y + z * z);
        // A draw too near the centre is dropped, since dividing by a length close to zero gives no
        // dependable direction.
        if (length > 1e-3)
            sphere.emplace_back(float(x / length), float(y / length), float(z / length));
    }
    return {{"grid with ties", grid}, {"sphere", sphere}};
}

// Distances are compared by their bits and indices in sequence, so neighbours at equal distances
// must also come in the same order.
bool sameNeighbours(const std::vector<estimator::Neighbour>& a, const std::vector<estimator::Neighbour>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i].distance, &b[i].distance, sizeof(float)) != 0 || a[i].index != b[i].index)
            return false;
    return true;
}

} // namespace

TEST(NeighbourSearch, TheLeafCandidatesGiveTheNeighboursOfTheSearchAloneInEitherLanes)
{
    // The queries of each leaf in turn, as a sweep runs them; few neighbours
    // make the selection cut many candidates first.
    for (const Cloud& cloud : clouds()) {
        const estimator::NeighbourSearch search(cloud.points.data(), cloud.points.size(), 10, 1);
        for (std::size_t n : {std::size_t(3), std::size_t(20)}) {
            // Two scratches, because the answer of the plain search must still be there after
            // nearestInLeaf has written its own.
            estimator::Scratch alone, inLeaf;
            estimator::LeafCandidates candidates;
            std::size_t mismatches = 0, fromCandidates = 0;
            for (std::size_t leaf = 0; leaf < search.leaves().size(); ++leaf) {
                const auto [first, last] = search.leaves()[leaf];
                const Vector3D* points = search.cloud().points.data();
                search.nearest(points[first], n, alone);
                // Neighbour distances are squares; the root turns the last one into a length. The
                // first query has no previous point, so its reach comes from its own search.
                double reach = std::sqrt(double(alone.neighbours.back().distance));
                search.gatherCandidates(leaf, reach, candidates);
                const Vector3D* previous = nullptr;
                for (std::size_t i = first; i < last; ++i) {
                    search.nearest(points[i], n, alone);
                    std::vector<estimator::Neighbour> answers[2];
                    for (bool wide : {false, true}) {
                        estimator::allowWideLanesForTesting(wide);
                        search.nearestInLeaf(points[i], previous, reach, n, candidates, inLeaf);
                        answers[wide] = inLeaf.neighbours;
                    }
                    mismatches += sameNeighbours(answers[0], alone.neighbours) ? 0 : 1;
                    mismatches += sameNeighbours(answers[1], alone.neighbours) ? 0 : 1;
                    // Counts the queries whose leaf offered at least n candidates. More than half
                    // must do so, or agreement would say little about the candidates.
                    fromCandidates += candidates.count >= n ? 1 : 0;
                    // Passed on only after both lane settings have answered, so both get the same
                    // input. A point has n neighbours within the previous point's reach plus the
                    // step between the two.
                    reach = std::sqrt(double(alone.neighbours.back().distance));
                    previous = &points[i];
                }
            }
            estimator::allowWideLanesForTesting(true);
            EXPECT_EQ(mismatches, 0u) << cloud.name << ", " << n << " neighbours";
            EXPECT_GT(fromCandidates, cloud.points.size() / 2) << cloud.name << ", " << n << " neighbours";
        }
    }
}
