#include "SlotTestSupport.h"
#include "../OrthonormalFrame.h"

#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct ModelCase
{
    Model model;
    const char* objectName;
    std::vector<std::pair<const char*, int>> options; // small values, so the sanitizer build stays quick
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.objectName;
}

const ModelCase models[] = {
    {Model::Sphere, "Sphere", {{"levels", 3}, {"bumps-scale", 20}, {"bumps-frequency", 3}}},
    {Model::Edge, "Edge", {{"rounded-points", 7}, {"straight-points", 4}, {"multiplicity", 3}}},
    {Model::Plane, "Plane", {{"x-points", 6}, {"y-points", 5}}},
    {Model::Block, "Block", {{"x-points", 3}, {"y-points", 4}, {"z-points", 5}}},
    {Model::Cylinder, "Cylinder", {{"length-points", 4}, {"diameter-points", 9}}},
    {Model::Copy, "New Copy", {}}, // of a block made first
};

using EverySlot = SlotTest<testing::TestWithParam<ModelCase>>;

} // namespace

// What every model promises, whichever slot made it: the count it reserved is
// the count it added, the normal is a unit vector, and the two tangent axes
// are unit vectors orthogonal to each other and to the normal.
TEST_P(EverySlot, ReservesWhatItAddsAndGivesEverySurfelAnOrthonormalFrame)
{
    const ModelCase model = GetParam();
    if (model.objectName == std::string("New Copy")) {
        set(Model::Block, "x-points", 2);
        click(Model::Block);
    }
    for (const auto& [option, value] : model.options)
        set(model.model, option, value);
    const int objectsBefore = scene->getNofObjects();

    CallLog log;
    click(model.model);
    ASSERT_EQ(scene->getNofObjects(), objectsBefore + 1);
    const Object* object = scene->getObject(objectsBefore);
    EXPECT_EQ(object->getName(), QLatin1String(model.objectName));
    EXPECT_EQ(scene->getActiveObject(), object);
    EXPECT_EQ(overrideCursorDepth(), 0);

    const SurfelCollection& surfels = *object->getSurfelCollection();
    std::vector<std::string> reserves;
    for (const std::string& call : log.calls)
        if (call.find("reserve(") != std::string::npos)
            reserves.push_back(call);
    EXPECT_EQ(reserves, std::vector<std::string>{"wait reserve(" + std::to_string(surfels.getNofSurfels()) + ")"});
    ASSERT_GT(surfels.getNofSurfels(), 0);

    for (int i = 0; i < surfels.getNofSurfels(); ++i) {
        const SurfelRecord& s = surfels.at(i);
        ASSERT_TRUE(isOrthonormalFrame(s.normal, s.axisOne, s.axisTwo)) << "surfel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Slots, EverySlot, testing::ValuesIn(models),
                         [](const testing::TestParamInfo<ModelCase>& info) {
                             std::string name = info.param.objectName;
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });
