/*
 * Drives a real main window through its menus, mouse, wheel and object list, then compares the
 * scene, the widgets and the pixels of the rendered picture. The tests share the one Scene
 * instance, which the fixture empties afterwards, so an object's index follows from what the test
 * itself has added. Events go out synchronously, so a frame grabbed on the next line already shows
 * their effect. The screenshot test opens no window here and runs the program as a child process,
 * judging it by exit code, error output and the file left behind.
 */
#include "WindowTestFixture.h"
#include "PlyReader.h"

#include <sys/stat.h>

// Checks the way from plug-in library to menu entry to dialog. The texts compared come from the
// plug-in's own description, so changing that description breaks this test.
TEST_F(WindowTest, PluginsMenuListsGenesorWithItsDescriptionAndRunningItShowsTheDialog)
{
    open();
    QAction* genesor = actionNamed(window->pluginMenu(), QStringLiteral("Genesor ..."));
    ASSERT_NE(genesor, nullptr);
    EXPECT_TRUE(genesor->toolTip().startsWith(QLatin1String("This is a Genesor plugin<ul><li>")));
    EXPECT_TRUE(genesor->statusTip().contains(QLatin1String("You may even use simple HTML formated text")));
    EXPECT_EQ(window->statusBar()->currentMessage(), QString());
    // Loading the plug-in must not show its dialog; only triggering the action may, so it is
    // looked for before and after.
    EXPECT_EQ(visibleGenesorDialog(), nullptr);

    genesor->trigger();
    QDialog* dialog = visibleGenesorDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Creating new models..."));
    // The dialog has to be non-modal, or the main window could not be used while it is open.
    EXPECT_FALSE(dialog->isModal());
}

// Follows one object from creation to deletion and checks after each change that list, scene and
// picture agree. The middle pixel tells whether the plane is drawn.
TEST_F(WindowTest, CreatedPlaneIsListedActiveAndDrawnInItsColourUntilHiddenOrDeleted)
{
    open();
    EXPECT_TRUE(isBackground(frame().pixelColor(frame().rect().center())));
    create(Model::Plane);
    ASSERT_EQ(scene->getNofObjects(), 1);
    Object* plane = scene->getObject(0);
    ASSERT_EQ(list()->count(), 1);
    // The plane's default grid is 50 x 50 points, which gives the 2,500 shown with a thousands
    // separator.
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("Plane (2,500 surfels)"));
    EXPECT_EQ(list()->currentItem(), list()->item(0));
    EXPECT_EQ(scene->getActiveObject(), plane);

    // The view was fitted to the plane: its middle is covered, the corners are not.
    const QImage image = frame();
    const QColor middle = image.pixelColor(image.rect().center());
    ASSERT_FALSE(isBackground(middle));
    // Both points lie two pixels in from their edges: in a picture 800 wide the second has x =
    // 797, the last column being 799.
    for (const QPoint corner : {QPoint(2, 2), QPoint(image.width() - 3, image.height() - 3)})
        EXPECT_TRUE(isBackground(image.pixelColor(corner))) << corner.x() << "," << corner.y();
    // The object's colour, darkened by the angle between the normal and the eye.
    const QColor colour = window->surfelView()->objectColour(plane);
    // Shading scales red, green and blue alike, which leaves the hue as it was. The tolerance of 4
    // degrees takes up the rounding to 8 bits per channel.
    EXPECT_NEAR(middle.hsvHue(), colour.hsvHue(), 4);
    const double shade = middle.valueF() / colour.valueF();
    // The bounds keep the ratio away from both ends: near 0 the plane would be all but black, and
    // at 1 no shading would have been applied.
    EXPECT_GT(shade, 0.3);
    EXPECT_LT(shade, 0.97);

    // Changing the check state in code makes the list emit the same change signal as a click on
    // the box.
    list()->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(isBackground(frame().pixelColor(image.rect().center())));
    list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_FALSE(isBackground(frame().pixelColor(image.rect().center())));

    // The button acts on the active object, which is still the plane. Found by object name, so
    // renaming the button in the panel breaks this.
    QTest::mouseClick(window->scenePanel()->findChild<QPushButton*>(QStringLiteral("deleteObject")), Qt::LeftButton);
    EXPECT_EQ(scene->getNofObjects(), 0);
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(isBackground(frame().pixelColor(image.rect().center())));
}

