/*
 * Builds the main window and carries out its actions: running plug-ins, opening and saving files,
 * and estimating normals. Long work runs as a lambda inside progressDisplay->run, which returns
 * false when the work did not finish; results and error texts come back through captured
 * variables. SceneHistory keeps each object's recipe and saved state. A recipe is set as pending
 * just before an object is made or added and cleared right after, so the order of those calls
 * matters.
 */
#include "MainWindow.h"

#include "DialogMender.h"
#include "DialogTable.h"
#include "InfoPanel.h"
#include "MemoryBudget.h"
#include "PictureFile.h"
#include "PlyReader.h"
#include "PlyWriter.h"
#include "Provenance.h"
#include "ScenePanel.h"
#include "Scene.h"
#include "SurfelView.h"
#include "UndoCommands.h"
#include "WorkProgress.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTextDocumentFragment>
#include <QToolBar>

#include <cmath>

namespace {

// The PLY files among dropped URLs.
QStringList plyFiles(const QMimeData* data)
{
    // Remote URLs and other suffixes are passed over, and the suffix may be in any case: "A.PLY"
    // counts. Null data gives an empty list.
    QStringList files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".ply"), Qt::CaseInsensitive))
                files << url.toLocalFile();
    return files;
}

} // namespace

MainWindow::MainWindow(const QStringList& pluginLibraries, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Genesor"));
    setAcceptDrops(true);
    Scene* scene = Scene::getInstance();
    progressDisplay = new WorkProgress(this);

    view = new SurfelView(scene, this);
    view->setObjectName(QStringLiteral("surfelView"));
    setCentralWidget(view);
    progressDisplay->holdStill(view); // a new object is uploaded and drawn once its work is over

    panel = new ScenePanel(scene, this);
    panel->setObjectName(QStringLiteral("scenePanel"));
    auto* dock = new QDockWidget(tr("Scene"), this);
    dock->setObjectName(QStringLiteral("sceneDock"));
    // Closable is left out, so neither dock can be closed and lost; they can only be moved or
    // floated.
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(panel);
    addDockWidget(Qt::LeftDockWidgetArea, dock);

    // The history is given the view and the panel, and the information panel is given the history,
    // which fixes the order of construction.
    steps = new SceneHistory(scene, view, panel, this);
    info = new InfoPanel(scene, steps, this);
    info->setObjectName(QStringLiteral("infoPanel"));
    auto* infoDock = new QDockWidget(tr("Information"), this);
    infoDock->setObjectName(QStringLiteral("infoDock"));
    infoDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // Scrolled rather than cut when the dock is short.
    auto* infoScroll = new QScrollArea(infoDock);
    infoScroll->setWidgetResizable(true);
    infoScroll->setFrameShape(QFrame::NoFrame);
    infoScroll->setWidget(info);
    infoDock->setWidget(infoScroll);
    addDockWidget(Qt::LeftDockWidgetArea, infoDock);
    resizeDocks({dock, infoDock}, {170, 400}, Qt::Vertical);
    resizeDocks({dock}, {300}, Qt::Horizontal);

    mender = new DialogMender(this);
    // The first signal comes before the plug-in's slot and the second after it, so the recipe is
    // pending only while the object is made. Without the clearing, the next object to arrive by
    // another way could be given this recipe.
    connect(mender, &DialogMender::createPressed, this, &MainWindow::createPressed);
    connect(mender, &DialogMender::createReleased, this, [this] { steps->setPendingProvenance({}); });

    connect(panel, &ScenePanel::visibilityChanged, steps, &SceneHistory::setVisible);
    connect(panel, &ScenePanel::deleteRequested, steps, &SceneHistory::deleteObject);
    connect(view, &SurfelView::deleteRequested, this, &MainWindow::deleteActiveObject);
    connect(view, &SurfelView::surfelPicked, info, &InfoPanel::showPick);
    connect(steps, &SceneHistory::objectArrived, view, &SurfelView::fitToScene);
    connect(steps, &SceneHistory::objectChanged, info, &InfoPanel::refresh);
    connect(steps, &SceneHistory::message, this, [this](const QString& text) { statusBar()->showMessage(text); });
    connect(view, &SurfelView::openGLFailed, this, [this](const QString& message) { statusBar()->showMessage(message); });

    // loadPlugins adds actions to pluginsMenu, which must exist by then, and may leave a message
    // in the status bar, so it comes after both.
    buildMenus();
    statusBar();
    loadPlugins(pluginLibraries);
    resize(1024, 720);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // An ignored close event keeps the window open. The settings are saved and closed is emitted
    // only once the user has agreed.
    if (!confirmQuit()) {
        event->ignore();
        return;
    }
    saveSettings();
    QMainWindow::closeEvent(event);
    Q_EMIT closed();
}

