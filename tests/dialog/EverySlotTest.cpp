#include "SlotTestSupport.h"
#include "../OrthonormalFrame.h"

#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct ModelCase
{
    const char* button;
    const char* objectName;
    std::vector<std::pair<const char*, int>> spinBoxes; // small values, so the sanitizer build stays quick
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.objectName;
}

const ModelCase models[] = {
    {"PushButton1", "Sphere", {{"subdivisionLevelsSpinBox", 3}, {"bumpsScaleSpinBox", 20}, {"bumpsFrequencySpinBox", 3}}},
    {"PushButton1_2", "Edge", {{"edgeRoundPointsSpinBox", 7}, {"edgeStraightPointsSpinBox", 4}, {"edgeMultiplicitySpinBox", 3}}},
    {"PushButton1_2_2", "Plane", {{"planeXPointsSpinBox", 6}, {"planeYPointsSpinBox", 5}}},
    {"PushButton4", "Block", {{"cubeXPointsSpinBox", 3}, {"cubeYPointsSpinBox", 4}, {"cubeZPointsSpinBox", 5}}},
    {"PushButton5", "Cylinder", {{"cylLengthPointsSpinBox", 4}, {"cylDiameterPointsSpinBox", 9}}},
    {"PushButton6", "New Copy", {}}, // of a block made first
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
        dialog.cubeXPointsSpinBox->setValue(2);
        click("PushButton4");
    }
    for (const auto& [name, value] : model.spinBoxes)
        dialog.findChild<QSpinBox*>(QLatin1String(name))->setValue(value);
    const int objectsBefore = scene->getNofObjects();

    CallLog log;
    click(model.button);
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
