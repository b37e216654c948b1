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

// The corners of cell (a, b) that no cell before it in that order has, bit c
// for corner c. Of the cells around a grid point (i, j), the first is one of
// the two below it (the cells part at the coarsest split between them, whose
// lower quarters come first), or on the face's bottom edge the left one
// above it. Of the two below, the left one, (i - 1, j - 1), comes first when
// row j - 1 lies in the lower half of the split that parts columns i - 1 and
// i, the split at the lowest set bit of i; else the right one, (i, j - 1),
// the only one on the left edge.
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

namespace {

// The bump factor of a point from its face parameters, in the fixed order of
// double-precision operations.
class BumpRadius
{
public:
    BumpRadius(int level, int scale, int frequency)
        : s(float(double(scale) * double(0.01f))), f(float(frequency)), tabulate(level >= 0 && level <= 24),
          steps(tabulate ? double(std::uint32_t(1) << level) : 0)
    {
        // Parameters are multiples of 2^-level, exact in float: the cosine of
        // each of the 2^level + 1 values is computed once, from the same argument.
        if (tabulate) {
            table.resize(std::size_t(steps) + 1);
            for (std::size_t k = 0; k < table.size(); ++k)
                table[k] = cosine(float(double(k) / steps));
        }
    }

    double operator()(float u, float v) const { return fromCosines(cosineAt(u), cosineAt(v)); }
    // The factor from the cosines of u and v, so that a patch looks each of its parameters up once.
    double fromCosines(double cu, double cv) const { return (cu * cv * double(s) + 1.0) * 100.0; }
    // cos((F t) tau), in double precision.
    double cosineAt(float t) const
    {
        const double scaled = double(t) * steps;
        // A whole number in [0, 2^24] is its own truncation: no call of floor.
        if (tabulate && scaled >= 0 && scaled <= steps && double(std::uint32_t(scaled)) == scaled)
            return table[std::size_t(scaled)];
        return cosine(t);
    }

private:
    double cosine(float t) const { return std::cos(double(f) * double(t) * double(tau)); }

