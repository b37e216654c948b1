/*
 * Drives the sphere's slot through the real dialog and checks what comes out of it: the order of
 * the host calls, the geometry of the surfels, repeatability, the refusals and the clean-up of
 * queued patches. create() sets the three spin boxes and clicks the button, a CallLog alive during
 * the click records the host calls, and lastSurfels() reads the newest object back from the scene.
 * A log, a message reader or a memory budget has to be in place before create(), because the slot
 * does its work within the click. The expected surfel counts follow 6 * 4^level + 2.
 */
#include "MessageBoxReader.h"
#include "SlotTestSupport.h"
#include "Sphere.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The per-point calls without their arguments.
std::string withoutPointValues(const std::string& call)
{
    // "setSurfel" matches both setSurfelPosition and setSurfelNormalTangentAxesSystem, while
    // addSurfel(false) keeps its argument. CallLog adds its "wait " prefix after this cut, so the
    // prefix survives.
    if (call.find("setSourcePoint") != std::string::npos || call.find("setSurfel") != std::string::npos)
        return call.substr(0, call.find('('));
    return call;
}

class SphereSlotTest : public SlotTest<>
{
protected:
    // A QSpinBox clamps a value to its range, so a number outside the range would quietly build a
    // different sphere.
    void create(int level, int scale, int frequency)
    {
        dialog.subdivisionLevelsSpinBox->setValue(level);
        dialog.bumpsScaleSpinBox->setValue(scale);
        dialog.bumpsFrequencySpinBox->setValue(frequency);
        click(Model::Sphere);
    }
    // Needs at least one object in the scene: with none, the index would be -1.
    const SurfelCollection& lastSurfels() const
    {
        return *static_cast<const Object*>(scene->getObject(scene->getNofObjects() - 1))->getSurfelCollection();
    }
};

double length(const Vector3D& v)
{
    return std::sqrt(Vector3D::dotProduct(v, v));
}

} // namespace

TEST_F(SphereSlotTest, LevelOneRunsTheThirteenStepsInOrderUnderTheWaitCursor)
{
    CallLog log(withoutPointValues);
    create(1, 3, 4);
    const std::string descriptor = std::to_string(SurfelInterface::BaseSurfel_PropertyDescriptor);
    // The first six calls are split off by iterator below, which would run past the end of a
    // shorter log, so this check must stop the test.
    ASSERT_GE(log.calls.size(), 7u);
    const std::vector<std::string> head(log.calls.begin(), log.calls.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"wait getInstance()", "wait Object(\"Sphere\", " + descriptor + ")",
                                              "wait getSurfelCollection(\"Sphere\")", "wait setPropertyDescriptor(2083, true)",
                                              "wait NeighbourHood(26 points, 10)", "wait setNofNeighbours(20)"}));
    // One query per kept point, then the estimator goes before reserve.
    std::vector<std::string> expectedTail;
    // 26 is 6 * 4^1 + 2. The tail comes to 2 * 26 + 2 + 3 * 26 + 1 = 133 calls, and comparing it
    // whole catches an extra call as well as a missing one.
    for (int k = 0; k < 26; ++k) {
        expectedTail.push_back("wait setSourcePoint");
        expectedTail.push_back("wait computeNormal()");
    }
    expectedTail.push_back("wait ~NeighbourHood()");
    expectedTail.push_back("wait reserve(26)");
    for (int k = 0; k < 26; ++k) {
        expectedTail.push_back("wait addSurfel(false)");
        expectedTail.push_back("wait setSurfelPosition");
        expectedTail.push_back("wait setSurfelNormalTangentAxesSystem");
    }
    expectedTail.push_back("wait addObject(\"Sphere\", true, true)");
    // The log is still recording here, so it is compared before the checks below make scene calls
    // of their own.
    EXPECT_EQ(std::vector<std::string>(log.calls.begin() + 6, log.calls.end()), expectedTail);

    EXPECT_EQ(overrideCursorDepth(), 0);
    EXPECT_TRUE(dialog.patchList.isEmpty());
    ASSERT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getActiveObject(), scene->getObject(0));
    EXPECT_EQ(scene->getObject(0)->getName(), QLatin1String("Sphere"));
    const SurfelCollection& surfels = lastSurfels();
    ASSERT_EQ(surfels.getNofSurfels(), 26);
    for (int k = 1; k < 26; ++k)
        EXPECT_LE(surfels.at(k - 1).position.x, surfels.at(k).position.x) << "surfels in ascending x";
}

TEST_F(SphereSlotTest, APlainSphereAtLevelSixHasRadialOutwardNormalsAndUnitFrames)
{
    // Scale 0 leaves the sphere without bumps, so each point must lie 20 from the centre and its
    // true normal is the radius itself.
    create(6, 0, 4);
    const SurfelCollection& surfels = lastSurfels();
    ASSERT_EQ(surfels.getNofSurfels(), 24578);
    const Vector3D centre(0, 0, 35);
    const double oneDegree = std::cos(M_PI / 180);
    for (int k = 0; k < surfels.getNofSurfels(); ++k) {
        const SurfelRecord& s = surfels.at(k);
        const Vector3D radial = s.position - centre;
        ASSERT_NEAR(length(radial), 20.0, 1e-4);
        // Dividing by both lengths makes this the cosine of the angle alone. It falls as the angle
        // grows, so a value above cos(1 degree), about 0.99985, means a smaller angle; an inward
        // normal would give a negative value.
        const double cosine = Vector3D::dotProduct(radial, s.normal) / (length(radial) * length(s.normal));
        ASSERT_GT(cosine, oneDegree) << "surfel " << k; // within 1 degree, and outward
        ASSERT_NEAR(length(s.normal), 1.0, 1e-6);
        ASSERT_NEAR(length(s.axisOne), 1.0, 1e-6);
        ASSERT_NEAR(length(s.axisTwo), 1.0, 1e-6);
        ASSERT_NEAR(Vector3D::dotProduct(s.axisOne, s.normal), 0.0, 1e-6);
        ASSERT_NEAR(Vector3D::dotProduct(s.axisTwo, s.normal), 0.0, 1e-6);
        ASSERT_NEAR(Vector3D::dotProduct(s.axisOne, s.axisTwo), 0.0, 1e-6);
    }
    EXPECT_TRUE(dialog.patchList.isEmpty());
}

