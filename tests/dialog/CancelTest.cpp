// The host's cancel, driven through the plug-in's real slots: a cancel asked
// for at a chosen host call stops the host's work from that call on, and the
// object that still reaches Scene::addObject is discarded.

#include "CurrentWork.h"
#include "MessageBoxReader.h"
#include "SlotTestSupport.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Counts the reports it gets; the phases seen, in order, without repeats.
struct CountingObserver : WorkObserver
{
    int reports = 0;
    std::vector<WorkPhase> phases;
    void progress(const WorkStatus& status) override
    {
        ++reports;
        if (phases.empty() || phases.back() != status.phase)
            phases.push_back(status.phase);
    }
};

struct CancelPoint
{
    const char* name;
    Model model;
    const char* call; // the host call, by its recorded prefix
    int occurrence;   // the how-manieth such call cancels (1: the first)
};

void PrintTo(const CancelPoint& point, std::ostream* out)
{
    *out << point.name;
}

class CancelTest : public SlotTest<testing::TestWithParam<CancelPoint>>
{
};
using HostStopTest = SlotTest<>;

} // namespace

TEST_P(CancelTest, CancelAtAChosenHostCallLeavesSceneActiveObjectAndCursorAsBefore)
{
    const CancelPoint point = GetParam();
    set(Model::Sphere, "levels", 4);
    set(Model::Block, "x-points", 60);
    // The scene before: one active object (the copy's source), a cursor of the user's own.
    click(Model::Plane);
    ASSERT_EQ(scene->getNofObjects(), 1);
    Object* before = scene->getObject(0);
    QApplication::setOverrideCursor(Qt::CrossCursor);

    CountingObserver observer;
    std::vector<std::string> afterCancel;
    int seen = 0;
    bool cancelled = false;
    {
        const WorkScope scope(&observer);
        setHostCallRecorder([&](const std::string& call) {
            if (cancelled)
                afterCancel.push_back(call);
            else if (call.rfind(point.call, 0) == 0 && ++seen == point.occurrence) {
                work::cancel();
                cancelled = true;
            }
        });
        click(point.model);
        setHostCallRecorder({});
        EXPECT_TRUE(work::cancelled());
    }
    ASSERT_TRUE(cancelled) << "the slot never made call " << point.occurrence << " of " << point.call;
    EXPECT_FALSE(work::cancelled()) << "the scope's end clears the cancel";

    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getObject(0), before);
    EXPECT_EQ(scene->getActiveObject(), before);
    EXPECT_EQ(overrideCursorDepth(), 1);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_GE(observer.reports, 1);

    // The plug-in still makes its calls in order, but the host does no work:
    // every later surfel lands on one discarded record (#0), every normal the
    // estimator gives is zero (no search), a walk over a source ends.
    // Only the normals computed before the cancel are not zero.
    ASSERT_FALSE(afterCancel.empty());
    EXPECT_EQ(afterCancel.back().rfind("addObject(", 0), 0u) << afterCancel.back();
    int estimatedNormals = 0;
    for (const std::string& call : afterCancel) {
        if (call.rfind("setSurfel", 0) == 0) {
            EXPECT_EQ(call.find("(#0,"), call.find('(')) << call;
        }
        if (call.rfind("setSurfelNormalTangentAxesSystem(#0, (0, 0, 0)", 0) != 0
            && call.rfind("setSurfelNormalTangentAxesSystem", 0) == 0)
            ++estimatedNormals;
        EXPECT_NE(call, "getNextSurfel()") << "the copy's walk went on after the cancel";
    }
    if (std::string(point.call) == "computeNormal") {
        EXPECT_EQ(estimatedNormals, point.occurrence - 1);
    }

    // The dialog is usable again: the same button now creates its object.
    click(point.model);
    EXPECT_EQ(scene->getNofObjects(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    AtChosenCalls, CancelTest,
    testing::Values(CancelPoint{"SphereBeforeTheEstimator", Model::Sphere, "NeighbourHood(", 1},
                    CancelPoint{"SphereAtTheFirstNormal", Model::Sphere, "computeNormal", 1},
                    CancelPoint{"SphereDuringEstimation", Model::Sphere, "computeNormal", 500},
                    CancelPoint{"SphereAtReserve", Model::Sphere, "reserve(", 1},
                    CancelPoint{"SphereDuringSurfelAdding", Model::Sphere, "addSurfel", 1500},
                    CancelPoint{"BlockDuringSurfelAdding", Model::Block, "addSurfel", 3000},
                    CancelPoint{"PlaneAtTheFirstSurfel", Model::Plane, "addSurfel", 1},
                    CancelPoint{"CopyDuringTheWalk", Model::Copy, "getNextSurfel", 3}),
    [](const testing::TestParamInfo<CancelPoint>& info) { return std::string(info.param.name); });

// Scene::addObject looks for a cancel at once before the object joins and
// again after its observers have taken it in: a cancel at either look (as a
// click queued in the work's last stretch, or one made while the window
// takes the object in) leaves no object and the active one as it was.
TEST_F(HostStopTest, ACancelWhileTheObjectIsAddedLeavesNoObjectAndTheActiveOneAsBefore)
{
    struct CancelAtAdding : WorkObserver
    {
        int cancelAt = 0;
        int seen = 0;
        void progress(const WorkStatus& status) override
        {
            if (status.phase == WorkPhase::Adding && ++seen == cancelAt)
                work::cancel();
        }
    };
    click(Model::Plane);
    Object* before = scene->getActiveObject();
    for (const int look : {1, 2}) {
        SCOPED_TRACE(look == 1 ? "before it joins" : "after its observers");
        std::vector<std::string> told;
        const auto added = QObject::connect(scene, &Scene::objectAdded, [&] { told.push_back("added"); });
        const auto removed = QObject::connect(scene, &Scene::objectRemoved, [&] { told.push_back("removed"); });
        CancelAtAdding observer;
        observer.cancelAt = look;
        {
            const WorkScope scope(&observer);
            click(Model::Block);
        }
        QObject::disconnect(added);
        QObject::disconnect(removed);
        EXPECT_EQ(observer.seen, 2 - (look == 1)) << "a discarded object has no observers to wait for";
        const std::vector<std::string> expected = look == 1 ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"added", "removed"};
        EXPECT_EQ(told, expected);
        EXPECT_EQ(scene->getNofObjects(), 1);
        EXPECT_EQ(scene->getActiveObject(), before);
        EXPECT_EQ(overrideCursorDepth(), 0);
    }
    click(Model::Block);
    EXPECT_EQ(scene->getNofObjects(), 2);
}

