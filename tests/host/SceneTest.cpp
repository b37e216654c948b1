/*
 * Checks the scene's object list, active object and signals, and the text log of host calls. Both
 * tests work on the one shared Scene, so the fixture empties it after each. Callbacks append to
 * vectors local to a test, which therefore has to detach them before it returns.
 */
#include "HostCallRecorder.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct SceneTest : testing::Test
{
    Scene* scene = Scene::getInstance();
    void TearDown() override
    {
        scene->clear();
        setHostCallRecorder({});
    }
};
} // namespace

TEST_F(SceneTest, OwnsObjectsTracksTheActiveOneAndTellsObservers)
{
    std::vector<std::string> events;
    QObject::connect(scene, &Scene::objectAdded, [&](Object* o) { events.push_back("added " + o->getName().toStdString()); });
    QObject::connect(scene, &Scene::objectRemoved, [&](Object* o) { events.push_back("removed " + o->getName().toStdString()); });
    QObject::connect(scene, &Scene::activeObjectChanged,
                     [&](Object* o) { events.push_back("active " + (o ? o->getName().toStdString() : "none")); });

    auto* first = new Object(QStringLiteral("A"), 0);
    auto* second = new Object(QStringLiteral("B"), 0);
    EXPECT_EQ(scene->addObject(first, true, true), QStringLiteral("A"));
    scene->addObject(second, false, true);
    // B was added with false as its second argument, so A stays active.
    EXPECT_EQ(scene->getActiveObject(), first);
    EXPECT_EQ(scene->getNofObjects(), 2);
    EXPECT_EQ(scene->getObject(1), second);

    scene->deleteObject(first);
    // Removing the active object leaves none active; B is not promoted.
    EXPECT_EQ(scene->getActiveObject(), nullptr);
    EXPECT_EQ(scene->getNofObjects(), 1);
    scene->addObject(second, true, true); // already owned: nothing changes
    EXPECT_EQ(scene->getNofObjects(), 1);

    // The active object is cleared before the removal is announced, and the removed object must
    // still exist then, because the handler reads its name.
    EXPECT_EQ(events, (std::vector<std::string>{"added A", "active A", "added B", "active none", "removed A"}));
    // The handlers hold a reference to events, which is gone by the time TearDown calls clear().
    scene->disconnect();
}

TEST_F(SceneTest, RecorderSeesHostCallsInOrderOnlyWhileSet)
{
    std::vector<std::string> calls;
    setHostCallRecorder([&](const std::string& call) { calls.push_back(call); });
    // The fixture fetched the scene before the recorder was set, so this second call supplies the
    // first logged entry.
    Scene* s = Scene::getInstance();
    auto* object = new Object(QStringLiteral("P"), 3);
    SurfelCollection* surfels = object->getSurfelCollection();
    surfels->setPropertyDescriptor(2083, true);
    surfels->reserve(1);
    SurfelInterface* surfel = surfels->addSurfel(false);
    s->setSurfelPosition(surfel, Vector3D(1, 2, 0.5f), false);
    s->setSurfelNormalTangentAxesSystem(surfel, Vector3D(0, 0, 1), Vector3D(1, 0, 0), Vector3D(0, 1, 0), false);
    s->addObject(object, true, true);
    setHostCallRecorder({});
    // Made with the recorder cleared, this call must add no entry to the list.
    Scene::getInstance();

    EXPECT_EQ(calls, (std::vector<std::string>{
                         "getInstance()",
                         "Object(\"P\", 3)",
                         "getSurfelCollection(\"P\")",
                         "setPropertyDescriptor(2083, true)",
                         "reserve(1)",
                         "addSurfel(false)",
                         "setSurfelPosition(#0, (1, 2, 0.5), false)",
                         "setSurfelNormalTangentAxesSystem(#0, (0, 0, 1), (1, 0, 0), (0, 1, 0), false)",
                         "addObject(\"P\", true, true)",
                     }));
}