    static constexpr float tau = 6.2831855f;
    float s, f;
    bool tabulate;
    double steps;
    std::vector<double> table;
};

Vector3D displaced(const Vector3D& p, double r)
{
    return {float(double(p.x) * r), float(double(p.y) * r), float(double(p.z) * r)};
}

// The sort key of x: unsigned order is float order, -0 just before +0.
std::uint32_t xKey(float x)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// y or z as the merge compares them: +0 and -0 alike.
std::uint32_t equalityBits(float value)
{
    return value == 0 ? 0u : std::bit_cast<std::uint32_t>(value);
}

// Sorts points[0, count) on x, keeping the order of equal keys, as the
// radix sort on the whole array would: an insertion sort for a few, else
// counting passes over the bits in which the keys differ, through other and
// back. A bucket's keys share their high bits, so that most buckets take two
// passes of 10 or 11 bits where whole bytes would take three.
void sortBucketOnX(Vector3D* points, std::size_t count, std::vector<Vector3D>& other)
{
    if (count <= 24) {
        for (std::size_t i = 1; i < count; ++i) {
            const Vector3D value = points[i];
            const std::uint32_t key = xKey(value.x);
            std::size_t j = i;
            for (; j > 0 && xKey(points[j - 1].x) > key; --j)
                points[j] = points[j - 1];
            points[j] = value;
        }
        return;
    }
    std::uint32_t differing = 0;
    const std::uint32_t first = xKey(points[0].x);
    for (std::size_t i = 1; i < count; ++i)
        differing |= xKey(points[i].x) ^ first;
    if (differing == 0)
        return;
    other.resize(std::max(other.size(), count));
    // Digits of equal width, at most 11 bits, over the differing bits.
    constexpr int mostPasses = 3, widest = 11;
    const int bits = std::bit_width(differing);
    const int passes = (bits + widest - 1) / widest;
    const int width = (bits + passes - 1) / passes;
    const std::uint32_t digits = std::uint32_t(1) << width;
    // Every digit's counts in one pass: a pass reorders the points but keeps
    // the set of keys, so its counts hold for the passes after it too.
    std::array<std::array<std::uint32_t, (1 << widest) + 1>, mostPasses> starts;
    for (int d = 0; d < passes; ++d)
        std::fill_n(starts[d].begin(), digits + 1, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t key = xKey(points[i].x);
        for (int d = 0; d < passes; ++d)
            ++starts[d][((key >> (width * d)) & (digits - 1)) + 1];
    }
    Vector3D* from = points;
    Vector3D* to = other.data();
    for (int d = 0; d < passes; ++d) {
        const int shift = width * d;
        if (((differing >> shift) & (digits - 1)) == 0)
            continue; // every key has this digit: the pass would keep the order
        std::array<std::uint32_t, (1 << widest) + 1>& start = starts[d];
        for (std::size_t b = 0; b < digits; ++b)
            start[b + 1] += start[b];
        for (std::size_t i = 0; i < count; ++i)
            to[start[(xKey(from[i].x) >> shift) & (digits - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != points)
        std::copy(from, from + count, points);
}

// Appends the points of a run of equal x to kept, each exact copy of an
// earlier one of the run left out, as flagSphereDuplicates and
// compactSpherePoints do: a point is a copy when it equals one kept before
// it. A long run (the points of x = 0, say) is grouped by sorting instead.
void keepRun(const Vector3D* run, std::size_t count, std::vector<unsigned char>& copy,
             std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& order, std::vector<Vector3D>& kept)
{
    if (count <= 32) {
        const std::size_t first = kept.size();
        for (std::size_t i = 0; i < count; ++i) {
            bool seen = false;
            for (std::size_t k = first; k < kept.size() && !seen; ++k)
                seen = kept[k].y == run[i].y && kept[k].z == run[i].z;
            if (!seen)
                kept.push_back(run[i]);
        }
        return;
    }
    // Equality is an equivalence but for NaN, which equals nothing and so is never a copy.
    copy.assign(count, 0);
    order.clear();
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isnan(run[i].y) && !std::isnan(run[i].z))
            order.emplace_back(equalityBits(run[i].y), equalityBits(run[i].z), std::uint32_t(i));
    std::sort(order.begin(), order.end());
    for (std::size_t k = 1; k < order.size(); ++k)
        if (std::get<0>(order[k]) == std::get<0>(order[k - 1]) && std::get<1>(order[k]) == std::get<1>(order[k - 1]))
            copy[std::get<2>(order[k])] = 1;
    for (std::size_t i = 0; i < count; ++i)
        if (!copy[i])
            kept.push_back(run[i]);
}

// Places on the line of x, for the merge's buckets: a non-decreasing
// function of x, so that ascending places are ascending x and equal x share a
// place. Its range covers the displaced sphere, |x| <= |r|; any x outside it
// takes the nearest end, which keeps the order and only fills that bucket.
class XPlaces
{
public:
    XPlaces(double reach, std::size_t buckets)
        : lowest(-reach), scale(double(buckets) / (2 * reach)), top(double(buckets))
    {
    }
    std::size_t buckets() const { return std::size_t(top); }
    // The place in [0, buckets); its whole part is the bucket. NaN goes to 0.
    double place(float x) const
    {
        const double t = (double(x) - lowest) * scale;
        return t >= 0 ? std::min(t, top * (1 - 0x1p-52)) : 0.0;
    }

private:
    double lowest, scale, top;
};

// The points sorted on x, exact copies dropped: what sortSpherePointsOnX,
// flagSphereDuplicates and compactSpherePoints give in turn, but touching
// each point twice in memory. The points go to buckets of ascending x in one
// stable pass (their counts were taken as they were displaced); each bucket,
// a few thousand points, is then sorted in place, stably, and merged and
// compacted in cache. Runs of equal x never straddle buckets.
std::vector<Vector3D> mergedOnX(std::vector<Vector3D> points, const XPlaces& places,
                                std::vector<std::size_t> start, std::size_t keptHint)
{
    const std::size_t n = points.size(), buckets = start.size() - 1;
    for (std::size_t b = 0; b < buckets; ++b)
        start[b + 1] += start[b];
    // The bucketed points, never filled with zeros first.
    const std::size_t allocated = countWithWholeLastHugePage(n, sizeof(Vector3D));
    const std::unique_ptr<Vector3D[]> owned(new Vector3D[allocated]);
    Vector3D* bucketed = owned.get();
    adviseHugePages(bucketed, allocated * sizeof(Vector3D));
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Vector3D& p : points)
            bucketed[next[std::size_t(places.place(p.x))]++] = p;
    }
    points = {};

    std::vector<Vector3D> kept;
    reserveOnHugePages(kept, std::min(n, keptHint));
    std::vector<Vector3D> other;
    std::vector<unsigned char> copy;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> order;
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t count = start[b + 1] - start[b];
        Vector3D* bucket = bucketed + start[b];
        sortBucketOnX(bucket, count, other);
        for (std::size_t i = 0; i < count;) {
            const Vector3D& first = bucket[i];
            std::size_t j = i + 1;
            bool copies = true; // of the first point, every one
            for (; j < count && bucket[j].x == first.x; ++j)
                copies = copies && bucket[j].y == first.y && bucket[j].z == first.z;
            if (copies)
                kept.push_back(first);
            else
                keepRun(bucket + i, j - i, copy, order, kept);
            i = j;
        }
    }
    return kept;
}