// Objects that are in no file would be lost: the user says whether to go on.
bool MainWindow::confirmQuit()
{
    const std::vector<const Object*> unsaved = steps->unsavedObjects();
    if (unsaved.empty())
        return true;
    QStringList names;
    for (const Object* object : unsaved)
        names << object->getName();
    // Cancel is the default button, so pressing Enter by habit loses nothing; only an explicit
    // Discard lets the window close.
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr("Quit Genesor"),
        tr("%n object(s) have not been saved: %1. Quit and lose them?", nullptr, int(unsaved.size()))
            .arg(names.join(QStringLiteral(", "))),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Discard;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Without this acceptance Qt sends no drop. One PLY file among the URLs is enough; dropEvent
    // filters the list again and leaves the others out.
    if (!plyFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList files = plyFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    openFiles(files);
}

void MainWindow::loadPlugins(const QStringList& libraries)
{
    // Libraries that failed to load stay in found too, because pluginReport gives their reasons.
    found = loadPluginLibraries(libraries);
    // Of three libraries with one failure, two get a menu action and the status bar says "Skipped
    // 1 library". The message that nothing was found appears only when none was skipped either.
    int skipped = 0;
    for (const PluginLibrary& library : found) {
        if (!library.loaded()) {
            ++skipped;
            continue;
        }
        const LoadedPlugin& plugin = library.plugin;
        QAction* action = pluginsMenu->addAction(plugin.name);
        action->setToolTip(plugin.description);
        // The description is HTML, which a status bar would show as raw tags; simplified also
        // joins its lines into one.
        action->setStatusTip(QTextDocumentFragment::fromHtml(plugin.description).toPlainText().simplified());
        action->setWhatsThis(plugin.description);
        PluginInterface* object = plugin.plugin;
        // Captures the plug-in's pointer by value, because the local references end with this pass
        // of the loop.
        connect(action, &QAction::triggered, this, [this, object] { runPlugin(object); });
        loaded.push_back(plugin);
    }
    if (loaded.empty()) {
        // A disabled entry, so that the menu is not simply empty.
        QAction* none = pluginsMenu->addAction(tr("No plug-ins found"));
        none->setEnabled(false);
    }
    // The reasons can be long: they stand in About Plug-ins, not in the status bar.
    if (skipped > 0)
        statusBar()->showMessage(tr("Skipped %1: see Help > About Plug-ins for why")
                                     .arg(skipped == 1 ? tr("1 library") : tr("%1 libraries").arg(skipped)));
    else if (loaded.empty())
        statusBar()->showMessage(tr("No plug-ins found in %1").arg(pluginSearchFolders().join(QStringLiteral(", "))));
}

void MainWindow::runPlugin(PluginInterface* plugin)
{
    // The dialog is looked up only after execute, which is what brings it up. This runs each time
    // the plug-in is chosen, and mend leaves a dialog it already knows as it is.
    plugin->execute();
    mender->mend(visibleGenesorDialog());
    progressDisplay->watchDialog(visibleGenesorDialog()); // its Create buttons show progress and can be cancelled
}

// A Create button of the dialog went down: the object its slot is about to
// make gets the recipe of the values it is made from.
void MainWindow::createPressed(Model model)
{
    const QDialog* dialog = visibleGenesorDialog();
    if (!dialog)
        return;
    if (model != Model::Copy) {
        steps->setPendingProvenance({modelRecipe(dialogModel(model), *dialog)});
        return;
    }
    // A copy is made again from the active object's file, or as that object was made.
    const Object* active = Scene::getInstance()->getActiveObject();
    // With no active object the notes are empty and the copy's own recipe stands alone. Copying an
    // object made by recipe A gives the list copy, A; copying one with a file gives a single
    // recipe that names the file.
    const ObjectNotes source = active ? steps->notes(active) : ObjectNotes();
    if (!source.file.isEmpty())
        steps->setPendingProvenance({modelRecipe(dialogModel(model), *dialog, source.file)});
    else
        steps->setPendingProvenance(QStringList{modelRecipe(dialogModel(model), *dialog)} + source.provenance);
}

void MainWindow::openFiles(const QStringList& paths)
{
    // Cleared once here, since openFile leaves the list alone while openingSeveral is set and so
    // adds each file's warnings to those before it.
    openWarnings.clear();
    openingSeveral = true;
    int opened = 0;
    for (const QString& path : paths)
        opened += openFile(path) ? 1 : 0;
    openingSeveral = false;
    // With two of three files opened this shows the gathered warnings, or "Opened 2 files" when
    // there are none. With one or none opened, the last message from openFile stands.
    if (opened > 1)
        showOpenWarnings(tr("Opened %1 files").arg(opened));
}

// The warnings of every file opened together, or what to say when there are none.
void MainWindow::showOpenWarnings(const QString& otherwise)
{
    // The status bar has one line, so the tooltip repeats the warnings one to a line. An empty
    // list also clears the tooltip of an earlier opening.
    statusBar()->showMessage(openWarnings.isEmpty() ? otherwise : openWarnings.join(QStringLiteral("; ")));
    statusBar()->setToolTip(openWarnings.join(QLatin1Char('\n')));
}

bool MainWindow::openFile(const QString& path)
{
    if (!openingSeveral)
        openWarnings.clear();
    QString error;
    QStringList warnings, comments;
    // Stays null when readPly fails, which is how the code after the run tells a bad file from
    // work that did not finish.
    Object* added = nullptr;
    // Joining the scene is part of the work: a cancel up to its end leaves the scene as it was.
    const auto open = [&] {
        std::unique_ptr<Object> object = ply::readPly(path, error, &warnings, &comments);
        if (!object)
            return;
        // The plain pointer is kept because release, below, hands the object to the scene, while
        // markSaved still needs it afterwards.
        added = object.get();
        // Must come before addObject, so that the history has the recipe and the file's path when
        // the object arrives.
        steps->setPendingProvenance(fileProvenance(path, comments), QFileInfo(path).absoluteFilePath());
        Scene::getInstance()->addObject(object.release(), true, true);
        steps->setPendingProvenance({});
    };
    // Work that was cancelled or ran out of memory is reported in the status bar; a file that
    // cannot be read gets a message box, further down.
    if (!progressDisplay->run(tr("Opening %1").arg(QFileInfo(path).fileName()), open)) {
        statusBar()->showMessage(progressDisplay->wasCancelled() ? tr("Opening %1 was cancelled").arg(path)
                                                      : tr("Not enough memory to open %1: %2").arg(path, progressDisplay->failure()));
        return false;
    }
    if (!added) {
        QMessageBox::warning(this, tr("Open PLY"), error);
        return false;
    }
    // The object is in a file already, so quitting need not ask about it.
    steps->markSaved(added);
    // An absolute path still finds the file when the program's working folder is another one.
    rememberRecent(QFileInfo(path).absoluteFilePath());
    openWarnings << warnings;
    showOpenWarnings(tr("Opened %1").arg(path));
    return true;
}

bool MainWindow::saveActiveObject(const QString& path)
{
    const Object* active = Scene::getInstance()->getActiveObject();
    if (!active) {
        QMessageBox::warning(this, tr("Save PLY"), tr("There is no active object to save: select one in the scene panel."));
        return false;
    }
    QString error;
    bool written = false;
    // Asked before the write, because the message after a cancel depends on whether there was a
    // file here beforehand.
    const bool existed = QFileInfo::exists(path);
    const auto write = [&] {
        // The recipe lines become header comments, which openFile gets back through readPly. The
        // lambda is called between blocks, and its false makes the writer stop as cancelled.
        written = ply::writePly(path, *active, steps->notes(active).provenance, error, [](std::uint64_t done, std::uint64_t total) {
            work::report(WorkPhase::Writing, done, total);
            return !work::stopped();
        });
    };
    if (!progressDisplay->run(tr("Saving %1").arg(QFileInfo(path).fileName()), write) && progressDisplay->wasCancelled()) {
        statusBar()->showMessage(existed ? tr("Saving %1 was cancelled; the file is as it was").arg(path)
                                         : tr("Saving %1 was cancelled; no file was written").arg(path));
        return false;
    }
    if (!written) {
        QMessageBox::warning(this, tr("Save PLY"), error);
        return false;
    }
    steps->markSaved(active);
    rememberRecent(QFileInfo(path).absoluteFilePath());
    statusBar()->showMessage(tr("Saved %1 (%2 surfels) to %3")
                                 .arg(active->getName())
                                 .arg(groupedNumber(active->getSurfelCollection()->getNofSurfels()))
                                 .arg(path));
    return true;
}

bool MainWindow::saveScreenshot(const QString& path)
{
    // Takes the view alone, without docks, menus or status bar.
    const QImage image = view->grabFramebuffer();
    QString error;
    if (!writePicture(path, image, error)) {
        QMessageBox::warning(this, tr("Save Screenshot"), error);
        return false;
    }
    statusBar()->showMessage(tr("Saved the view to %1").arg(path));
    return true;
}

bool MainWindow::estimateActiveNormals(unsigned int k, NormalOrientation orientation)
{
    Object* active = Scene::getInstance()->getActiveObject();
    if (!active) {
        QMessageBox::warning(this, tr("Estimate Normals"), tr("There is no active object: select one in the scene panel."));
        return false;
    }
    // Positions for the search, the new frames, and the search's own copies,
    // orders and trees (under 96 bytes a point at their peak): refused up
    // front rather than running out half-way.
    constexpr std::uint64_t bytesPerSurfel = sizeof(Vector3D) + sizeof(SurfelFrame) + 96;
    // The extra 96 bytes alone make 960 MB for ten million surfels, to which the positions and
    // frames are added. An empty refusal means that the work may go ahead.
    const QString refusal = memoryRefusal(tr("normals of %1").arg(active->getName()),
                                          std::uint64_t(active->getSurfelCollection()->getNofSurfels()) * bytesPerSurfel,
                                          availableMemoryBytes());
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, tr("Estimate Normals"), refusal);
        return false;
    }
    // Read before the work starts, so the estimate uses the viewpoint the user had when asking for
    // it.
    const QVector3D eye = view->camera().eyePosition();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<SurfelFrame> frames;
    const bool estimated = progressDisplay->run(tr("Estimating the normals of %1").arg(active->getName()), [&] {
        // The results go into a separate vector and the object is only read, so a cancel or a lack
        // of memory leaves its frames as they were.
        frames = estimateSurfelFrames(*active->getSurfelCollection(), k, orientation, Vector3D(eye.x(), eye.y(), eye.z()));
    });
    // Override cursors stack, so this must match the one set above, and it comes before the early
    // return below.
    QApplication::restoreOverrideCursor();
    if (!estimated) {
        statusBar()->showMessage(progressDisplay->wasCancelled()
                                     ? tr("Estimating the normals of %1 was cancelled").arg(active->getName())
                                     : tr("Not enough memory to estimate the normals of %1: %2").arg(active->getName(), progressDisplay->failure()));
        return false;
    }
    // Adds the two flags to those the collection has, so its other properties stay declared.
    const int descriptor = active->getSurfelCollection()->getPropertyDescriptor() | SurfelInterface::Normal
                           | SurfelInterface::TangentAxes;
    // The change goes through the history with a title and a recipe of its own, rather than
    // straight into the collection.
    steps->replaceFrames(active, std::move(frames), descriptor, tr("Estimate Normals of %1").arg(active->getName()),
                         estimateProvenance(k, orientation));
    statusBar()->showMessage(tr("Estimated the normals of %1 from %2 neighbours").arg(active->getName()).arg(k));
    return true;
}

void MainWindow::chooseNormalEstimation()
{
    const Object* active = Scene::getInstance()->getActiveObject();
    if (!active) {
        estimateActiveNormals(20, NormalOrientation::AwayFromCentroid); // says why nothing is done
        return;
    }
    // The dialog opens only when there is an object to name in it. estimateActiveNormals then
    // looks up the active object for itself and makes its own checks.
    EstimateNormalsDialog dialog(active->getName(), this);
    if (dialog.exec() == QDialog::Accepted)
        estimateActiveNormals(dialog.neighbours(), dialog.orientation());
}

void MainWindow::deleteActiveObject()
{
    // Does nothing when no object is active. Like the panel's delete request, it goes through the
    // history and not to the scene directly.
    if (Object* active = Scene::getInstance()->getActiveObject())
        steps->deleteObject(active);
}

QString MainWindow::pluginReport() const
{
    // Builds one HTML text. A plug-in's description goes in as the markup it is, while names,
    // paths and reasons are plain text and are escaped, so that a "<" in a path shows as itself.
    QString text;
    for (const PluginLibrary& library : found) {
        if (library.loaded())
            text += QStringLiteral("<h3>%1</h3>%2<p><small>%3</small></p>")
                        .arg(library.plugin.name.toHtmlEscaped(), library.plugin.description, library.path.toHtmlEscaped());
        else
            text += tr("<h3>Skipped: %1</h3><p>%2</p>").arg(library.path.toHtmlEscaped(), library.reason.toHtmlEscaped());
    }
    if (found.empty())
        text = tr("<p>No plug-in libraries were found.</p>");
    // Listed even when libraries were found, in a numbered list because the order of the search
    // folders counts.
    QString folders;
    for (const QString& folder : pluginSearchFolders())
        folders += QStringLiteral("<li>%1</li>").arg(folder.toHtmlEscaped());
    return text + tr("<p><small>Searched, in this order:</small></p><ol>%1</ol>").arg(folders);
}

void MainWindow::aboutPlugins()
{
    QMessageBox::about(this, tr("About Plug-ins"), pluginReport());
}
