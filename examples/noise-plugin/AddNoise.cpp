#include "AddNoise.h"

#include "Scene.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace {

// Standard normal numbers from the Mersenne Twister, whose sequence the C++
// standard fixes, by the Box-Muller transform: std::normal_distribution
// differs between standard libraries, and the same seed must give the same
// noise wherever the plug-in is built.
class GaussianSource
{
public:
    explicit GaussianSource(std::uint32_t seed) : engine(seed) {}

    double next()
    {
        if (haveSpare) {
            haveSpare = false;
            return spare;
        }
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        const double angle = 2.0 * std::numbers::pi * uniform();
        spare = radius * std::sin(angle);
        haveSpare = true;
        return radius * std::cos(angle);
    }

private:
    // Uniform in (0, 1]: never 0, whose logarithm is infinite.
    double uniform() { return (double(engine()) + 1.0) / 4294967296.0; }

    std::mt19937 engine;
    double spare = 0;
    bool haveSpare = false;
};

} // namespace

Object* makeNoisyCopy(const Object& source, const NoiseSettings& settings)
{
    const SurfelCollection* from = source.getSurfelCollection();
    auto copy = std::make_unique<Object>(source.getName() + QStringLiteral(" + noise"), source.getPropertyDescriptor());
    SurfelCollection* to = copy->getSurfelCollection();
    const int count = from->getNofSurfels();
    to->reserve(count);

    Scene* scene = Scene::getInstance();
    GaussianSource gaussian(settings.seed);
    for (int i = 0; i < count; ++i) {
        const SurfelRecord& surfel = from->at(i);
        double offset[3] = {0, 0, 0};
        if (settings.direction == NoiseDirection::AlongNormal) {
            // One number per surfel, used or not, so that a surfel's noise
            // does not depend on the normals of the surfels before it.
            const double distance = settings.size * gaussian.next();
            const double length = std::sqrt(Vector3D::dotProduct(surfel.normal, surfel.normal));
            if (length > 0)
                for (int axis = 0; axis < 3; ++axis)
                    offset[axis] = distance * surfel.normal[axis] / length;
        } else {
            for (double& component : offset)
                component = settings.size * gaussian.next();
        }
        // Each component is summed in double precision and rounded once.
        const Vector3D position(float(surfel.position.x + offset[0]), float(surfel.position.y + offset[1]),
                                float(surfel.position.z + offset[2]));
        SurfelInterface* added = to->addSurfel(false);
        scene->setSurfelPosition(added, position, false);
        scene->setSurfelNormalTangentAxesSystem(added, surfel.normal, surfel.axisOne, surfel.axisTwo, false);
    }
    return copy.release();
}