TEST_F(SphereSlotTest, TheDefaultsGive24578SurfelsBetweenRadii19Point4And20Point6AndTheSameTwice)
{
    // Both runs use the same dialog, so anything the first leaves behind that affects the second
    // shows up in the comparison.
    create(6, 3, 4);
    create(6, 3, 4);
    ASSERT_EQ(scene->getNofObjects(), 2);
    const SurfelCollection& first = *static_cast<const Object*>(scene->getObject(0))->getSurfelCollection();
    const SurfelCollection& second = lastSurfels();
    ASSERT_EQ(first.getNofSurfels(), 24578);
    ASSERT_EQ(second.getNofSurfels(), 24578);
    for (int k = 0; k < first.getNofSurfels(); ++k) {
        const double r = length(first.at(k).position - Vector3D(0, 0, 35));
        // Scale 3 moves the radius of 20 by at most 0.6, which is 3 percent; the 1e-4 is room for
        // rounding.
        ASSERT_GE(r, 19.4 - 1e-4);
        ASSERT_LE(r, 20.6 + 1e-4);
    }
    // The byte count comes from the first collection, so the equal sizes asserted above keep the
    // read inside the second.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(SurfelRecord) * std::size_t(first.getNofSurfels())), 0)
        << "the same spin-box values give the same object bit for bit";
}

TEST_F(SphereSlotTest, ALevelThatDoesNotFitIsRefusedBeforeTheFirstPatch)
{
    // Made before the budget shrinks and the log starts, this object is the active one that the
    // refusal must leave alone.
    create(1, 0, 1);
    ASSERT_EQ(scene->getNofObjects(), 1);
    Object* before = scene->getActiveObject();

    // Enough for level 3, not for level 4.
    setMemoryBudgetForTesting(spherePeakBytes(3) * 2);
    MessageBoxReader reader;
    CallLog log(withoutPointValues);
    create(4, 3, 4);
    EXPECT_EQ(log.calls, std::vector<std::string>{"wait getInstance()"});
    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getActiveObject(), before);
    EXPECT_EQ(overrideCursorDepth(), 0);
    EXPECT_TRUE(dialog.patchList.isEmpty());
    ASSERT_EQ(reader.messages.size(), 1);
    EXPECT_TRUE(reader.messages[0].startsWith(QLatin1String("Not enough memory to create the Sphere"))) << qPrintable(reader.messages[0]);

    // The reduced budget still applies, so this shows that the refusal depends on the level and
    // that the dialog works on after it. The message count staying at 1 rules out a second
    // refusal.
    create(3, 3, 4);
    EXPECT_EQ(scene->getNofObjects(), 2);
    EXPECT_EQ(lastSurfels().getNofSurfels(), 386);
    EXPECT_EQ(reader.messages.size(), 1);
}

// From level 15 on the surfels outnumber an int, so however much memory the
// machine has, the level is refused before the first patch.
TEST_F(SphereSlotTest, ALevelWhoseSurfelsOutnumberAnIntIsRefusedWhateverTheMemory)
{
    // With the largest possible budget, memory cannot be the reason for the refusal. Level 15
    // would need 6 * 4^15 + 2 = 6442450946 surfels, while level 14, with 1610612738, still fits an
    // int.
    setMemoryBudgetForTesting(std::numeric_limits<std::uint64_t>::max());
    MessageBoxReader reader;
    CallLog log(withoutPointValues);
    create(15, 3, 4);
    EXPECT_EQ(log.calls, std::vector<std::string>{"wait getInstance()"});
    EXPECT_EQ(scene->getNofObjects(), 0);
    EXPECT_EQ(overrideCursorDepth(), 0);
    EXPECT_TRUE(dialog.patchList.isEmpty());
    ASSERT_EQ(reader.messages.size(), 1);
    // The whole text is compared: it tells this refusal from the memory one, and its 15 shows that
    // the spin box did not clamp the level.
    EXPECT_EQ(reader.messages[0],
              QLatin1String("The Sphere of 15 subdivision levels would have more surfels than an object can hold."));
}

// patchList owns nothing, so a dialog destroyed with patches still queued must
// delete them itself. LeakSanitizer sees a lost patch; the check is made here,
// so that this test is the one that fails.
TEST(SphereDialog, DestroyingTheDialogDeletesThePatchesStillQueued)
{
    // Held by pointer instead of by the fixture, so that the dialog can be destroyed in the middle
    // of the test.
    auto dialog = std::make_unique<Genesor_DialogImpl>();
    appendInitialSpherePatches(2, dialog->patchList);
    subdivideSpherePatches(dialog->patchList);
    // 96 is 6 * 4^2, which proves that there are patches to lose before the dialog goes.
    ASSERT_EQ(dialog->patchList.size(), 96);
    dialog.reset();
#ifdef __SANITIZE_ADDRESS__
    // Returns non-zero when it finds a leak, without ending the process. It has to follow the
    // reset, since memory still reachable through the dialog does not count as leaked.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
