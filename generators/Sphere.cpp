#include "Sphere.h"

#include "Normalise.h"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Appends a heap copy of patch; the copy is freed again if the list cannot grow.
void appendPatch(QList<SpherePatch*>& patches, const SpherePatch& patch)
{
    auto owned = std::make_unique<SpherePatch>(patch);
    patches.append(owned.get());
    owned.release();
}

// Most surplus points that bumps can leave unmerged: the points of six cube
// edges and six corners.
std::uint64_t surplusBound(int level)
{
    return 6 * ((std::uint64_t(1) << level) + 1);
}

} // namespace

void appendInitialSpherePatches(int level, QList<SpherePatch*>& patches)
{
    static constexpr float cube[6][4][3] = {
        {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}},     // z = +1
        {{1, 1, 1}, {-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}},     // y = +1
        {{1, 1, 1}, {1, -1, 1}, {1, -1, -1}, {1, 1, -1}},     // x = +1
        {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}}, // z = -1
        {{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}}, // y = -1
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}, // x = -1
    };
    // Room for every patch of the last generation: the queue then never
    // reallocates while it is split.
    if (level > 0 && level <= 24)
        patches.reserve(patches.size() + 6 * (qsizetype(1) << (2 * level)));
    for (const auto& face : cube) {
        Vector3D c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = normalised(Vector3D(face[i][0], face[i][1], face[i][2]));
        appendPatch(patches, {level, {c[0], c[1], c[2], c[3]}, 0, 0, 1, 1});
    }
}

void subdivideSpherePatches(QList<SpherePatch*>& patches)
{
    while (!patches.isEmpty() && patches.first()->level > 0) {
        // Owned here from now on, so that a failed allocation below frees it.
        const std::unique_ptr<SpherePatch> parent(patches.takeFirst());
        const Vector3D& c0 = parent->corners[0];
        const Vector3D& c1 = parent->corners[1];
        const Vector3D& c2 = parent->corners[2];
        const Vector3D& c3 = parent->corners[3];
        const Vector3D m01 = normalised(c0 + c1);
        const Vector3D m12 = normalised(c1 + c2);
        const Vector3D m23 = normalised(c2 + c3);
        const Vector3D m30 = normalised(c3 + c0);
        const Vector3D centre = normalised(((c0 + c1) + c2) + c3);
        const float uMid = (parent->uMax + parent->uMin) * 0.5f;
        const float vMid = (parent->vMax + parent->vMin) * 0.5f;
        const int level = parent->level - 1;
        appendPatch(patches, {level, {c0, m01, centre, m30}, parent->uMin, parent->vMin, uMid, vMid});
        appendPatch(patches, {level, {m01, c1, m12, centre}, uMid, parent->vMin, parent->uMax, vMid});
        appendPatch(patches, {level, {centre, m12, c2, m23}, uMid, vMid, parent->uMax, parent->vMax});
        appendPatch(patches, {level, {m30, centre, m23, c3}, parent->uMin, vMid, uMid, parent->vMax});
    }
}

SpherePoints flattenSpherePatches(QList<SpherePatch*>& patches)
{
    SpherePoints cloud;
    const std::size_t n = 4 * std::size_t(patches.size());
    cloud.points.resize(n);
    cloud.u.resize(n);
    cloud.v.resize(n);
    cloud.duplicate.assign(n, 0);
    for (std::size_t i = 0; !patches.isEmpty(); i += 4) {
        SpherePatch* patch = patches.takeFirst();
        const float us[4] = {patch->uMin, patch->uMax, patch->uMax, patch->uMin};
        const float vs[4] = {patch->vMin, patch->vMin, patch->vMax, patch->vMax};
        for (std::size_t c = 0; c < 4; ++c) {
            cloud.points[i + c] = patch->corners[c];
            cloud.u[i + c] = us[c];
            cloud.v[i + c] = vs[c];
        }
        delete patch;
    }
    return cloud;
}

void deleteSpherePatches(QList<SpherePatch*>& patches)
{
    qDeleteAll(patches);
    patches.clear();
}

std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, SpherePoints cloud)
{
    displaceSphereByBumps(parameters.levels, parameters.bumpsScale, parameters.bumpsFrequency, cloud);
    // The parameters are not needed once the points are displaced.
    cloud.u = {};
    cloud.v = {};
    sortSpherePointsOnX(cloud.points);
    flagSphereDuplicates(cloud.points, cloud.duplicate);
    return compactSpherePoints(cloud.points, cloud.duplicate);
}

std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, QList<SpherePatch*>& patches)
{
    return sphereKeptPoints(parameters, flattenSpherePatches(patches));
}

