/*
 * Checks the window's tools by their outward effects: files opened and saved, colour modes, normal
 * estimation, undo, the plug-in's dialog, picking, views and settings. Input goes in through the
 * window's methods or through simulated keys and clicks, and results are read from the surfel
 * records, the rendered pixels, the panels' texts or the saved bytes. The undo test rests on a
 * snapshot of the scene taken after each step, which undoing and redoing must reproduce exactly.
 * Some tests also run the command-line program and compare its files with the window's.
 */
#include "WindowTestFixture.h"

#include "DialogMender.h"
#include "InfoPanel.h"
#include "PlyReader.h"
#include "UndoCommands.h"

#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QUndoStack>

#include <cmath>
#include <limits>

namespace {

// Everything the user can see of the scene: the objects in the list's order
// with their surfels, colour, visibility and notes, and the active one.
struct ObjectState
{
    QString name;
    int surfelDescriptor = 0;
    // The records as raw bytes, so two states are equal only if they agree bit for bit. Comparing
    // floats would call a NaN different from itself and 0 equal to -0.
    QByteArray surfels;
    QColor colour;
    bool visible = false;
    // The notes on how the object came about, in order. Undoing an estimate has to take its line
    // away again.
    QStringList provenance;
    // Whether the notes count the object as saved, kept here so that undo and redo are held to
    // restoring that as well.
    bool saved = false;
    // Compares all the fields in turn, so a field added above is taken into the undo checks
    // without further work.
    bool operator==(const ObjectState&) const = default;
};

} // namespace

// Adds a snapshot of the scene to the file tests' fixture, gathered from the scene, the list, the
// view and the history together.
class WindowToolsTest : public WindowFileTest
{
protected:
    std::vector<ObjectState> sceneState() const
    {
        // Sized by the list and filled from the scene. Should a row have no object, its entry
        // keeps the default values and the comparison with another state shows it.
        std::vector<ObjectState> state(std::size_t(list()->count()));
        for (int i = 0; i < scene->getNofObjects(); ++i) {
            const Object* object = scene->getObject(i);
            const SurfelCollection* surfels = object->getSurfelCollection();
            const ObjectNotes notes = window->history()->notes(object);
            const int row = window->scenePanel()->rowOf(object);
            // An ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded here and the object is skipped below, before the row could index outside
            // the vector.
            EXPECT_GE(row, 0);
            if (row < 0)
                continue;
            // The values are matched to the fields of ObjectState by position, so the two orders
            // must be kept the same.
            state[std::size_t(row)] = {object->getName(), surfels->getPropertyDescriptor(),
                                       QByteArray(reinterpret_cast<const char*>(surfels->data()),
                                                  qsizetype(surfels->getNofSurfels() * sizeof(SurfelRecord))),
                                       window->surfelView()->objectColour(object), window->surfelView()->isObjectVisible(object),
                                       notes.provenance, notes.isSaved()};
            // The check box and the view hold visibility separately; this catches them drifting
            // apart whenever a state is taken.
            EXPECT_EQ(list()->item(row)->checkState() == Qt::Checked, state[std::size_t(row)].visible);
        }
        return state;
    }
};

