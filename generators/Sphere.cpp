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

// Most surplus points that bumps can leave unmerged: the points of six cube
// edges and six corners.
std::uint64_t surplusBound(int level)
{
    return 6 * ((std::uint64_t(1) << level) + 1);
}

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

// What sortSpherePointsOnX, flagSphereDuplicates and compactSpherePoints give
// in turn, touching each point twice: one stable pass into buckets of ascending
// x, then each bucket sorted, merged and compacted in cache.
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