void displaceSphereByBumps(int level, int scale, int frequency, SpherePoints& cloud)
{
    const float s = float(double(scale) * double(0.01f));
    const float f = float(frequency);
    const float tau = 6.2831855f;
    auto cosine = [&](float t) { return std::cos(double(f) * double(t) * double(tau)); };

    // Parameters are multiples of 2^-level, exact in float: the cosine of each
    // of the 2^level + 1 values is computed once, from the same argument.
    const bool tabulate = level >= 0 && level <= 24;
    const double steps = tabulate ? double(std::uint32_t(1) << level) : 0;
    std::vector<double> table;
    if (tabulate) {
        table.resize(std::size_t(steps) + 1);
        for (std::size_t k = 0; k < table.size(); ++k)
            table[k] = cosine(float(double(k) / steps));
    }
    auto lookUp = [&](float t) {
        const double scaled = double(t) * steps;
        if (tabulate && scaled >= 0 && scaled <= steps && scaled == std::floor(scaled))
            return table[std::size_t(scaled)];
        return cosine(t);
    };

    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const double r = (lookUp(cloud.u[i]) * lookUp(cloud.v[i]) * double(s) + 1.0) * 100.0;
        Vector3D& p = cloud.points[i];
        p = Vector3D(float(double(p.x) * r), float(double(p.y) * r), float(double(p.z) * r));
    }
}

void sortSpherePointsOnX(std::vector<Vector3D>& points)
{
    // Least-significant-digit radix sort on the bits of x, mapped so that
    // unsigned order is float order: linear time where a comparison sort of
    // millions of points would dominate the whole model.
    auto key = [](float x) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    };
    constexpr int digitBits = 11;
    constexpr std::uint32_t buckets = 1u << digitBits;
    std::vector<Vector3D> other(points.size());
    for (int shift = 0; shift < 32; shift += digitBits) {
        std::array<std::size_t, buckets + 1> start{};
        for (const Vector3D& p : points)
            ++start[((key(p.x) >> shift) & (buckets - 1)) + 1];
        for (std::uint32_t b = 0; b < buckets; ++b)
            start[b + 1] += start[b];
        for (const Vector3D& p : points)
            other[start[(key(p.x) >> shift) & (buckets - 1)]++] = p;
        points.swap(other);
    }
}

void flagSphereDuplicates(const std::vector<Vector3D>& points, std::vector<unsigned char>& duplicate)
{
    const std::size_t n = points.size();
    duplicate.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (duplicate[i])
            continue;
        const Vector3D& p = points[i];
        for (std::size_t j = i + 1; j < n && points[j].x == p.x; ++j)
            if (points[j].y == p.y && points[j].z == p.z)
                duplicate[j] = 1;
    }
}

std::vector<Vector3D> compactSpherePoints(const std::vector<Vector3D>& points, const std::vector<unsigned char>& duplicate)
{
    std::size_t m = 0;
    for (unsigned char flag : duplicate)
        m += flag ? 0 : 1;
    std::vector<Vector3D> kept;
    kept.reserve(m);
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!duplicate[i])
            kept.push_back(points[i]);
    return kept;
}

void orientSphereNormals(const std::vector<Vector3D>& points, std::vector<Vector3D>& normals)
{
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Vector3D& p = points[k];
        Vector3D& n = normals[k];
        const double d = (double(p.z) * n.z + double(p.x) * n.x) + double(p.y) * n.y;
        if (d < 0)
            n = -n;
    }
}

Vector3D placeSpherePoint(const Vector3D& point)
{
    const float z = float(double(point.z) + double(175.0f));
    const double scale = double(0.2f);
    return {float(point.x * scale), float(point.y * scale), float(z * scale)};
}

void sphereTangentAxes(const Vector3D& normal, Vector3D& axisOne, Vector3D& axisTwo)
{
    Vector3D a, b;
    normal.getTwoOrthogonals(a, b);
    axisOne = normalised(a);
    axisTwo = normalised(b);
}

std::uint64_t spherePointCount(int level)
{
    if (level < 0)
        return 24;
    return 24 * (std::uint64_t(1) << (2 * level));
}

std::uint64_t sphereSurfelBound(int level)
{
    if (level > 24)
        return std::numeric_limits<std::uint64_t>::max();
    return spherePointCount(level) / 4 + 2 + surplusBound(level < 0 ? 0 : level);
}

std::uint64_t spherePeakBytes(int level)
{
    if (level > 24) // beyond any machine, and beyond what 64 bits can count below
        return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t n = spherePointCount(level);
    const std::uint64_t patches = n / 4;
    const std::uint64_t m = sphereSurfelBound(level);
    // Counted as if nothing were released before the end: a safe upper bound.
    const std::uint64_t patchBytes = patches * (sizeof(SpherePatch) + 2 * sizeof(void*)) // record and heap header
                                     + patches * 2 * sizeof(SpherePatch*);               // the list, with its slack
    const std::uint64_t pointBytes = n * (2 * sizeof(Vector3D) + 2 * sizeof(float) + 1); // points, sort buffer, u, v, flags
    const std::uint64_t keptBytes = m * (2 * sizeof(Vector3D));                          // kept points, normals
    // The estimator's copies of the points, its orders and tree, its sweep.
    const std::uint64_t estimatorBytes = m * 80;
    const std::uint64_t surfelBytes = m * 4 * sizeof(Vector3D);                          // the host's new surfels
    return patchBytes + pointBytes + keptBytes + estimatorBytes + surfelBytes;
}
