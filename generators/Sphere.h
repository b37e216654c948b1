#pragma once

#include "SpherePatch.h"
#include "Vector3D.h"

#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The bumpy sphere in the slot's steps: cube faces projected and split into
// patches, corners flattened, displaced by a cosine pattern, sorted on x and
// merged (sphereKeptPoints runs these); the single steps stay public for tests.

// Inputs of the sphere, as the Sphere group's spin boxes give them.
struct SphereParameters
{
    int levels = 6;         // subdivision levels
    int bumpsScale = 3;     // bump height, in hundredths of the radius
    int bumpsFrequency = 4; // cosine periods across a cube face
};

// The flattened patch corners with their face parameters; duplicate[i] is 1
// where point i repeats an earlier one.
struct SpherePoints
{
    std::vector<Vector3D> points;
    std::vector<float> u;
    std::vector<float> v;
    std::vector<unsigned char> duplicate;
};

// The flattened corners as the merge takes them. While the patches are the
// cells of a subdivision, a copy of a corner inside one face is bit for bit the
// first and is left out; such points' (u, v) is (a, b) 2^-gridLevel with
// gridPoints[i] = a + 65536 b. From the first patch that is no cell of its
// place on, each patch gives its four corners with (u, v), as in SpherePoints.
struct SphereCorners
{
    std::vector<Vector3D> points;
    std::vector<std::uint32_t> gridPoints; // of points[0, gridPoints.size())
    int gridLevel = 0;
    std::vector<float> u, v;               // of the points after those
};

// Appends the six cube-face patches of the given level, corners on the unit sphere.
void appendInitialSpherePatches(int level, QList<SpherePatch*>& patches);

// Splits the patch at the head into four children at the tail until the head
// has level 0 or less; children take the parent's level less one. If an
// allocation fails, here or in appendInitialSpherePatches, it throws with
// every live patch in the list.
void subdivideSpherePatches(QList<SpherePatch*>& patches);

// The five new points of a patch's split: its edges' midpoints and its centre,
// each sum of corners normalised.
struct SphereSplitPoints
{
    Vector3D m01, m12, m23, m30, centre;
};

// The split points of count patches at once, into points[0, count): c0 + c1,
// c1 + c2, c2 + c3, c3 + c0 and ((c0 + c1) + c2) + c3, each normalised as
// normalised() does, worked out in the processor's vector lanes
// (generators/SphereLanes.cpp).
void sphereSplitPoints(const SpherePatch* const* parents, std::size_t count, SphereSplitPoints* points);
// The same, on the widest lanes the processor has when wide is true, on the
// lanes every x86-64 processor has otherwise.
void sphereSplitPointsForTesting(bool wide, const SpherePatch* const* parents, std::size_t count,
                                 SphereSplitPoints* points);

// Takes every patch off the list, deleting it, and writes its four corners
// with their (u, v) in order; the list is empty afterwards. If the arrays
// cannot be allocated it throws with the list untouched.
SpherePoints flattenSpherePatches(QList<SpherePatch*>& patches);

// The same into SphereCorners (about a quarter of the points), the grid taken
// from the patches' count and the first one's size. Throws with the list
// untouched if the arrays cannot be reserved; if they cannot grow later, with
// the patches before the failure deleted and their entries null.
SphereCorners flattenSphereCorners(QList<SpherePatch*>& patches);

// Deletes every patch still in the list and empties it.
void deleteSpherePatches(QList<SpherePatch*>& patches);

// The merged points of a flattened cloud, in ascending x: displaced by the
// bumps, sorted, exact copies dropped. Takes the cloud over and releases u and
// v once the points are displaced, the rest before it returns.
std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, SpherePoints cloud);

// The same from the corners, as flattenSphereCorners gives them.
std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, SphereCorners corners);

// The same from the subdivided patches, which it flattens first, leaving the
// list empty; if the flattening throws, the patches already flattened are
// deleted and their entries null, and the rest stay in the list.
std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, QList<SpherePatch*>& patches);

// Moves every point along its radius to (cos(F u tau) cos(F v tau) S + 1) * 100,
// with S = scale * 0.01 and F = frequency. level is the subdivision level the
// parameters come from (they are multiples of 2^-level); it only lets equal
// cosines be computed once.
void displaceSphereByBumps(int level, int scale, int frequency, SpherePoints& cloud);

// Sorts the points into ascending order of x; equal x in any order.
void sortSpherePointsOnX(std::vector<Vector3D>& points);

// Flags every point equal to an earlier unflagged one of the same run of
// equal x (exact float comparison, +0 equal to -0).
void flagSphereDuplicates(const std::vector<Vector3D>& points, std::vector<unsigned char>& duplicate);

// The unflagged points, in order.
std::vector<Vector3D> compactSpherePoints(const std::vector<Vector3D>& points, const std::vector<unsigned char>& duplicate);

// The normal at point, negated where it points towards the origin:
// d = (z nz + x nx) + y ny < 0. d = 0 keeps the normal as it is.
inline Vector3D orientedSphereNormal(const Vector3D& point, const Vector3D& normal)
{
    const double d = (double(point.z) * normal.z + double(point.x) * normal.x) + double(point.y) * normal.y;
    return d < 0 ? -normal : normal;
}

// The point's place in the scene: 0.2 * (x, y, z + 175), component-wise in float.
Vector3D placeSpherePoint(const Vector3D& point);

// Tangent axes from Vector3D::getTwoOrthogonals of each of count normals, each
// axis normalised as normalised() does, side by side in vector lanes
// (SphereLanes.cpp). Only the sphere's, whose normals come from the host; new
// models call computeTangentAxes.
void sphereTangentAxes(const Vector3D* normals, std::size_t count, Vector3D* axisOne, Vector3D* axisTwo);
// The same, on the widest lanes the processor has when wide is true, on the
// lanes every x86-64 processor has otherwise.
void sphereTangentAxesForTesting(bool wide, const Vector3D* normals, std::size_t count, Vector3D* axisOne,
                                 Vector3D* axisTwo);
// The same for one normal.
void sphereTangentAxes(const Vector3D& normal, Vector3D& axisOne, Vector3D& axisTwo);

// emit(position, normal, axisOne, axisTwo) for each kept point in order, the
// normal oriented by orientedSphereNormal; frames are worked out a run at a
// time ahead of its surfels, orienting in the same pass to spare one.
template <typename Emit>
void emitSphereSurfels(const std::vector<Vector3D>& kept, const std::vector<Vector3D>& normals, Emit&& emit)
{
    constexpr std::size_t run = 16;
    Vector3D oriented[run], axisOne[run], axisTwo[run];
    for (std::size_t first = 0; first < kept.size(); first += run) {
        const std::size_t count = std::min(run, kept.size() - first);
        for (std::size_t j = 0; j < count; ++j)
            oriented[j] = orientedSphereNormal(kept[first + j], normals[first + j]);
        sphereTangentAxes(oriented, count, axisOne, axisTwo);
        for (std::size_t j = 0; j < count; ++j)
            emit(placeSpherePoint(kept[first + j]), oriented[j], axisOne[j], axisTwo[j]);
    }
}

// Points before the merge at a level: 24 * 4^level.
std::uint64_t spherePointCount(int level);

// Upper bound of the surfels a level can give: the 6 * 4^level + 2 distinct
// points and the copies that bumps can keep apart on the cube's edges.
std::uint64_t sphereSurfelBound(int level);

// Upper bound of the memory the sphere slot takes at its peak for a level,
// the host's new surfels and normal estimator included.
std::uint64_t spherePeakBytes(int level);