// The merge's buckets of x for n points of a sphere with these bumps.
XPlaces placesOnX(const SphereParameters& parameters, std::size_t n)
{
    // The corners are unit vectors, so |x| <= |r| <= 100 (1 + S), with room for rounding.
    const double scale = double(float(double(parameters.bumpsScale) * double(0.01f)));
    const double reach = 100.0 * (1.0 + std::fabs(scale)) * 1.001;
    return XPlaces(reach, std::clamp<std::size_t>(n / 4096, 1, 16384));
}

// Clouds this small, or with an x that has no place on the line, take the single steps.
constexpr std::size_t smallCloud = std::size_t(1) << 14;

std::vector<Vector3D> keptBySingleSteps(std::vector<Vector3D>& points)
{
    std::vector<unsigned char> duplicate;
    sortSpherePointsOnX(points);
    flagSphereDuplicates(points, duplicate);
    return compactSpherePoints(points, duplicate);
}

std::size_t keptHintOf(const SphereParameters& parameters, std::size_t n)
{
    return std::size_t(std::min<std::uint64_t>(sphereSurfelBound(parameters.levels), n));
}

} // namespace

std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, SphereCorners corners)
{
    std::vector<Vector3D>& points = corners.points;
    const std::size_t n = points.size();
    const XPlaces places = placesOnX(parameters, n);
    std::vector<std::size_t> start(places.buckets() + 1, 0);
    bool finite = true;
    {
        // As displaceSphereByBumps does, with the cosine of each grid value
        // computed once. The points of each bucket are counted as they are displaced.
        const BumpRadius radius(parameters.levels, parameters.bumpsScale, parameters.bumpsFrequency);
        auto displace = [&](Vector3D& p, double r) {
            p = displaced(p, r);
            finite &= std::isfinite(p.x);
            ++start[std::size_t(places.place(p.x)) + 1];
        };
        const std::size_t onGrid = corners.gridPoints.size();
        if (onGrid > 0) {
            std::vector<double> cosines((std::size_t(1) << corners.gridLevel) + 1);
            const float step = std::ldexp(1.0f, -corners.gridLevel);
            for (std::size_t i = 0; i < cosines.size(); ++i)
                cosines[i] = radius.cosineAt(float(i) * step);
            for (std::size_t i = 0; i < onGrid; ++i) {
                const std::uint32_t ab = corners.gridPoints[i];
                displace(points[i], radius.fromCosines(cosines[ab & 0xFFFFu], cosines[ab >> 16]));
            }
        }
        for (std::size_t i = onGrid; i < n; ++i)
            displace(points[i], radius(corners.u[i - onGrid], corners.v[i - onGrid]));
    }
    corners.gridPoints = {};
    corners.u = {};
    corners.v = {};
    if (n < smallCloud || !finite)
        return keptBySingleSteps(points);
    return mergedOnX(std::move(points), places, std::move(start), keptHintOf(parameters, n));
}

std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, SpherePoints cloud)
{
    // Corners without grid points: each one displaced from its own (u, v).
    SphereCorners corners;
    corners.points = std::move(cloud.points);
    corners.u = std::move(cloud.u);
    corners.v = std::move(cloud.v);
    return sphereKeptPoints(parameters, std::move(corners));
}

std::vector<Vector3D> sphereKeptPoints(const SphereParameters& parameters, QList<SpherePatch*>& patches)
{
    return sphereKeptPoints(parameters, flattenSphereCorners(patches));
}

void displaceSphereByBumps(int level, int scale, int frequency, SpherePoints& cloud)
{
    const BumpRadius radius(level, scale, frequency);
    for (std::size_t i = 0; i < cloud.points.size(); ++i)
        cloud.points[i] = displaced(cloud.points[i], radius(cloud.u[i], cloud.v[i]));
}

void sortSpherePointsOnX(std::vector<Vector3D>& points)
{
    // Least-significant-digit radix sort on the bits of x, mapped so that
    // unsigned order is float order: linear time where a comparison sort of
    // millions of points would dominate the whole model.
    const auto key = xKey;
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

Vector3D placeSpherePoint(const Vector3D& point)
{
    const float z = float(double(point.z) + double(175.0f));
    const double scale = double(0.2f);
    return {float(point.x * scale), float(point.y * scale), float(z * scale)};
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
