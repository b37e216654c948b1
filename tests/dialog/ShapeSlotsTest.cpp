/*
 * Checks that the Edge, Cylinder and Block buttons turn their spin boxes into the right generator
 * input. Each case sets its values, clicks, and compares the stored surfels one by one with those
 * from a direct run of the generator. A separate test uses Block to check that a request over the
 * memory budget leaves the scene and its active object as they were.
 */
#include "Block.h"
#include "Cylinder.h"
#include "Edge.h"
#include "MessageBoxReader.h"
#include "SlotTestSupport.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// One case: what to enter, which button to click and what must come out. Spin boxes missing from
// the options keep the form's defaults.
struct Slot
{
    // Names the test case and must be unique, unlike the object name: two cases here create an
    // "Edge".
    const char* name;
    Model model;
    const char* objectName;
    std::vector<std::pair<const char*, int>> options;
    std::function<std::vector<SurfelRecord>()> expected; // what the generator gives for those values
};

void PrintTo(const Slot& slot, std::ostream* os)
{
    *os << slot.name;
}

// Binds parameters and generator into a function that collects the emitted surfels in order. The
// generator runs when the test calls it, not when the cases are registered.
template <typename Parameters, typename Generate>
std::function<std::vector<SurfelRecord>()> surfelsOf(Parameters parameters, Generate generate)
{
    // Captures by value, because the returned function outlives this call and its arguments.
    return [=] {
        std::vector<SurfelRecord> surfels;
        generate(parameters, [&](const Vector3D& p, const Vector3D& n, const Vector3D& a, const Vector3D& b) {
            surfels.push_back({p, n, a, b});
        });
        return surfels;
    };
}

using ShapeSlots = SlotTest<testing::TestWithParam<Slot>>;

} // namespace

// Distinct values in every spin box, so a box read into the wrong input
// shows up as a different model; the stored surfels compare exactly.
TEST_P(ShapeSlots, ReadTheirSpinBoxesAndStoreTheGeneratorsSurfels)
{
    const Slot slot = GetParam();
    for (const auto& [option, value] : slot.options)
        set(slot.model, option, value);
    click(slot.model);
    ASSERT_EQ(scene->getNofObjects(), 1);
    const Object* object = scene->getObject(0);
    EXPECT_EQ(object->getName(), QLatin1String(slot.objectName));
    const SurfelCollection* surfels = object->getSurfelCollection();
    const std::vector<SurfelRecord> expected = slot.expected();
    ASSERT_EQ(surfels->getNofSurfels(), int(expected.size()));
    EXPECT_EQ(surfels->capacity(), expected.size()); // reserved once, exactly
    for (int k = 0; k < surfels->getNofSurfels(); ++k) {
        const SurfelRecord& r = surfels->at(k);
        const SurfelRecord& e = expected[std::size_t(k)];
        ASSERT_TRUE(r.position == e.position && r.normal == e.normal && r.axisOne == e.axisOne &&
                    r.axisTwo == e.axisTwo)
            << "surfel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ShapeSlots,
    testing::Values(
        Slot{"Edge", Model::Edge, "Edge",
             {{"rounded-points", 4}, {"straight-points", 3}, {"multiplicity", 2}},
             surfelsOf(EdgeParameters{4, 3, 2}, [](auto p, auto&& e) { generateEdge(p, e); })},
        Slot{"Cylinder", Model::Cylinder, "Cylinder",
             {{"length-points", 3}, {"diameter-points", 5}},
             surfelsOf(CylinderParameters{3, 5}, [](auto p, auto&& e) { generateCylinder(p, e); })},
        Slot{"Cube", Model::Block, "Block",
             {{"x-points", 2}, {"y-points", 3}, {"z-points", 4}},
             surfelsOf(BlockParameters{2, 3, 4}, [](auto p, auto&& e) { generateBlock(p, e); })},
        Slot{"EdgeWithoutLayers", Model::Edge, "Edge", {{"multiplicity", 0}},
             surfelsOf(EdgeParameters{20, 50, 0}, [](auto p, auto&& e) { generateEdge(p, e); })}),
    [](const testing::TestParamInfo<Slot>& info) { return std::string(info.param.name); });

// The same check refuses a default cube against a small budget and the
// largest cube (about 29 GB) on a machine of 24 GiB, before any object exists.
TEST_F(ShapeSlots, ACubeThatDoesNotFitIsRefusedWithTheSceneUnchanged)
{
    // The fixture has a parameter type, but a TEST_F runs without a parameter, so GetParam() must
    // not be called here.
    Object* existing = new Object(QStringLiteral("Kept"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    scene->addObject(existing, true, false);
    setMemoryBudgetForTesting(100 * 1024); // the default cube needs 13 600 * 48 bytes
    MessageBoxReader reader;
    click(Model::Block);
    ASSERT_EQ(reader.messages.size(), 1);
    EXPECT_TRUE(reader.messages[0].startsWith(QLatin1String("Not enough memory to create the Block")))
        << qPrintable(reader.messages[0]);
    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getActiveObject(), existing);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The cast comes before the shift because 24 << 30 does not fit into a 32-bit int. At 9999
    // points each way, six faces of 9999 * 9999 surfels make 599 880 006, and at 48 bytes each
    // that is 28 794 240 288 bytes, or 26.8 GiB.
    setMemoryBudgetForTesting(std::uint64_t(24) << 30);
    for (const char* option : {"x-points", "y-points", "z-points"})
        set(Model::Block, option, 9999);
    click(Model::Block);
    // The reader is still the one from the first refusal, so the new message is the second in its
    // list.
    ASSERT_EQ(reader.messages.size(), 2);
    EXPECT_TRUE(reader.messages[1].contains(QLatin1String("it needs about 26.8 GiB"))) << qPrintable(reader.messages[1]);
    EXPECT_EQ(scene->getNofObjects(), 1);
}