// Opens two made files and the whole corpus one by one, and asks of each readable file with a
// finite point that it leaves at least one pixel drawn.
TEST_F(WindowToolsTest, FilesWithPositionsOnlyOrWithNormalsAndEveryCorpusFileDraw)
{
    open({});
    // Positions alone: round points facing the eye; positions and normals:
    // discs facing the normal, the frame made in the shader.
    QStringList files{writeAsciiPly(path(QStringLiteral("xyz.ply")), {"x", "y", "z"}, spherePoints(2000, 10, 0, false)),
                      writeAsciiPly(path(QStringLiteral("xyzn.ply")), {"x", "y", "z", "nx", "ny", "nz"},
                                    spherePoints(2000, 10, 0, true))};
    for (const QString& name : QDir(QStringLiteral(GENESOR_PLY_CORPUS)).entryList(QDir::Files, QDir::Name))
        files << QDir(QStringLiteral(GENESOR_PLY_CORPUS)).filePath(name);
    int drawnFiles = 0;
    for (const QString& file : files) {
        QString error;
        // A trial read owned by the test, to decide whether the file should draw at all. The
        // window reads the file again for itself.
        std::unique_ptr<Object> object = ply::readPly(file, error);
        if (!object || object->getSurfelCollection()->getNofSurfels() == 0)
            continue; // the corpus holds broken files too, for the fuzzer
        // A file whose points all have a NaN or infinite coordinate has nothing that could be
        // placed on the screen, so it is passed over. One finite point is enough to keep it.
        bool somewhereFinite = false;
        for (int i = 0; i < object->getSurfelCollection()->getNofSurfels(); ++i) {
            const Vector3D& p = object->getSurfelCollection()->at(i).position;
            somewhereFinite |= std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        }
        if (!somewhereFinite)
            continue;
        // Without this, the pixels of the file before would make the check pass for one that draws
        // nothing.
        scene->clear();
        ASSERT_TRUE(window->openFile(file)) << qPrintable(file);
        EXPECT_GT(drawnPixels(frame()), 0) << qPrintable(file) << " draws nothing";
        ++drawnFiles;
    }
    // Guards against a loop that passes because it did nothing: were the corpus folder empty, just
    // the two made files would count.
    EXPECT_GE(drawnFiles, 10);

    // The files' own surfels are as they were read: no frame was added to them.
    scene->clear();
    // The first entry is the file with positions alone, so its normals and axes must still be zero
    // although the view has drawn it.
    ASSERT_TRUE(window->openFile(files[0]));
    const SurfelRecord& first = scene->getActiveObject()->getSurfelCollection()->at(0);
    EXPECT_EQ(first.normal, Vector3D(0, 0, 0));
    EXPECT_EQ(first.axisOne, Vector3D(0, 0, 0));
    // What the reader warns of is in the status bar, as it said it.
    QString error;
    QStringList warnings;
    // Reads the file once more just to collect the warnings; the object returned is dropped at
    // once.
    ASSERT_NE(ply::readPly(files[0], error, &warnings), nullptr);
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_EQ(window->statusBar()->currentMessage(), warnings.join(QStringLiteral("; ")));
}

// Looks at the same pixel in two colour modes, then turns the plane's normals round and looks
// again. The view stays put, so the colours can change only through the mode and the normals.
TEST_F(WindowToolsTest, ColourModesShowTheNormalAndTellFrontFromBack)
{
    open();
    create(Model::Plane);
    Object* plane = scene->getObject(0);
    SurfelView* view = window->surfelView();
    view->setStandardView(StandardView::Top); // the plane's normal +z faces the eye
    const QPoint centre = frame().rect().center();
    // Surfel 1275 is row 25, column 25 of the 50 x 50 grid, as 25 * 50 + 25 = 1275, so it lies
    // near the middle whichever direction is stored first.
    ASSERT_EQ(plane->getSurfelCollection()->at(1275).normal, Vector3D(0, 0, 1));

    window->setColourMode(ColourMode::Normal);
    const QColor byNormal = frame().pixelColor(centre);
    // A component from -1 to 1 is spread over 0 to 255. The normal (0, 0, 1) gives 127.5 for x and
    // y, hence 128 within 1, and exactly 255 for z.
    EXPECT_NEAR(byNormal.red(), 128, 1);
    EXPECT_NEAR(byNormal.green(), 128, 1);
    EXPECT_EQ(byNormal.blue(), 255);

    window->setColourMode(ColourMode::FrontBack);
    const QColor front = frame().pixelColor(centre);
    // The records are changed in place, so the view learns of it only through the signal emitted
    // after the loop.
    for (int i = 0; i < plane->getSurfelCollection()->getNofSurfels(); ++i)
        plane->getSurfelCollection()->at(i).normal = -plane->getSurfelCollection()->at(i).normal;
    Q_EMIT scene->surfelsChanged();
    const QColor back = frame().pixelColor(centre);
    ASSERT_FALSE(isBackground(front));
    ASSERT_FALSE(isBackground(back));
    // Two clearly different hues, not two shades of one.
    const int hueApart = std::abs(front.hsvHue() - back.hsvHue());
    // Hues lie on a circle, so the shorter way round counts: 350 and 10 differ by 340 in numbers
    // but by 20 degrees.
    EXPECT_GT(std::min(hueApart, 360 - hueApart), 90) << front.hsvHue() << " " << back.hsvHue();
    EXPECT_LT(front.hsvHue(), 60) << "orange where the normal faces the eye";
    EXPECT_GT(back.hsvHue(), 180) << "blue where it faces away";

    window->setColourMode(ColourMode::Normal);
    const QColor flipped = frame().pixelColor(centre);
    EXPECT_NEAR(flipped.red(), 128, 1);
    // The flipped normal has z = -1, the lower end of the range, which gives 0.
    EXPECT_EQ(flipped.blue(), 0);
}

