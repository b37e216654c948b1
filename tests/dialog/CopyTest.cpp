/*
 * Clicks the dialog's Copy button on a prepared scene and checks what reaches the scene, the user
 * and the host call log. Sources are added before a CallLog starts, so the log holds only the
 * calls of the click. Two tests compare the log for a filled and an empty source; two others cover
 * refusals, with no active object and with too little memory. The fixture's tear-down empties the
 * scene and resets the budget, so the tests don't do it themselves.
 */
#include "CreationSequence.h"
#include "MessageBoxReader.h"
#include "SlotTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The surfel setters cut after the surfel's index: the order is checked
// with the log, the values on the stored surfels.
std::string withoutSurfelValues(const std::string& call)
{
    // The log hands over the bare call, before "wait " is put in front, so the prefix test sees
    // the call's name. "setSurfelPosition(#0, (1, 2, 3), false)" becomes "setSurfelPosition(#0"
    // without a closing bracket, which is how the expected entries are spelled.
    return call.rfind("setSurfel", 0) == 0 ? call.substr(0, call.find(',')) : call;
}

bool cursorStackEmpty() { return QApplication::overrideCursor() == nullptr; }

class CopyTest : public SlotTest<>
{
protected:
    void clickFromActive() { click(Model::Copy); }

    // The added object also becomes the active one, so a click on Copy picks it up without further
    // setup.
    Object* addSource(const std::vector<SurfelRecord>& surfels)
    {
        auto* source = new Object(QStringLiteral("Source"), SurfelInterface::BaseSurfel_PropertyDescriptor);
        source->getSurfelCollection()->assign(surfels);
        scene->addObject(source, true, true);
        return source;
    }
};

const std::string descriptor = std::to_string(SurfelInterface::BaseSurfel_PropertyDescriptor);

} // namespace

