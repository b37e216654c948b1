#include "Sphere.h"

#include "Normalise.h"

#include <algorithm>

// The sphere's two steps made of long chains of square roots and divisions,
// the split points of the subdivision and the tangent frames, worked on many
// vectors side by side: each step runs over a whole run of vectors before the
// next, without a branch, so that the compiler gives each vector a lane of
// the processor's vector registers and several chains run at once.

namespace {

// The vectors are taken a run of this many at a time.
constexpr std::size_t lanes = 16;

[[gnu::always_inline]] inline void splitPointsInLanes(const SpherePatch* const* parents, std::size_t count,
                                                      SphereSplitPoints* points)
{
    constexpr std::size_t perPatch = 5;
    for (std::size_t first = 0; first < count; first += lanes) {
        const std::size_t run = std::min(lanes, count - first);
        // A short last run repeats its first patch in the lanes it leaves free.
        float x[perPatch][lanes], y[perPatch][lanes], z[perPatch][lanes];
        for (std::size_t k = 0; k < lanes; ++k) {
            const Vector3D* c = parents[first + (k < run ? k : 0)]->corners;
            const Vector3D sums[perPatch] = {c[0] + c[1], c[1] + c[2], c[2] + c[3], c[3] + c[0],
                                             ((c[0] + c[1]) + c[2]) + c[3]};
            for (std::size_t j = 0; j < perPatch; ++j) {
                x[j][k] = sums[j].x;
                y[j][k] = sums[j].y;
                z[j][k] = sums[j].z;
            }
        }
        for (std::size_t j = 0; j < perPatch; ++j)
            for (std::size_t k = 0; k < lanes; ++k)
                normaliseInPlace(x[j][k], y[j][k], z[j][k]);
        for (std::size_t k = 0; k < run; ++k) {
            auto at = [&](std::size_t j) { return Vector3D(x[j][k], y[j][k], z[j][k]); };
            points[first + k] = {at(0), at(1), at(2), at(3), at(4)};
        }
    }
}

[[gnu::always_inline]] inline void tangentAxesInLanes(const Vector3D* normals, std::size_t count, Vector3D* axisOne,
                                                      Vector3D* axisTwo)
{
    for (std::size_t first = 0; first < count; first += lanes) {
        const std::size_t run = std::min(lanes, count - first);
        // A short last run repeats its first normal in the lanes it leaves free.
        float x[lanes], y[lanes], z[lanes];
        for (std::size_t k = 0; k < lanes; ++k) {
            const Vector3D& n = normals[first + (k < run ? k : 0)];
            x[k] = n.x;
            y[k] = n.y;
            z[k] = n.z;
        }
        float ax[lanes], ay[lanes], az[lanes], bx[lanes], by[lanes], bz[lanes];
        for (std::size_t k = 0; k < lanes; ++k) {
            Vector3D a, b;
            Vector3D(x[k], y[k], z[k]).getTwoOrthogonals(a, b);
            ax[k] = a.x;
            ay[k] = a.y;
            az[k] = a.z;
            bx[k] = b.x;
            by[k] = b.y;
            bz[k] = b.z;
        }
        for (std::size_t k = 0; k < lanes; ++k) {
            normaliseInPlace(ax[k], ay[k], az[k]);
            normaliseInPlace(bx[k], by[k], bz[k]);
        }
        for (std::size_t k = 0; k < run; ++k) {
            axisOne[first + k] = Vector3D(ax[k], ay[k], az[k]);
            axisTwo[first + k] = Vector3D(bx[k], by[k], bz[k]);
        }
    }
}

// Whether the wide lanes run: asked for, and the processor has them.
bool useWide(bool wide)
{
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return wide && has;
#else
    (void)wide;
    return false;
#endif
}

// Runs a step in the lanes every x86-64 processor has, or, when wide is true
// and the processor has them, in lanes of four doubles per instruction
// instead of two: the same operations, so the same bits.
template <auto step, typename... Arguments>
void baselineLanes(Arguments... arguments)
{
    step(arguments...);
}

#if defined(__x86_64__)
template <auto step, typename... Arguments>
[[gnu::target("avx2")]] void avx2Lanes(Arguments... arguments)
{
    step(arguments...);
}
#endif

template <auto step, typename... Arguments>
void inLanes(bool wide, Arguments... arguments)
{
#if defined(__x86_64__)
    if (useWide(wide)) {
        avx2Lanes<step>(arguments...);
        return;
    }
#endif
    baselineLanes<step>(arguments...);
}

void splitPoints(bool wide, const SpherePatch* const* parents, std::size_t count, SphereSplitPoints* points)
{
    inLanes<splitPointsInLanes>(wide, parents, count, points);
}

void tangentAxes(bool wide, const Vector3D* normals, std::size_t count, Vector3D* axisOne, Vector3D* axisTwo)
{
    inLanes<tangentAxesInLanes>(wide, normals, count, axisOne, axisTwo);
}

} // namespace

void sphereSplitPoints(const SpherePatch* const* parents, std::size_t count, SphereSplitPoints* points)
{
    splitPoints(true, parents, count, points);
}

void sphereSplitPointsForTesting(bool wide, const SpherePatch* const* parents, std::size_t count,
                                 SphereSplitPoints* points)
{
    splitPoints(wide, parents, count, points);
}

void sphereTangentAxes(const Vector3D& normal, Vector3D& axisOne, Vector3D& axisTwo)
{
    tangentAxes(true, &normal, 1, &axisOne, &axisTwo);
}

void sphereTangentAxes(const Vector3D* normals, std::size_t count, Vector3D* axisOne, Vector3D* axisTwo)
{
    tangentAxes(true, normals, count, axisOne, axisTwo);
}

void sphereTangentAxesForTesting(bool wide, const Vector3D* normals, std::size_t count, Vector3D* axisOne,
                                 Vector3D* axisTwo)
{
    tangentAxes(wide, normals, count, axisOne, axisTwo);
}