// Takes the fitted picture as the reference, disturbs the camera in several ways and uses Fit to
// come back between them, so that one movement does not carry over into the next check.
TEST_F(WindowTest, MouseAndWheelMoveTheCameraAndFitBringsTheSceneBack)
{
    open();
    create(Model::Plane);
    SurfelView* view = window->surfelView();
    const QPointF centre = QRectF(view->rect()).center();
    const QImage fitted = frame();

    // Qt counts wheel turns in eighths of a degree and 120 make one notch of a usual mouse, so
    // this is 20 notches at once.
    QWheelEvent zoomIn(centre, view->mapToGlobal(centre), {}, QPoint(0, 120 * 20), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &zoomIn);
    EXPECT_FALSE(isBackground(frame().pixelColor(2, 2))) << "zoomed in, the plane fills the view";

    QAction* fit = actionWithShortcut(QKeySequence(Qt::Key_F));
    ASSERT_NE(fit, nullptr);
    fit->trigger();
    // Equality to the last pixel holds only if Fit works out the same camera regardless of where
    // the view was before, and if rendering is repeatable, which the software renderer gives.
    EXPECT_EQ(frame(), fitted);

    // A right drag pans: dragging far to the right moves the plane off the middle.
    QTest::mousePress(view, Qt::RightButton, {}, centre.toPoint());
    // In a move event the button that caused it is none, and the held one is passed separately as
    // the button state; without that state the view could not tell a drag from a hover.
    QMouseEvent drag(QEvent::MouseMove, QPointF(view->width() - 1, centre.y()), view->mapToGlobal(QPointF(view->width() - 1, centre.y())),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    QTest::mouseRelease(view, Qt::RightButton, {}, QPoint(view->width() - 1, int(centre.y())));
    // In a view 800 wide the drag runs from 400 to 799 and the pixel looked at is x = 200, on the
    // side the plane has left.
    EXPECT_TRUE(isBackground(frame().pixelColor(int(centre.x()) - view->width() / 4, int(centre.y()))));

    // A left drag orbits: the picture changes, the plane stays in view.
    fit->trigger();
    QTest::mousePress(view, Qt::LeftButton, {}, centre.toPoint());
    QMouseEvent orbit(QEvent::MouseMove, centre + QPointF(60, 40), view->mapToGlobal(centre + QPointF(60, 40)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &orbit);
    QTest::mouseRelease(view, Qt::LeftButton, {}, (centre + QPointF(60, 40)).toPoint());
    const QImage orbited = frame();
    // A difference alone would also be met by a plane turned out of sight, hence the check of the
    // middle pixel after it.
    EXPECT_NE(orbited, fitted);
    EXPECT_FALSE(isBackground(orbited.pixelColor(orbited.rect().center())));

    // Far away, where each disc is under a pixel and drawn as a point, the
    // plane is still there in its colour.
    fit->trigger();
    QWheelEvent zoomOut(centre, view->mapToGlobal(centre), {}, QPoint(0, -120 * 20), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &zoomOut);
    const QImage far = frame();
    const QColor middle = far.pixelColor(far.rect().center());
    ASSERT_FALSE(isBackground(middle));
    EXPECT_NEAR(middle.hsvHue(), view->objectColour(scene->getObject(0)).hsvHue(), 4);
    // Background an eighth of the width off the middle shows that the plane really has shrunk, so
    // the middle pixel tests small, distant discs and not the fitted picture again.
    EXPECT_TRUE(isBackground(far.pixelColor(far.rect().center() + QPoint(far.width() / 8, 0))));
}

// Works in both directions: changes to the scene must reach the panel, and a row chosen in the
// panel must reach the scene. Objects are built directly, so no plug-in is loaded.
TEST_F(WindowTest, ScenePanelFollowsTheSceneAndSetsItsActiveObject)
{
    open({});
    auto* first = new Object(QStringLiteral("First"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    // One record here and none in the second object cover both forms of the row text: "1 surfel"
    // but "0 surfels".
    first->getSurfelCollection()->assign({SurfelRecord{}});
    auto* second = new Object(QStringLiteral("Second"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    scene->addObject(first, false, true);
    scene->addObject(second, true, true);
    ASSERT_EQ(list()->count(), 2);
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("First (1 surfel)"));
    EXPECT_EQ(list()->item(1)->text(), QStringLiteral("Second (0 surfels)"));
    EXPECT_EQ(list()->currentItem(), list()->item(1));

    first->getSurfelCollection()->assign(std::vector<SurfelRecord>(3));
    // The records were replaced directly in the collection, so the signal is emitted by hand, as
    // code that edits surfels in place has to do to bring the row's count up to date.
    Q_EMIT scene->surfelsChanged();
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("First (3 surfels)"));

    list()->setCurrentRow(0); // as a click on the row does
    EXPECT_EQ(scene->getActiveObject(), first);
    scene->setActiveObject(second); // from elsewhere, a plug-in for instance
    EXPECT_EQ(list()->currentItem(), list()->item(1));
    // Null stands for no active object, and the list must then show no selection either.
    scene->setActiveObject(nullptr);
    EXPECT_TRUE(list()->selectedItems().isEmpty());

    // Made active first, so that the deletion below removes the active object. The pointer must
    // not be used after that.
    scene->setActiveObject(first);
    scene->deleteObject(first);
    ASSERT_EQ(list()->count(), 1);
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("Second (0 surfels)"));
    EXPECT_EQ(scene->getActiveObject(), nullptr) << "deleting leaves no object active behind the user's back";
    EXPECT_TRUE(list()->selectedItems().isEmpty());
}

// One good library sits between broken ones, which shows that a failure neither ends the loading
// nor hides the plug-in after it.
TEST_F(WindowTest, LibrariesThatAreNotPluginsAreSkippedWithOneStatusBarMessageAndTheirReasonsInAboutPlugins)
{
    // Three ways to fail: a library without the plug-in functions, a path that does not exist, and
    // a library with a symbol nobody defines.
    open({QStringLiteral(NOT_A_PLUGIN_FILE), QStringLiteral(GENESOR_PLUGIN_FILE), QStringLiteral("/nonexistent/libmissing.so"),
          QStringLiteral(UNRESOLVED_PLUGIN_FILE)});
    QStringList names;
    for (QAction* action : window->pluginMenu()->actions())
        names << action->text();
    EXPECT_EQ(names, QStringList{QStringLiteral("Genesor ...")});
    ASSERT_EQ(window->plugins().size(), 1u);
    const QString message = window->statusBar()->currentMessage();
    // One message sums up the three failures, since a message for each would overwrite the one
    // before it in the status bar.
    EXPECT_EQ(message, QStringLiteral("Skipped 3 libraries: see Help > About Plug-ins for why"));
    const QString report = window->pluginReport();
    EXPECT_EQ(report.count(QLatin1String(NOT_A_PLUGIN_FILE)), 2) << qPrintable(report); // its heading and its reason
    EXPECT_TRUE(report.contains(QLatin1String("does not export createPlugin, getPluginName, getPluginDescription")))
        << qPrintable(report);
    EXPECT_TRUE(report.contains(QLatin1String("libmissing.so"))) << qPrintable(report);
    // The symbol appears mangled because this is the dynamic loader's own text, passed on
    // unchanged.
    EXPECT_TRUE(report.contains(QLatin1String("undefined symbol: _ZN15PluginInterfaceC2Ev"))) << qPrintable(report);
    EXPECT_TRUE(report.contains(QLatin1String("<h3>Genesor ...</h3>"))) << qPrintable(report);
}

// Provokes a failed save without an object, a failed read and a failed write. The reader gathers
// the texts of the message boxes, so its growing count shows that each failure brought up exactly
// one.
TEST_F(WindowTest, FileErrorsAreShownInAMessageBoxAndChangeNothing)
{
    open();
    QTemporaryDir folder;
    MessageBoxReader reader;

    EXPECT_FALSE(window->saveActiveObject(folder.filePath(QStringLiteral("none.ply"))));
    ASSERT_EQ(reader.messages.size(), 1);
    EXPECT_TRUE(reader.messages[0].contains(QLatin1String("no active object")));

    const QString missing = folder.filePath(QStringLiteral("missing.ply"));
    QString readError;
    // Reads the missing file directly first, to learn the reader's own words. The box must repeat
    // them exactly, and the test need not know how they are phrased.
    EXPECT_EQ(ply::readPly(missing, readError), nullptr);
    EXPECT_FALSE(window->openFile(missing));
    ASSERT_EQ(reader.messages.size(), 2);
    EXPECT_EQ(reader.messages[1], readError);
    EXPECT_EQ(scene->getNofObjects(), 0);
    EXPECT_EQ(list()->count(), 0);

    create(Model::Plane);
    const QString kept = folder.filePath(QStringLiteral("kept.ply"));
    ASSERT_TRUE(window->saveActiveObject(kept));
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("element vertex 2500\n"));
    // The surfels are stored as the records lie in memory, so the end of the file must match the
    // collection byte for byte: 2,500 times the size of one record.
    EXPECT_TRUE(saved.endsWith(QByteArray(reinterpret_cast<const char*>(scene->getObject(0)->getSurfelCollection()->data()),
                                          2500 * qsizetype(sizeof(SurfelRecord)))));
    file.close();

    EXPECT_FALSE(window->saveActiveObject(folder.filePath(QStringLiteral("no-such-folder/plane.ply"))));
    ASSERT_EQ(reader.messages.size(), 3);
    EXPECT_TRUE(reader.messages[2].contains(QLatin1String("no-such-folder"))) << qPrintable(reader.messages[2]);
    // The failed save must leave nothing behind, neither a new folder nor a partly written file;
    // just the earlier file remains.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("kept.ply")});
}

// Runs the built program itself. One QProcess is used for all the runs, which works because each
// is waited for before the next start.
TEST_F(WindowTest, ScreenshotOptionSavesThePictureOfTheWindowOrSaysWhyNot)
{
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("window.png"));
    QProcess genesor;
    // The program is leak-checked as this process is: it keeps Mesa's driver
    // loaded to its end, so what the driver keeps is suppressed by name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Appended after a colon, the separator of this variable, so that options the caller has set
    // stay in force.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS"))
                                                           + QStringLiteral(":suppressions=" GENESOR_ASAN_SUPPRESSIONS));
    genesor.setProcessEnvironment(environment);
    genesor.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("--screenshot"), picture});
    ASSERT_TRUE(genesor.waitForFinished(120000));
    EXPECT_EQ(genesor.exitCode(), 0) << genesor.readAllStandardError().constData();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1024, 720));

    genesor.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("--screenshot"), folder.filePath(QStringLiteral("no/such.png"))});
    ASSERT_TRUE(genesor.waitForFinished(120000));
    EXPECT_EQ(genesor.exitCode(), 1);
    // Only the start of the message is compared, as the path and the reason after it differ
    // between machines.
    EXPECT_TRUE(genesor.readAllStandardError().contains("genesor: cannot write "));

    // A FIFO (as a device would) stays what it is: the picture never replaces
    // it, named directly or through a symbolic link.
    const QString fifo = folder.filePath(QStringLiteral("picture.fifo"));
    // A FIFO is made because opening one for writing waits until somebody reads it, and nobody
    // does here. A program that simply opened its target would hang until the time limit.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = folder.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(fifo, link));
    for (const QString& target : {fifo, link}) {
        SCOPED_TRACE(qPrintable(target));
        genesor.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("--screenshot"), target});
        ASSERT_TRUE(genesor.waitForFinished(120000));
        EXPECT_EQ(genesor.exitCode(), 1);
        EXPECT_TRUE(genesor.readAllStandardError().contains("not a regular file"));
        struct stat status {};
        // Looks at the FIFO itself in both rounds, and lstat does not follow links, so a regular
        // file or a link put in its place would show.
        ASSERT_EQ(lstat(QFile::encodeName(fifo).constData(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    }
    // Saving through the link must not have replaced the link with a picture either.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}
