/*
 * Checks the steps that creating a model goes through, using the Plane button and, for a model
 * without surfels, a direct call of createModel. The call log pins their order: get the scene,
 * construct the object, set the descriptor, reserve, fill, and add the finished object last.
 * Further tests check that the override-cursor stack is left as it was found and that a request
 * over the memory budget stops before an object is constructed.
 */
#include "CreationSequence.h"
#include "MemoryBudget.h"
#include "MessageBoxReader.h"
#include "SlotTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CreationSequenceTest = SlotTest<>;

} // namespace

TEST_F(CreationSequenceTest, PlaneSlotMakesTheHostCallsInOrderUnderTheWaitCursor)
{
    dialog.planeXPointsSpinBox->setValue(2);
    dialog.planeYPointsSpinBox->setValue(1);
    // No shortening function is passed, so positions and axes appear in full. The log starts after
    // the spin boxes are set and sees the click alone.
    CallLog log;
    click(Model::Plane);
    const std::string descriptor = std::to_string(SurfelInterface::BaseSurfel_PropertyDescriptor);
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "wait getInstance()",
                             "wait Object(\"Plane\", " + descriptor + ")",
                             "wait getSurfelCollection(\"Plane\")",
                             "wait setPropertyDescriptor(2083, true)",
                             "wait reserve(2)",
                             "wait addSurfel(false)",
                             "wait setSurfelPosition(#0, (-1, 0, 0), false)",
                             "wait setSurfelNormalTangentAxesSystem(#0, (0, 0, 1), (1, 0, 0), (0, 1, 0), false)",
                             "wait addSurfel(false)",
                             "wait setSurfelPosition(#1, (0, 0, 0), false)",
                             "wait setSurfelNormalTangentAxesSystem(#1, (0, 0, 1), (1, 0, 0), (0, 1, 0), false)",
                             "wait addObject(\"Plane\", true, true)",
                         }));
    EXPECT_EQ(overrideCursorDepth(), 0);
    ASSERT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getActiveObject(), scene->getObject(0));
    EXPECT_EQ(scene->getObject(0)->getSurfelCollection()->getNofSurfels(), 2);
}

TEST_F(CreationSequenceTest, AnObjectWithoutSurfelsStillReachesTheScene)
{
    CallLog log;
    // The generator emits nothing, which matches the announced count of 0. Its generic parameter
    // accepts whatever emitter createModel hands over.
    createModel(&dialog, QStringLiteral("Nothing"), 0, [](auto&&) {});
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "wait getInstance()",
                             "wait Object(\"Nothing\", " + std::to_string(SurfelInterface::BaseSurfel_PropertyDescriptor) + ")",
                             "wait getSurfelCollection(\"Nothing\")",
                             "wait setPropertyDescriptor(2083, true)",
                             "wait reserve(0)",
                             "wait addObject(\"Nothing\", true, true)",
                         }));
    ASSERT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getObject(0)->getName(), QLatin1String("Nothing"));
    EXPECT_EQ(overrideCursorDepth(), 0);
}

TEST_F(CreationSequenceTest, ClickLeavesTheCursorStackAsDeepAsBefore)
{
    // A cursor set beforehand shows whether the click pops more than it pushed; with an empty
    // stack, one restore too many would go unnoticed.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    click(Model::Plane);
    EXPECT_EQ(overrideCursorDepth(), 1);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    // The fixture's tear-down leaves the cursor stack alone, so this test has to pop its own
    // entry.
    QApplication::restoreOverrideCursor();
}

TEST_F(CreationSequenceTest, ARequestThatDoesNotFitIsRefusedAndTheSceneStaysAsItWas)
{
    setMemoryBudgetForTesting(64 * 1024); // a plane of 50 x 50 needs 120 000 bytes
    MessageBoxReader reader;
    CallLog log;
    click(Model::Plane);
    EXPECT_EQ(scene->getNofObjects(), 0);
    EXPECT_EQ(overrideCursorDepth(), 0);
    ASSERT_EQ(reader.messages.size(), 1);
    EXPECT_TRUE(reader.messages[0].startsWith(QLatin1String("Not enough memory to create the Plane"))) << qPrintable(reader.messages[0]);
    // Compared before the second click, because the log is still recording and would grow.
    EXPECT_EQ(log.calls, std::vector<std::string>{"wait getInstance()"});

    // 1 048 576 bytes hold the same 120 000, so the plane refused above is now created from the
    // same dialog.
    setMemoryBudgetForTesting(1024 * 1024);
    click(Model::Plane);
    EXPECT_EQ(scene->getNofObjects(), 1);
}
