// The window's Estimate Normals with the consistent orientation: offered
// first, right where the centroid rule fails, and undone as any estimate.
#include "WindowTestFixture.h"

#include "NormalEstimation.h"
#include "UndoCommands.h"
#include "estimator/SampledShapes.h"

#include <QComboBox>
#include <QUndoStack>

namespace {

// A binary PLY file of positions only.
QString writePositions(const QString& path, const std::vector<Vector3D>& points)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(qsizetype(points.size()))
               + "\nproperty float x\nproperty float y\nproperty float z\nend_header\n");
    // The points go out as they lie in memory, which matches the header only while Vector3D is
    // three packed floats and the host is little-endian.
    file.write(reinterpret_cast<const char*>(points.data()), qint64(points.size() * sizeof(Vector3D)));
    return path;
}

QByteArray surfelBytes(const Object& object)
{
    const SurfelCollection* surfels = object.getSurfelCollection();
    // This constructor copies the bytes, so a snapshot keeps its values when the surfels change
    // later. Comparing snapshots covers every field of the records, not just the normals.
    return QByteArray(reinterpret_cast<const char*>(surfels->data()), qsizetype(surfels->getNofSurfels() * sizeof(SurfelRecord)));
}

std::vector<Vector3D> normalsOf(const Object& object)
{
    std::vector<Vector3D> normals;
    for (int i = 0; i < object.getSurfelCollection()->getNofSurfels(); ++i)
        normals.push_back(object.getSurfelCollection()->at(i).normal);
    return normals;
}

} // namespace

TEST_F(WindowTest, ConsistentOrientationIsOfferedFirstHoldsOnATorusAndIsUndone)
{
    open({});
    QTemporaryDir folder;
    const SampledShape torus = sampledTorus(20000, 3, 1, 3);
    ASSERT_TRUE(window->openFile(writePositions(folder.filePath(QStringLiteral("torus.ply")), torus.points)));
    const Object* object = scene->getActiveObject();
    ASSERT_NE(object, nullptr);

    // The dialog is never shown. The test reads its initial choices and passes them on to the
    // window, as if the user had accepted them unchanged.
    EstimateNormalsDialog dialog(object->getName());
    const auto* choices = dialog.findChild<QComboBox*>(QStringLiteral("orientation"));
    ASSERT_NE(choices, nullptr);
    ASSERT_EQ(choices->count(), 4);
    EXPECT_EQ(choices->itemData(0).toInt(), int(NormalOrientation::Consistent));
    EXPECT_EQ(dialog.orientation(), NormalOrientation::Consistent);

    // Taken before the estimate, as this is the state that undo must bring back byte for byte.
    const QByteArray read = surfelBytes(*object);
    ASSERT_TRUE(window->estimateActiveNormals(dialog.neighbours(), dialog.orientation()));
    EXPECT_GE(outwardShare(normalsOf(*object), torus.outward), 0.999);
    // The 20 here is the dialog's initial neighbour count, so this line fails if that default
    // changes.
    EXPECT_EQ(window->history()->notes(object).provenance.last(), QStringLiteral("normals estimated k=20 orientation=consistent"));
    const QByteArray consistent = surfelBytes(*object);

    QUndoStack* stack = window->history()->stack();
    stack->undo();
    // The active object is fetched again after each undo or redo, so the check does not depend on
    // the pointer taken before the estimate.
    EXPECT_EQ(surfelBytes(*scene->getActiveObject()), read);
    stack->redo();
    EXPECT_EQ(surfelBytes(*scene->getActiveObject()), consistent);
    // The rule it improves on turns the torus's inner side inwards.
    ASSERT_TRUE(window->estimateActiveNormals(20, NormalOrientation::AwayFromCentroid));
    // Around the hole, a normal that points out of the tube points towards the centroid, so the
    // rule flips it. The same 20 neighbours are used as before, which leaves the orientation as
    // the only difference between the two results.
    EXPECT_LT(outwardShare(normalsOf(*scene->getActiveObject()), torus.outward), 0.9);
}