// From an oblique view the colour is still that of the object's normal, not
// of the normal as the view turns it.
TEST_F(WindowToolsTest, ColourByNormalIsTheObjectsNormalFromAnyView)
{
    open();
    create(Model::Plane);
    SurfelView* view = window->surfelView();
    view->resetView();
    const QMatrix4x4 rotation = view->camera().rotation();
    ASSERT_FALSE(rotation.isIdentity());
    // Makes sure the view is tilted enough to tell the two apart: coloured by the turned normal,
    // blue would come to at most (0.9 + 1) / 2 * 255, about 242, and fail the check for 255.
    ASSERT_LT(std::fabs(rotation.mapVector(QVector3D(0, 0, 1)).z()), 0.9f) << "the view turns the plane's normal";
    window->setColourMode(ColourMode::Normal);
    const QColor middle = frame().pixelColor(frame().rect().center());
    EXPECT_NEAR(middle.red(), 128, 1);
    EXPECT_NEAR(middle.green(), 128, 1);
    EXPECT_EQ(middle.blue(), 255);
}

// Five steps are done, and the scene is recorded before the first and after each. Then the stack
// is walked to the bottom and back up, comparing with the record at every stop.
TEST_F(WindowToolsTest, UndoAndRedoOfAddOpenEstimateHideAndDeleteRestoreTheSceneExactly)
{
    open();
    QUndoStack* stack = window->history()->stack();
    // Entry 0 is the empty scene, so entry i is the state after step i, and the two vectors always
    // grow together.
    std::vector<std::vector<ObjectState>> states{sceneState()};
    std::vector<QString> actives{activeName()};
    const auto step = [&] {
        states.push_back(sceneState());
        actives.push_back(activeName());
    };
    create(Model::Plane);
    step();
    // A cloud beside the plane, positions only.
    ASSERT_TRUE(window->openFile(writeAsciiPly(path(QStringLiteral("cloud.ply")), {"x", "y", "z"},
                                               spherePoints(3000, 10, 80, false))));
    step();
    const QImage opened = frame();
    // The cloud is the active object because opening it made it so. Its positions stay, so entries
    // 2 and 3 differ by the normals, axes and notes.
    ASSERT_TRUE(window->estimateActiveNormals(20, NormalOrientation::AwayFromCentroid));
    step();
    EXPECT_NE(states[3], states[2]) << "the estimate changed the cloud";
    list()->item(0)->setCheckState(Qt::Unchecked); // hides the plane
    step();
    QTest::mouseClick(window->scenePanel()->findChild<QPushButton*>(QStringLiteral("deleteObject")), Qt::LeftButton);
    step();
    ASSERT_EQ(scene->getNofObjects(), 1);
    // Hiding an object counts as a step too: create, open, estimate, hide and delete make five.
    ASSERT_EQ(stack->count(), 5);

    // Undoing the step at index i leads back to entry i: the first undo, with i = 4, brings the
    // deleted cloud back and leaves the plane hidden.
    for (int i = 4; i >= 0; --i) {
        stack->undo();
        EXPECT_EQ(sceneState(), states[std::size_t(i)]) << "after undoing step " << i + 1;
        EXPECT_EQ(activeName(), actives[std::size_t(i)]) << "after undoing step " << i + 1;
        // Entry 2 is the scene just after the cloud was opened. The picture must match as well,
        // which shows that the view dropped the estimated normals and shows the plane again.
        if (i == 2) {
            EXPECT_EQ(frame(), opened);
        }
    }
    EXPECT_EQ(scene->getNofObjects(), 0);
    for (int i = 1; i <= 5; ++i) {
        stack->redo();
        EXPECT_EQ(sceneState(), states[std::size_t(i)]) << "after redoing step " << i;
        EXPECT_EQ(activeName(), actives[std::size_t(i)]) << "after redoing step " << i;
    }

    // A step that would keep more than the bound is done, and cannot be undone.
    window->history()->setMaximumBytes(1000);
    // After the last redo only the plane is left. Its 2,500 surfels take far more than the 1,000
    // bytes now allowed.
    Object* plane = scene->getObject(0);
    scene->setActiveObject(plane);
    window->history()->deleteObject(plane);
    EXPECT_EQ(scene->getNofObjects(), 0);
    // The earlier steps are gone as well, so the stack cannot be walked back past a deletion that
    // it does not hold.
    EXPECT_EQ(stack->count(), 0);
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QLatin1String("cannot be undone")))
        << qPrintable(window->statusBar()->currentMessage());
}

