/*
 * Runs the plane, edge, cylinder and block generators through one parameterised check, with
 * default counts and with small or odd ones. A Model ties a generator to its count function, both
 * bound to the same parameters, so the single test needs to know none of the parameter types. The
 * test fills a fresh list, compares its size with the announced count, then checks the frame,
 * handedness and position of each surfel.
 */
#include "Block.h"
#include "Cylinder.h"
#include "Edge.h"
#include "Plane.h"
#include "SurfelList.h"
#include "../OrthonormalFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {
struct Model
{
    const char* name;
    std::function<int()> count;
    std::function<void(SurfelList&)> generate;
    bool rightHanded; // axisOne x axisTwo = normal on every surfel
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as raw bytes.
void PrintTo(const Model& m, std::ostream* os)
{
    *os << m.name;
}

template <typename Parameters, typename Count, typename Generate>
Model model(const char* name, Parameters p, Count count, Generate generate, bool rightHanded)
{
    // Captures by value, because p, count and generate are gone once this returns while the
    // closures live on in the test parameters.
    return {name, [=] { return count(p); }, [=](SurfelList& list) { generate(p, list); }, rightHanded};
}

class EveryModel : public testing::TestWithParam<Model>
{
};

} // namespace

TEST_P(EveryModel, AddsItsReservedCountWithUnitOrthogonalFrames)
{
    const Model m = GetParam();
    SurfelList list;
    m.generate(list);
    ASSERT_EQ(int(list.surfels.size()), m.count());
    for (std::size_t k = 0; k < list.surfels.size(); ++k) {
        const EmittedSurfel& e = list.surfels[k];
        ASSERT_TRUE(isOrthonormalFrame(e.normal, e.axisOne, e.axisTwo)) << "surfel " << k;
        if (m.rightHanded) {
            // Two unit axes at right angles have +normal or -normal as their cross product, so
            // this is about 1 for a right-handed frame and -1 for a left-handed one.
            ASSERT_GT(Vector3D::dotProduct(Vector3D::crossProduct(e.axisOne, e.axisTwo), e.normal), 0.999)
                << "surfel " << k;
        }
        ASSERT_TRUE(std::isfinite(e.position.x) && std::isfinite(e.position.y) && std::isfinite(e.position.z));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, EveryModel,
    testing::Values(
        model("Plane", PlaneParameters{}, planeSurfelCount, [](auto p, auto& l) { generatePlane(p, l); }, true),
        model("PlaneOdd", PlaneParameters{7, 3}, planeSurfelCount, [](auto p, auto& l) { generatePlane(p, l); }, true),
        // The strips' constant frames are orthonormal, but strip 2's is left-handed.
        model("Edge", EdgeParameters{}, edgeSurfelCount, [](auto p, auto& l) { generateEdge(p, l); }, false),
        model("EdgeOneArcPoint", EdgeParameters{1, 3, 2}, edgeSurfelCount, [](auto p, auto& l) { generateEdge(p, l); }, false),
        model("EdgeArcOnly", EdgeParameters{99, 0, 3}, edgeSurfelCount, [](auto p, auto& l) { generateEdge(p, l); }, true),
        model("Cylinder", CylinderParameters{}, cylinderSurfelCount, [](auto p, auto& l) { generateCylinder(p, l); }, true),
        model("CylinderOnePoint", CylinderParameters{3, 1}, cylinderSurfelCount,
              [](auto p, auto& l) { generateCylinder(p, l); }, true),
        model("Block", BlockParameters{}, blockSurfelCount, [](auto p, auto& l) { generateBlock(p, l); }, true),
        model("BlockUnit", BlockParameters{1, 1, 1}, blockSurfelCount, [](auto p, auto& l) { generateBlock(p, l); }, true)),
    [](const testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });
