#include "Sphere.h"

#include "Normalise.h"

#include <algorithm>

namespace {

// The normals are taken a run of this many at a time, each step of the frames
// over the whole run before the next: with no branch in the steps, the
// compiler gives each normal of the run a lane of the processor's vector
// registers, so that several chains of square roots and divisions run at once.
constexpr std::size_t lanes = 16;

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

void tangentAxesBaseline(const Vector3D* normals, std::size_t count, Vector3D* axisOne, Vector3D* axisTwo)
{
    tangentAxesInLanes(normals, count, axisOne, axisTwo);
}

#if defined(__x86_64__)
// Four lanes of doubles per instruction instead of two, where the processor
// has them; the same operations, so the same bits.
[[gnu::target("avx2")]] void tangentAxesAvx2(const Vector3D* normals, std::size_t count, Vector3D* axisOne,
                                             Vector3D* axisTwo)
{
    tangentAxesInLanes(normals, count, axisOne, axisTwo);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The frames on the wide lanes when wide is true and the processor has them.
void tangentAxes(bool wide, const Vector3D* normals, std::size_t count, Vector3D* axisOne, Vector3D* axisTwo)
{
#if defined(__x86_64__)
    if (wide && hasAvx2()) {
        tangentAxesAvx2(normals, count, axisOne, axisTwo);
        return;
    }
#else
    (void)wide;
#endif
    tangentAxesBaseline(normals, count, axisOne, axisTwo);
}

} // namespace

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