// Estimates the normals of a sphere, where the right answer is known at every point, once for each
// way of choosing the side. The sphere is centred away from the origin, so the origin cannot pass
// for the centroid.
TEST_F(WindowToolsTest, EstimatedNormalsPointTheChosenWayWithAnOrthonormalFrame)
{
    open({});
    struct Case { NormalOrientation orientation; const char* name; };
    for (const Case& c : {Case{NormalOrientation::AwayFromCentroid, "centroid"}, Case{NormalOrientation::TowardsPlusZ, "+z"},
                          Case{NormalOrientation::TowardsEye, "eye"}}) {
        SCOPED_TRACE(c.name);
        scene->clear();
        // Among them three points without a place, which have no normal and
        // leave the others' centroid as it is.
        std::vector<std::vector<float>> rows = spherePoints(4000, 10, 30, false);
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        // Inserted in rising order, so the later ones do not shift those before: the odd rows end
        // up at 7 and 900, and the last at 4000 + 2 = 4002.
        rows.insert(rows.begin() + 7, {nan, 1, 2});
        rows.insert(rows.begin() + 900, {3, -inf, 4});
        rows.push_back({inf, nan, -inf});
        ASSERT_TRUE(window->openFile(writeAsciiPly(path(QStringLiteral("ball.ply")), {"x", "y", "z"}, rows)));
        // Read before the estimate, as the eye's place at that moment decides the side in the last
        // case.
        const QVector3D eye = window->surfelView()->camera().eyePosition();
        ASSERT_TRUE(window->estimateActiveNormals(20, c.orientation));
        const Object* ball = scene->getActiveObject();
        const SurfelCollection* surfels = ball->getSurfelCollection();
        ASSERT_EQ(surfels->getNofSurfels(), 4003);
        for (int i = 0; i < surfels->getNofSurfels(); ++i) {
            const SurfelRecord& s = surfels->at(i);
            if (i == 7 || i == 900 || i == 4002) {
                // A point without a finite position keeps the zero normal, which marks it as
                // having none, and it still counts as a surfel.
                EXPECT_EQ(s.normal, Vector3D(0, 0, 0)) << i;
                continue;
            }
            // The sphere was centred at x = 30, so this points straight out along the radius. A
            // cosine above 0.98 allows the normal to be about 11 degrees off, and its sign is left
            // to the check of the side.
            const Vector3D outward = s.position - Vector3D(30, 0, 0);
            // A sphere's estimated normal is close to the radius's direction.
            ASSERT_GT(std::abs(Vector3D::dotProduct(s.normal, outward)) / std::sqrt(Vector3D::dotProduct(outward, outward)), 0.98) << i;
            // Positive means the chosen side. The sphere's centre can stand for the centroid here
            // because the points are spread evenly round it; for the eye, the direction runs from
            // the surfel to the camera.
            const double side = c.orientation == NormalOrientation::AwayFromCentroid ? Vector3D::dotProduct(s.normal, outward)
                                : c.orientation == NormalOrientation::TowardsPlusZ
                                    ? double(s.normal.z)
                                    : Vector3D::dotProduct(s.normal, Vector3D(eye.x(), eye.y(), eye.z()) - s.position);
            ASSERT_GE(side, 0.0) << i;
            // All three pairs must be at right angles, to within float rounding.
            for (const auto& [a, b] : {std::pair{s.normal, s.axisOne}, std::pair{s.normal, s.axisTwo}, std::pair{s.axisOne, s.axisTwo}})
                ASSERT_NEAR(Vector3D::dotProduct(a, b), 0.0, 1e-5) << i;
            // With the three at right angles, this product is plus or minus the product of their
            // lengths. A value of 1 therefore asks for unit scale and also for a right-handed
            // order of axes; a mirrored frame would give -1.
            ASSERT_NEAR(Vector3D::dotProduct(Vector3D::crossProduct(s.axisOne, s.axisTwo), s.normal), 1.0, 1e-5) << i;
        }
        // The case's name doubles as the word written in the notes, so it cannot be changed freely
        // for nicer test output.
        EXPECT_EQ(window->history()->notes(ball).provenance.last(),
                  QStringLiteral("normals estimated k=20 orientation=%1").arg(QLatin1String(c.name)));
        EXPECT_FALSE(window->history()->notes(ball).isSaved());
    }
}

// Walks the table of the dialog's models and presses Return in each spin box, expecting one new
// object of that group's kind every time. Pressing the wrong group's button, or two buttons, would
// show in the name or the count.
TEST_F(WindowToolsTest, EnterInEachGroupsSpinBoxesMakesThatGroupsModel)
{
    open();
    QDialog* dialog = pluginDialog();
    ASSERT_NE(dialog, nullptr);
    for (const DialogModel& model : dialogModels())
        for (const DialogOption& option : model.options) {
            SCOPED_TRACE(option.spinBox);
            QSpinBox* spinBox = dialogSpinBox(*dialog, option);
            ASSERT_NE(spinBox, nullptr);
            // The spin box's field has the keyboard when the user types into it.
            QLineEdit* field = spinBox->findChild<QLineEdit*>();
            ASSERT_NE(field, nullptr);
            // The count before is also the index the new object will get, as objects are added at
            // the end.
            const int before = scene->getNofObjects();
            QTest::keyClick(field, Qt::Key_Return);
            ASSERT_EQ(scene->getNofObjects(), before + 1);
            EXPECT_EQ(scene->getObject(before)->getName(), QLatin1String(model.objectName));
        }

    // What was typed counts before the button is pressed.
    QSpinBox* xPoints = dialogSpinBox(*dialog, dialogModel(Model::Plane).options[0]);
    QLineEdit* field = xPoints->findChild<QLineEdit*>();
    // Selecting the old text first lets the typed 7 replace it; otherwise the digit would be added
    // to the 50.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("7"));
    // Key_Enter is the key on the number pad, where the loop above used Key_Return, so both are
    // covered.
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_EQ(scene->getObject(scene->getNofObjects() - 1)->getSurfelCollection()->getNofSurfels(), 7 * 50);
    // Puts the default back, since the dialog is merely hidden at the end of a test and other
    // tests count on a plane of 50 x 50.
    xPoints->setValue(50);

    // One font for the whole dialog at which every label and largest value fits, and tooltips with the ranges.
    EXPECT_TRUE(DialogMender::everythingFits(*dialog, dialog->font()));
    // A lower bound, because any text would fit if the font were made small enough.
    EXPECT_GE(dialog->font().pointSizeF(), 5.0);
    for (QLabel* label : dialog->findChildren<QLabel*>())
        EXPECT_EQ(label->font(), dialog->font()) << qPrintable(label->text());
    EXPECT_EQ(dialogSpinBox(*dialog, dialogModel(Model::Sphere).options[0])->toolTip(),
              QStringLiteral("Subdivision Levels: 1 to 20"));
    EXPECT_EQ(dialogSpinBox(*dialog, dialogModel(Model::Block).options[2])->toolTip(), QStringLiteral("#Points in Z: 1 to 9999"));
}

// Makes the same model in the window and with the command line and compares the files byte for
// byte, first for a created plane and then for a copy of an opened one.
TEST_F(WindowToolsTest, SavingRecordsTheSameProvenanceAsTheCommandLine)
{
    open();
    QDialog* dialog = pluginDialog();
    ASSERT_NE(dialog, nullptr);
    QSpinBox* xPoints = dialogSpinBox(*dialog, dialogModel(Model::Plane).options[0]);
    xPoints->setValue(7);
    QTest::mouseClick(dialogCreateButton(*dialog, Model::Plane), Qt::LeftButton);
    // Changed back before saving on purpose: the file must tell the 7 points the plane was made
    // with, not what the dialog shows now.
    xPoints->setValue(50);
    const QString windowPlane = path(QStringLiteral("window-plane.ply"));
    ASSERT_TRUE(window->saveActiveObject(windowPlane));

    // Runs the program's create command with the given arguments and waits, so the output file is
    // complete when this returns.
    const auto commandLine = [&](const QStringList& arguments, const QString& output) {
        QProcess genesor;
        genesor.start(QStringLiteral(GENESOR_PROGRAM), QStringList{QStringLiteral("create")} + arguments
                                                            + QStringList{QStringLiteral("-o"), output});
        EXPECT_TRUE(genesor.waitForFinished(60000));
        EXPECT_EQ(genesor.exitCode(), 0) << genesor.readAllStandardError().constData();
    };
    // A file that cannot be opened gives empty bytes, which would equal those of another such
    // file. The saves are asserted and the program's exit code is checked so that this does not go
    // unnoticed.
    const auto bytes = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString cliPlane = path(QStringLiteral("cli-plane.ply"));
    commandLine({QStringLiteral("plane"), QStringLiteral("--x-points"), QStringLiteral("7")}, cliPlane);
    EXPECT_TRUE(bytes(windowPlane).contains("comment genesor plane x-points=7 y-points=50\n"));
    EXPECT_EQ(bytes(windowPlane), bytes(cliPlane)) << "the same header and surfels from the window and the command line";

    // An opened file of genesor's keeps its name and recipe; a copy of it is made from the file, as the command line's is.
    ASSERT_TRUE(window->openFile(cliPlane));
    const QString reopened = path(QStringLiteral("reopened.ply"));
    ASSERT_TRUE(window->saveActiveObject(reopened));
    // The text runs on to the word "element", so it also shows that reopening and saving put no
    // further comment after the recipe.
    EXPECT_TRUE(bytes(reopened).contains("comment object Plane\ncomment genesor plane x-points=7 y-points=50\nelement"));
    // The copy is taken from the active object, which is the plane just opened from the command
    // line's file.
    QTest::mouseClick(dialogCreateButton(*dialog, Model::Copy), Qt::LeftButton);
    ASSERT_EQ(activeName(), QStringLiteral("New Copy"));
    const QString windowCopy = path(QStringLiteral("window-copy.ply"));
    ASSERT_TRUE(window->saveActiveObject(windowCopy));
    const QString cliCopy = path(QStringLiteral("cli-copy.ply"));
    commandLine({QStringLiteral("copy"), QStringLiteral("--input"), QFileInfo(cliPlane).absoluteFilePath()}, cliCopy);
    EXPECT_EQ(bytes(windowCopy), bytes(cliCopy));
}