// The host's own failure (here: the progress display throwing) stops the
// work like a cancel, and no exception reaches the plug-in's code.
TEST_F(HostStopTest, AFailingObserverStopsTheWorkWithoutAnExceptionInThePlugIn)
{
    struct ThrowingObserver : WorkObserver
    {
        void progress(const WorkStatus&) override { throw std::runtime_error("broken display"); }
    } observer;
    {
        const WorkScope scope(&observer);
        click(Model::Plane);
        EXPECT_EQ(work::failure(), QLatin1String("the progress display failed"));
    }
    EXPECT_EQ(scene->getNofObjects(), 0);
    EXPECT_EQ(overrideCursorDepth(), 0);
}

// The cursor goes before the message box comes: the user reads a refusal
// under the normal cursor, not the wait cursor.
TEST_F(HostStopTest, TheWaitCursorIsRestoredBeforeARefusalsMessageBoxAppears)
{
    struct CursorAtMessage : MessageBoxReader
    {
        std::vector<int> depths;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(watched))
                depths.push_back(overrideCursorDepth());
            return MessageBoxReader::eventFilter(watched, event);
        }
    } reader;
    setMemoryBudgetForTesting(64 * 1024);
    click(Model::Plane);        // "Not enough memory to create the Plane..."
    click(Model::Copy);         // "There is no active object to copy..."
    set(Model::Sphere, "levels", 9);
    click(Model::Sphere);       // "Not enough memory to create the Sphere..."
    ASSERT_EQ(reader.messages.size(), 3u);
    EXPECT_TRUE(reader.messages[1].startsWith(QLatin1String("There is no active object"))) << qPrintable(reader.messages[1]);
    EXPECT_EQ(reader.depths, (std::vector<int>{0, 0, 0}));
}