// The expected axes follow the fixed arithmetic of the tangent frame, so they
// compare exactly.
TEST_F(CopyTest, CopiesPositionsAndNormalsInOrderWithFreshAxesExactly)
{
    // Used for the normal (1, 1, 1), whose second axis is the normalized cross product of normal
    // and first axis: (1, 1, 1) x (-r2, r2, 0) = (-r2, -r2, 2 * r2), and dividing by the square
    // root of 3 turns r2 into r6.
    const float r2 = float(1 / std::sqrt(2.0)), r6 = float(1 / std::sqrt(6.0));
    // The first surfel's axes are no frame at all, so a copy that took over the source's axes
    // would fail.
    const std::vector<SurfelRecord> source{
        {{1, 2, 3}, {0, 0, 2}, {9, 9, 9}, {8, 8, 8}},   // a long normal is passed on as it is
        {{0, 0, 10}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  // a block's +z face: the same axes
        {{0, 10, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  // a block's +y face: other axes
        {{-4, 5, -6}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, // a zero normal: zero axes
        {{7, 8, 9}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    };
    const std::vector<SurfelRecord> expected{
        {{1, 2, 3}, {0, 0, 2}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, 10}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 10, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{-4, 5, -6}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {{7, 8, 9}, {1, 1, 1}, {-r2, r2, 0}, {-r6, -r6, 2 * r6}},
    };
    Object* original = addSource(source);

    CallLog log(withoutSurfelValues);
    clickFromActive();
    std::vector<std::string> calls{"wait getInstance()",
                                   "wait getActiveObject()",
                                   "wait getSurfelCollection(\"Source\")",
                                   "wait Object(\"New Copy\", " + descriptor + ")",
                                   "wait getSurfelCollection(\"New Copy\")",
                                   "wait setPropertyDescriptor(2083, true)",
                                   "wait reserve(5)",
                                   "wait getFirstSurfel()"};
    // getNextSurfel() also follows the last surfel, where it finds the end. With 8 calls before
    // the loop, 5 * 4 in it and the final addObject, the log has 29 entries.
    for (int i = 0; i < 5; ++i)
        for (const std::string& call : {std::string("wait addSurfel(false)"), "wait setSurfelPosition(#" + std::to_string(i),
                                        "wait setSurfelNormalTangentAxesSystem(#" + std::to_string(i), std::string("wait getNextSurfel()")})
            calls.push_back(call);
    calls.push_back("wait addObject(\"New Copy\", true, true)");
    EXPECT_EQ(log.calls, calls);
    EXPECT_TRUE(cursorStackEmpty());

    ASSERT_EQ(scene->getNofObjects(), 2);
    const Object* copy = scene->getObject(1);
    EXPECT_EQ(scene->getActiveObject(), copy);
    EXPECT_EQ(copy->getName(), QLatin1String("New Copy"));
    ASSERT_EQ(copy->getSurfelCollection()->getNofSurfels(), 5);
    for (int i = 0; i < 5; ++i) {
        const SurfelRecord& got = copy->getSurfelCollection()->at(i);
        const SurfelRecord& want = expected[std::size_t(i)];
        EXPECT_EQ(got.position, want.position) << i;
        EXPECT_EQ(got.normal, want.normal) << i;
        EXPECT_EQ(got.axisOne, want.axisOne) << i;
        EXPECT_EQ(got.axisTwo, want.axisTwo) << i;
    }
    // The source keeps every bit, its old axes included.
    ASSERT_EQ(original->getSurfelCollection()->getNofSurfels(), 5);
    // Comparing bytes is stricter than ==, which takes 0 and -0 as equal. The size check above
    // keeps the read within the stored surfels.
    EXPECT_EQ(std::memcmp(original->getSurfelCollection()->data(), source.data(), 5 * sizeof(SurfelRecord)), 0);
}

TEST_F(CopyTest, AnEmptySourceGivesAnEmptyCopy)
{
    addSource({});
    CallLog log(withoutSurfelValues);
    clickFromActive();
    // The walk over the source still starts with getFirstSurfel(), but no addSurfel or
    // getNextSurfel() may follow.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"wait getInstance()", "wait getActiveObject()",
                                                   "wait getSurfelCollection(\"Source\")",
                                                   "wait Object(\"New Copy\", " + descriptor + ")",
                                                   "wait getSurfelCollection(\"New Copy\")",
                                                   "wait setPropertyDescriptor(2083, true)", "wait reserve(0)",
                                                   "wait getFirstSurfel()", "wait addObject(\"New Copy\", true, true)"}));
    ASSERT_EQ(scene->getNofObjects(), 2);
    EXPECT_EQ(scene->getObject(1)->getName(), QLatin1String("New Copy"));
    EXPECT_EQ(scene->getObject(1)->getSurfelCollection()->getNofSurfels(), 0);
    EXPECT_TRUE(cursorStackEmpty());
}

TEST_F(CopyTest, WithoutAnActiveObjectNothingIsCreatedAndTheUserIsTold)
{
    // The first pass runs on an empty scene and ends by adding a source; the second deselects that
    // source, so one object is present but none is active. The count to keep is therefore 0, then
    // 1.
    for (const bool objectInScene : {false, true}) {
        SCOPED_TRACE(objectInScene ? "an object, none active" : "an empty scene");
        if (objectInScene)
            scene->setActiveObject(nullptr);
        const int objectsBefore = scene->getNofObjects();
        MessageBoxReader reader;
        CallLog log(withoutSurfelValues);
        clickFromActive();
        EXPECT_EQ(log.calls, (std::vector<std::string>{"wait getInstance()", "wait getActiveObject()"}));
        EXPECT_EQ(scene->getNofObjects(), objectsBefore);
        EXPECT_TRUE(cursorStackEmpty());
        EXPECT_EQ(reader.messages,
                  QStringList{QStringLiteral("There is no active object to copy: load or select an object first.")});
        addSource({{{1, 2, 3}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}});
    }
}

TEST_F(CopyTest, ACopyThatDoesNotFitIntoMemoryIsRefused)
{
    addSource(std::vector<SurfelRecord>(1000, SurfelRecord{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}}));
    // The budget equals the size of the whole copy, so only the part kept free causes the refusal:
    // nine tenths hold 900 of the 1000 surfels.
    setMemoryBudgetForTesting(1000 * CreationSequence::bytesPerSurfel); // less the tenth kept free
    MessageBoxReader reader;
    clickFromActive();
    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_TRUE(cursorStackEmpty());
    ASSERT_EQ(reader.messages.size(), 1);
    EXPECT_TRUE(reader.messages[0].startsWith(QLatin1String("Not enough memory to create the New Copy"))) << qPrintable(reader.messages[0]);
}