// Runs the program with a file to show and a colour mode, then with a file that does not exist,
// and checks the picture or the message.
TEST_F(WindowToolsTest, ScreenshotOfGivenFilesRendersThemOrSaysWhyNot)
{
    const QString cloud = writeAsciiPly(path(QStringLiteral("cloud.ply")), {"x", "y", "z", "nx", "ny", "nz"},
                                        spherePoints(2000, 10, 0, true));
    const QString picture = path(QStringLiteral("files.png"));
    QProcess genesor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The value goes behind what the caller has set, separated by a colon, so those options still
    // reach the child process.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS"))
                                                           + QStringLiteral(":suppressions=" GENESOR_ASAN_SUPPRESSIONS));
    genesor.setProcessEnvironment(environment);
    genesor.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("--screenshot"), picture, QStringLiteral("--colour-mode"),
                                                    QStringLiteral("normal"), cloud});
    ASSERT_TRUE(genesor.waitForFinished(120000));
    EXPECT_EQ(genesor.exitCode(), 0) << genesor.readAllStandardError().constData();
    const QImage image(picture);
    ASSERT_EQ(image.size(), QSize(1024, 720));
    // The view's middle shows the sphere by its normals: a bluish, lit-free colour, not the default scene.
    const QColor middle = image.pixelColor(image.width() * 5 / 8, image.height() / 2);
    // The picture is of the whole window, panels included, which is why the point lies right of
    // its middle: 1024 * 5 / 8 = 640 across and 720 / 2 = 360 down.
    EXPECT_FALSE(isBackground(middle));
    EXPECT_GT(middle.blue(), 100);

    genesor.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("--screenshot"), picture, path(QStringLiteral("missing.ply"))});
    ASSERT_TRUE(genesor.waitForFinished(120000));
    EXPECT_EQ(genesor.exitCode(), 1);
    // The picture's path is the one from the first run and a good file is still there, so the exit
    // code and message are what tell the failure.
    EXPECT_TRUE(genesor.readAllStandardError().contains("genesor: cannot read "));
}

// Reads the panel's text for the active object, then for a picked surfel, and then after a click
// on empty background.
TEST_F(WindowToolsTest, InfoPanelShowsTheSelectionAndCtrlClickShowsASurfel)
{
    open();
    create(Model::Plane);
    const QString text = window->infoPanel()->text();
    // The memory follows from the count: 120,000 bytes for 2,500 surfels is 48 each, and a kB is
    // 1,000 bytes here.
    for (const char* expected : {"Plane", "Surfels 2,500", "Lowest (", "Highest (", "Memory 120.0 kB",
                                 "genesor plane x-points=50 y-points=50", "Saved no"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << " in\n" << qPrintable(text);

    SurfelView* view = window->surfelView();
    const QPoint centre = view->rect().center();
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, centre);
    // Asks the view for the surfel at the same point the click went to, so the panel can be held
    // to the same index.
    const std::optional<SurfelPick> pick = view->surfelAt(centre);
    ASSERT_TRUE(pick);
    const SurfelRecord& surfel = scene->getObject(0)->getSurfelCollection()->at(pick->index);
    // The picked surfel lies under the pointer: its disc covers the middle pixel.
    const QMatrix4x4 toClip = view->camera().projection(view->size(), 100) * view->camera().viewMatrix();
    // Mapping divides by w and gives -1 to 1 across the view. Half of it plus a half, times the
    // width, is the pixel column; the row is turned over, as pixels count downwards. So (0, 0)
    // falls in the middle.
    const QVector3D ndc = toClip.map(QVector3D(surfel.position.x, surfel.position.y, surfel.position.z));
    EXPECT_NEAR((ndc.x() * 0.5 + 0.5) * view->width(), centre.x(), 12);
    EXPECT_NEAR((0.5 - ndc.y() * 0.5) * view->height(), centre.y(), 12);
    const QString picked = window->infoPanel()->text();
    // The index is written with the locale's digit grouping, as the panel does, so the text
    // matches for indexes of a thousand and more.
    EXPECT_TRUE(picked.contains(QStringLiteral("Surfel %1 of Plane").arg(QLocale().toString(pick->index)))) << qPrintable(picked);
    EXPECT_TRUE(picked.contains(QStringLiteral("Normal (0, 0, 1)"))) << qPrintable(picked);

    // This corner is background, so the pick finds nothing and the panel goes back to its hint.
    QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2));
    EXPECT_TRUE(window->infoPanel()->text().contains(QLatin1String("Ctrl-click a surfel")));

    // The selection is marked in the view: without it the picture changes.
    const QImage selected = frame();
    scene->setActiveObject(nullptr);
    EXPECT_NE(frame(), selected);
}

