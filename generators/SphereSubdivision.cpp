// The patches: the cube's six faces, their breadth-first subdivision, and the
// flattening of their corners into the point arrays the merge takes.
#include "Sphere.h"

#include "HugePages.h"
#include "Normalise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <utility>

namespace {

// The patch's corners 0, 1, 2, 3 with their (u, v): (uMin, vMin), (uMax, vMin),
// (uMax, vMax), (uMin, vMax).
void appendPatchCorners(const SpherePatch& patch, std::vector<Vector3D>& points, std::vector<float>& u,
                        std::vector<float>& v)
{
    const float us[4] = {patch.uMin, patch.uMax, patch.uMax, patch.uMin};
    const float vs[4] = {patch.vMin, patch.vMin, patch.vMax, patch.vMax};
    for (std::size_t c = 0; c < 4; ++c) {
        points.push_back(patch.corners[c]);
        u.push_back(us[c]);
        v.push_back(vs[c]);
    }
}

// Appends a heap copy of patch; the copy is freed again if the list cannot grow.
// Inlined, so that the record is built where it is allocated, not copied there.
[[gnu::always_inline]] inline void appendPatch(QList<SpherePatch*>& patches, const SpherePatch& patch)
{
    auto owned = std::make_unique<SpherePatch>(patch);
    patches.append(owned.get());
    owned.release();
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
    if (level > 0 && level <= 24) {
        // Room for every patch ever appended, 6 (4^(level+1) - 1) / 3: taking
        // patches off the head leaves room there that the list does not use
        // again, so with room for the last generation alone it would copy
        // itself to new, freshly paged storage while the last splits run.
        const qsizetype appended = 2 * ((qsizetype(1) << (2 * level + 2)) - 1);
        const bool empty = patches.isEmpty();
        patches.reserve(qsizetype(countWithWholeLastHugePage(std::size_t(patches.size() + appended), sizeof(SpherePatch*))));
        if (empty) // then the list's storage starts at its first entry
            adviseHugePages(patches.data(), std::size_t(patches.capacity()) * sizeof(SpherePatch*));
    }
    for (const auto& face : cube) {
        Vector3D c[4];
        for (int i = 0; i < 4; ++i)
            c[i] = normalised(Vector3D(face[i][0], face[i][1], face[i][2]));
        appendPatch(patches, {level, {c[0], c[1], c[2], c[3]}, 0, 0, 1, 1});
    }
}

void subdivideSpherePatches(QList<SpherePatch*>& patches)
{
    // The split points of up to this many patches at the head are worked out
    // together, in vector lanes, while the patches are still in the list;
    // then each is split in turn, as one at a time would. They all come
    // before the first child appended, so the list's order is the same.
    constexpr qsizetype batch = 64;
    SphereSplitPoints split[batch];
    while (!patches.isEmpty() && patches.first()->level > 0) {
        qsizetype count = 1;
        while (count < std::min(batch, patches.size()) && patches[count]->level > 0)
            ++count;
        sphereSplitPoints(patches.constData(), std::size_t(count), split);
        for (qsizetype i = 0; i < count; ++i) {
            // Owned here from now on, so that a failed allocation below frees it.
            const std::unique_ptr<SpherePatch> parent(patches.takeFirst());
            const Vector3D& c0 = parent->corners[0];
            const Vector3D& c1 = parent->corners[1];
            const Vector3D& c2 = parent->corners[2];
            const Vector3D& c3 = parent->corners[3];
            const auto& [m01, m12, m23, m30, centre] = split[i];
            const float uMid = (parent->uMax + parent->uMin) * 0.5f;
            const float vMid = (parent->vMax + parent->vMin) * 0.5f;
            const int level = parent->level - 1;
            appendPatch(patches, {level, {c0, m01, centre, m30}, parent->uMin, parent->vMin, uMid, vMid});
            appendPatch(patches, {level, {m01, c1, m12, centre}, uMid, parent->vMin, parent->uMax, vMid});
            appendPatch(patches, {level, {centre, m12, c2, m23}, uMid, vMid, parent->uMax, parent->vMax});
            appendPatch(patches, {level, {m30, centre, m23, c3}, parent->uMin, vMid, uMid, parent->vMax});
        }
    }
}

SpherePoints flattenSpherePatches(QList<SpherePatch*>& patches)
{
    SpherePoints cloud;
    const std::size_t n = 4 * std::size_t(patches.size());
    // Written once, in order, without filling them with zeros first.
    reserveOnHugePages(cloud.points, n);
    reserveOnHugePages(cloud.u, n);
    reserveOnHugePages(cloud.v, n);
    reserveOnHugePages(cloud.duplicate, n);
    cloud.duplicate.resize(n, 0);
    while (!patches.isEmpty()) {
        SpherePatch* patch = patches.takeFirst();
        appendPatchCorners(*patch, cloud.points, cloud.u, cloud.v);
        delete patch;
    }
    patches.squeeze(); // the list's storage, up to 8 bytes a patch, goes too
    return cloud;
}

namespace {

// The level of the grid whose cells have the patch's width and height,
// 2^-level with level from 0 to 16; -1 when the patch is no such square.
int gridLevelOf(const SpherePatch& patch)
{
    const float width = patch.uMax - patch.uMin;
    if (!(width > 0) || patch.vMax - patch.vMin != width)
        return -1;
    int exponent = 0;
    if (std::frexp(width, &exponent) != 0.5f || exponent > 1 || exponent < -15)
        return -1;
    return 1 - exponent;
}

// A face's cells in the order of its subdivision: each split gives its
// quarters in the order (0, 0), (1, 0), (1, 1), (0, 1), so that at place r,
// of each pair of bits from the top, the high one is the quarter's row and
// the exclusive-or of both its column. The row b is the odd bits of r, the
// column a the even ones exclusive-or b: evenBits(r >> 1) and evenBits(r) ^ b.
std::uint32_t evenBits(std::uint32_t x)
{
    x &= 0x55555555u;
    x = (x | x >> 1) & 0x33333333u;
    x = (x | x >> 2) & 0x0F0F0F0Fu;
    x = (x | x >> 4) & 0x00FF00FFu;
    return (x | x >> 8) & 0x0000FFFFu;
}

// Whether the patch's rectangle is exactly cell (a, b) of the grid of scale
// by scale, a power of two: scaling by a power of two is exact.
bool isCell(const SpherePatch& patch, float scale, std::uint32_t a, std::uint32_t b)
{
    return patch.uMin * scale == float(a) && patch.vMin * scale == float(b) && patch.uMax * scale == float(a + 1) &&
           patch.vMax * scale == float(b + 1);
}

// The corners of cell (a, b) that no earlier cell has, bit c for corner c. A
// grid point's first cell is one of the two below it (on the bottom edge, the
// left one above); of those, (i - 1, j - 1) when row j - 1 is in the lower half
// of the split at the lowest set bit of i, else (i, j - 1).
unsigned newCorners(std::uint32_t a, std::uint32_t b)
{
    auto belowLeftFirst = [](std::uint32_t i, std::uint32_t j) { // for i > 0
        return ((j - 1) >> std::countr_zero(i) & 1) == 0;
    };
    unsigned corners = 0;
    corners |= (a == 0 && b == 0) ? 1u : 0u;                    // corner 0: the cell lies above right of it
    corners |= b == 0 ? 2u : 0u;                                // corner 1: above left
    corners |= belowLeftFirst(a + 1, b + 1) ? 4u : 0u;          // corner 2: below left
    corners |= (a == 0 || !belowLeftFirst(a, b + 1)) ? 8u : 0u; // corner 3: below right
    return corners;
}

} // namespace

SphereCorners flattenSphereCorners(QList<SpherePatch*>& patches)
{
    SphereCorners corners;
    const std::size_t count = std::size_t(patches.size());
    const int level = count ? gridLevelOf(*patches.first()) : -1;
    const bool grid = level >= 0 && level <= 15 && count == 6 * (std::size_t(1) << (2 * level));
    corners.gridLevel = grid ? level : 0;
    const std::size_t side = (std::size_t(1) << corners.gridLevel) + 1;
    // Room for every point of the six grids, or for every corner.
    const std::size_t room = grid ? 6 * side * side : 4 * count;
    reserveOnHugePages(corners.points, room);
    if (grid) {
        reserveOnHugePages(corners.gridPoints, room);
    } else {
        reserveOnHugePages(corners.u, room);
        reserveOnHugePages(corners.v, room);
    }
    static constexpr std::uint32_t cornerA[4] = {0, 1, 1, 0}, cornerB[4] = {0, 0, 1, 1};
    bool onGrid = grid;
    const float scale = std::ldexp(1.0f, corners.gridLevel);
    const std::size_t cellsPerFace = std::size_t(1) << (2 * corners.gridLevel);
    // Nothing below can throw but the arrays' growth after a patch that is no
    // cell in its place; the list is emptied once every patch is gone. The
    // entries are reached through one pointer: the list's operator[] asks
    // whether its storage is shared at every write.
    SpherePatch** entries = patches.data();
    for (std::size_t k = 0; k < count; ++k) {
        const std::unique_ptr<SpherePatch> patch(entries[k]);
        entries[k] = nullptr;
        if (onGrid) {
            const std::uint32_t place = std::uint32_t(k & (cellsPerFace - 1));
            const std::uint32_t b = evenBits(place >> 1), a = evenBits(place) ^ b;
            onGrid = isCell(*patch, scale, a, b);
            if (onGrid) {
                const unsigned fresh = newCorners(a, b);
                for (std::size_t c = 0; c < 4; ++c) {
                    if (!(fresh >> c & 1))
                        continue;
                    corners.points.push_back(patch->corners[c]);
                    corners.gridPoints.push_back((a + cornerA[c]) | (b + cornerB[c]) << 16);
                }
                continue;
            }
        }
        appendPatchCorners(*patch, corners.points, corners.u, corners.v);
    }
    patches.clear();
    patches.squeeze();
    return corners;
}

void deleteSpherePatches(QList<SpherePatch*>& patches)
{
    qDeleteAll(patches);
    patches.clear();
    patches.squeeze();
}
