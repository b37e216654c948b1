#include "WindowTestFixture.h"

#include "InfoPanel.h"

#include <QTimer>

namespace {

// A square grid of n x n surfels one unit apart in the plane z = 0, facing up.
Object* gridObject(int n)
{
    auto* object = new Object(QStringLiteral("Grid"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    std::vector<SurfelRecord> records(std::size_t(n) * std::size_t(n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            SurfelRecord& record = records[std::size_t(y) * std::size_t(n) + std::size_t(x)];
            record.position = Vector3D(float(x), float(y), 0.0f);
            record.normal = Vector3D(0, 0, 1);
            record.axisOne = Vector3D(1, 0, 0);
            record.axisTwo = Vector3D(0, 1, 0);
        }
    object->getSurfelCollection()->assign(std::move(records));
    return object;
}

} // namespace

using SurfelViewTest = WindowFileTest;

// A frame too large for one paint is built in slices with events handled
// between them, and the picture they build is the one drawn at once.
TEST_F(SurfelViewTest, SlicedPictureIsTheDirectOneAndEventsRunBetweenSlices)
{
    open({});
    SurfelView* view = window->surfelView();
    scene->addObject(gridObject(160), true, true);
    view->fitToScene();
    const QImage direct = frame();
    ASSERT_TRUE(view->pictureComplete());
    EXPECT_GT(drawnPixels(direct), direct.width() * direct.height() / 10);

    view->setSlicing(1000, 0); // a slice is one step: a chunk of 4096 surfels of the 25,600
    view->takeSliceTimes();
    frame(); // the first paint starts the picture and returns
    EXPECT_FALSE(view->pictureComplete());
    int ticks = 0;
    QTimer other;
    QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
    other.start(0);
    QDeadlineTimer deadline(60000);
    while (!view->pictureComplete() && !deadline.hasExpired())
        QApplication::processEvents();
    other.stop();
    ASSERT_TRUE(view->pictureComplete());
    const std::size_t slices = view->takeSliceTimes().size();
    EXPECT_GE(slices, 7u);
    EXPECT_GE(ticks, int(slices) - 1) << "another timer ran between the slices";
    EXPECT_EQ(frame(), direct);

    // A turn starts a new picture; finishing it gives the direct one of that view.
    view->orbitBy(30.0f, 0.0f);
    view->finishPicture();
    EXPECT_TRUE(view->pictureComplete());
    const QImage turned = frame();
    view->setSlicing(SurfelView::movingSurfelBudget, 25);
    EXPECT_EQ(frame(), turned);
}

// However sparse the samples, a disc covers only a small part of the view.
TEST_F(SurfelViewTest, FourPointsDrawAsSmallDiscs)
{
    open({});
    const QString corners = writeAsciiPly(path(QStringLiteral("corners.ply")), {"x", "y", "z", "nx", "ny", "nz"},
                                          {{0, 0, 0, 0, 0, 1}, {10, 0, 0, 0, 0, 1}, {0, 10, 0, 0, 0, 1}, {10, 10, 0, 0, 0, 1}});
    ASSERT_TRUE(window->openFile(corners));
    window->surfelView()->setStandardView(StandardView::Top);
    window->surfelView()->fitToScene();
    const QImage image = frame();
    const int drawn = drawnPixels(image);
    EXPECT_GT(drawn, 4 * 20) << "four visible discs";
    EXPECT_LT(drawn, image.width() * image.height() / 8);
    EXPECT_TRUE(isBackground(image.pixelColor(image.rect().center())));
}

// A Ctrl-click on a surfel of an object that is not the active one shows it
// with its own object, which becomes the active one.
TEST_F(SurfelViewTest, PickOfAnotherObjectMakesItActiveAndShowsItsFigures)
{
    open({});
    const QString left = writeAsciiPly(path(QStringLiteral("left.ply")), {"x", "y", "z", "nx", "ny", "nz"},
                                       spherePoints(3000, 10, -15, true));
    const QString right = writeAsciiPly(path(QStringLiteral("right.ply")), {"x", "y", "z", "nx", "ny", "nz"},
                                        spherePoints(2000, 10, 15, true));
    ASSERT_TRUE(window->openFile(left));
    ASSERT_TRUE(window->openFile(right));
    ASSERT_EQ(activeName(), QStringLiteral("right"));
    SurfelView* view = window->surfelView();
    view->setStandardView(StandardView::Front);
    view->fitToScene();
    frame();
    // The left sphere's middle on the screen.
    const QMatrix4x4 toClip = view->camera().projection(view->size(), 100) * view->camera().viewMatrix();
    const QVector3D ndc = toClip.map(QVector3D(-15, 0, 0));
    const QPoint point(int((ndc.x() * 0.5f + 0.5f) * float(view->width())), int((0.5f - ndc.y() * 0.5f) * float(view->height())));
    const std::optional<SurfelPick> pick = view->surfelAt(point);
    ASSERT_TRUE(pick);
    ASSERT_EQ(pick->object->getName(), QStringLiteral("left"));
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, point);
    EXPECT_EQ(activeName(), QStringLiteral("left"));
    const QString text = window->infoPanel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("left\nSurfels 3,000\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Surfel %1 of left").arg(groupedNumber(pick->index)))) << qPrintable(text);
}