// Takes the camera through drags, the keys for the standard views, the arrow keys and fitting, and
// ends with the Delete key. The steps build on each other: the arrow keys start from the last
// standard view.
TEST_F(WindowToolsTest, TurntableStandardViewsKeysAndFitToSelection)
{
    open();
    create(Model::Plane);
    SurfelView* view = window->surfelView();
    const QPoint centre = view->rect().center();
    // However far the user drags, the view's up stays up.
    for (const int dy : {4000, -4000}) {
        QTest::mousePress(view, Qt::LeftButton, {}, centre);
        QMouseEvent drag(QEvent::MouseMove, QPointF(centre + QPoint(30, dy)), view->mapToGlobal(QPointF(centre + QPoint(30, dy))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drag);
        QTest::mouseRelease(view, Qt::LeftButton, {}, centre + QPoint(30, dy));
        // The transpose of a rotation is its inverse, so this turns the screen's up direction back
        // into the scene. Its z must not go below zero; it is just zero when looking straight down
        // or up, hence the small allowance.
        const QVector3D up = view->camera().rotation().transposed().mapVector(QVector3D(0, 1, 0));
        EXPECT_GE(up.z(), -1e-6f) << dy;
    }

    struct Case { Qt::Key key; QVector3D eyeDirection; };
    // The direction is from the target to the eye, so for key 1, with (0, -1, 0), the camera
    // stands on the negative y side and looks along +y.
    for (const Case& c : {Case{Qt::Key_1, {0, -1, 0}}, Case{Qt::Key_2, {0, 1, 0}}, Case{Qt::Key_3, {-1, 0, 0}},
                          Case{Qt::Key_4, {1, 0, 0}}, Case{Qt::Key_5, {0, 0, 1}}, Case{Qt::Key_6, {0, 0, -1}}}) {
        QAction* action = actionWithShortcut(QKeySequence(c.key));
        ASSERT_NE(action, nullptr) << c.key;
        action->trigger();
        const QVector3D direction = (view->camera().eyePosition() - view->camera().target()).normalized();
        EXPECT_LT((direction - c.eyeDirection).length(), 1e-5f) << qPrintable(action->text());
    }

    view->setFocus();
    const float yaw = view->camera().yaw(), elevation = view->camera().elevation();
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_FLOAT_EQ(view->camera().yaw(), yaw + 10.0f);
    QTest::keyClick(view, Qt::Key_Up);
    // An arrow key turns by 10 degrees, and the elevation ends at 0: from -5 it would go to 0 and
    // not to 5.
    EXPECT_FLOAT_EQ(view->camera().elevation(), std::min(elevation + 10.0f, 0.0f));
    QTest::keyClick(view, Qt::Key_Home);
    EXPECT_FLOAT_EQ(view->camera().yaw(), -30.0f);
    EXPECT_FLOAT_EQ(view->camera().elevation(), -60.0f);

    // Fit to Selection centres the active object, not the whole scene.
    ASSERT_TRUE(window->openFile(writeAsciiPly(path(QStringLiteral("far.ply")), {"x", "y", "z"}, spherePoints(500, 5, 200, false))));
    // The plane is near the origin and the new sphere is centred at x = 200. Fitting both would
    // put the target far out along x, well beyond the one unit allowed below.
    scene->setActiveObject(scene->getObject(0));
    actionWithShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F))->trigger();
    EXPECT_LT((view->camera().target() - QVector3D(0, 0, 0)).length(), 1.0f);

    // The axes sit in the lower left corner.
    const QImage image = frame();
    int red = 0;
    // Rows count from the top, so the last 88 rows and the first 88 columns make up the lower left
    // corner. The background has red 31 and cannot reach the limit of 180.
    for (int y = image.height() - 88; y < image.height(); ++y)
        for (int x = 0; x < 88; ++x)
            red += image.pixelColor(x, y).red() > 180 && image.pixelColor(x, y).green() < 120;
    EXPECT_GT(red, 10);

    // Del deletes with the view or the list focused, and never from another field.
    auto* slider = window->findChild<QSlider*>(QStringLiteral("splatSize"));
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Delete);
    EXPECT_EQ(scene->getNofObjects(), 2);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(scene->getNofObjects(), 1);
    // Deleting leaves no object active, so the remaining one has to be chosen before Delete can
    // act again.
    scene->setActiveObject(scene->getObject(0));
    // A widget gets the keyboard focus only while its window is the active one, so the test waits
    // for that before focusing the list.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_EQ(scene->getNofObjects(), 0);
    // Create, open and two deletions. Turning the camera, fitting and the key press on the slider
    // add no step.
    EXPECT_EQ(window->history()->stack()->count(), 4);
}

// Counts the background pixels between the plane's discs as the splat size changes, seen from
// straight above so that tilt plays no part.
TEST_F(WindowToolsTest, SplatSizeClosesOrOpensTheGapsBetweenDiscs)
{
    open();
    create(Model::Plane);
    window->surfelView()->setStandardView(StandardView::Top);
    const auto gaps = [&] {
        const QImage image = frame();
        // A square of 120 x 120 round the middle, 14,400 pixels, well inside the fitted plane, so
        // that background there can only be a gap.
        const QRect middle(image.rect().center() - QPoint(60, 60), QSize(120, 120));
        int count = 0;
        // QRect's bottom is its last row and not the one after it, so the loop includes it.
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                count += isBackground(image.pixelColor(x, y));
        return count;
    };
    EXPECT_EQ(gaps(), 0);
    for (int i = 0; i < 20; ++i)
        actionWithShortcut(QKeySequence(Qt::Key_Minus))->trigger();
    // Ten steps halve or double the size: 20 steps down from 0 give 2 to the power -20 / 10, a
    // quarter.
    EXPECT_FLOAT_EQ(window->surfelView()->splatScale(), 0.25f);
    EXPECT_GT(gaps(), 1000) << "quarter-size discs leave the single samples apart";
    actionWithShortcut(QKeySequence(Qt::Key_Plus))->trigger();
    // One step up from -20. The slider must follow the keys, or its next movement would start from
    // an old value.
    EXPECT_EQ(window->findChild<QSlider*>(QStringLiteral("splatSize"))->value(), -19);
}

// Drops a file on the window, tries to quit with and without unsaved work, and then opens a second
// window to see what was remembered. Settings are used only after useSettings is called, which is
// why both windows call it.
TEST_F(WindowToolsTest, FilesDropRecentFilesSettingsAndQuittingWithUnsavedObjects)
{
    open();
    window->useSettings();
    const QString cloud = writeAsciiPly(path(QStringLiteral("dropped.ply")), {"x", "y", "z"}, spherePoints(300, 5, 0, false));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(cloud)});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    // Qt delivers a drop only where the drag was accepted, so this comes before the drop itself,
    // which is sent by hand here.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_EQ(activeName(), QStringLiteral("dropped"));
    EXPECT_EQ(window->recentFiles(), QStringList{QFileInfo(cloud).absoluteFilePath()});

    // An object from a plug-in is in no file: quitting asks, and Cancel keeps the window.
    create(Model::Plane);
    {
        // Lives in a block of its own, so it is gone before the next reader starts with an empty
        // list.
        MessageBoxReader reader;
        EXPECT_FALSE(window->close());
        ASSERT_EQ(reader.messages.size(), 1);
        // Just the plane is counted: the dropped cloud came from a file and has not been changed
        // since.
        EXPECT_TRUE(reader.messages[0].contains(QLatin1String("1 object(s) have not been saved: Plane"))) << qPrintable(reader.messages[0]);
    }
    ASSERT_TRUE(window->saveActiveObject(path(QStringLiteral("plane.ply"))));

    // The settings come back in the next window.
    window->setColourMode(ColourMode::FrontBack);
    // Half of the ten steps that double the size, which makes the scale 2 to the power 0.5, about
    // 1.41, further down.
    window->setSplatStep(5);
    {
        MessageBoxReader reader;
        EXPECT_TRUE(window->close());
        EXPECT_TRUE(reader.messages.isEmpty());
    }
    // Replaces the closed window. The new one is built before the old one is destroyed, so what it
    // finds must have been stored by the time the old one closed.
    open();
    window->useSettings();
    EXPECT_EQ(window->surfelView()->colourMode(), ColourMode::FrontBack);
    EXPECT_FLOAT_EQ(window->surfelView()->splatScale(), std::exp2(0.5f));
    // The newest file comes first, and saving counts as well as opening: the plane was saved after
    // the cloud was dropped. If the list were empty, value(0) would give an empty string and fail
    // the comparison without a crash.
    EXPECT_EQ(window->recentFiles().value(0), QFileInfo(path(QStringLiteral("plane.ply"))).absoluteFilePath());
}
