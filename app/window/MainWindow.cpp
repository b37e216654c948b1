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

constexpr int recentFileCount = 8;

// The PLY files among dropped URLs.
QStringList plyFiles(const QMimeData* data)
{
    QStringList files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".ply"), Qt::CaseInsensitive))
                files << url.toLocalFile();
    return files;
}

// Asks where to save; a name typed without a suffix gets the format's own.
// Empty when the user cancels.
QString askSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter,
                    const QString& suffix)
{
    QString path = QFileDialog::getSaveFileName(parent, title, suggested, filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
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
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(panel);
    addDockWidget(Qt::LeftDockWidgetArea, dock);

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

    buildMenus();
    statusBar();
    loadPlugins(pluginLibraries);
    resize(1024, 720);
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open PLY..."), QKeySequence::Open, this, &MainWindow::chooseFileToOpen);
    recentMenu = file->addMenu(tr("Open &Recent"));
    recentMenu->setObjectName(QStringLiteral("recentMenu"));
    connect(recentMenu, &QMenu::aboutToShow, this, &MainWindow::fillRecentMenu);
    file->addAction(tr("&Save Active Object as PLY..."), QKeySequence::Save, this, &MainWindow::chooseFileToSave);
    file->addAction(tr("Save Screens&hot..."), this, &MainWindow::chooseScreenshotFile);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    QAction* undo = steps->stack()->createUndoAction(this, tr("&Undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = steps->stack()->createRedoAction(this, tr("&Redo"));
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence::Redo});
    edit->addAction(undo);
    edit->addAction(redo);
    historyMenu = edit->addMenu(tr("&History"));
    connect(historyMenu, &QMenu::aboutToShow, this, &MainWindow::fillHistoryMenu);
    edit->addSeparator();
    edit->addAction(tr("&Estimate Normals..."), this, &MainWindow::chooseNormalEstimation);
    edit->addAction(tr("&Delete Selected Object"), panel, &ScenePanel::deleteSelected);

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    colourModes = new QActionGroup(this);
    for (const auto& [colourMode, text] : {std::pair{ColourMode::PerObject, tr("Colour per &Object")},
                                           std::pair{ColourMode::Normal, tr("Colour by &Normal")},
                                           std::pair{ColourMode::FrontBack, tr("&Front and Back")}}) {
        QAction* action = viewMenu->addAction(text);
        action->setCheckable(true);
        action->setChecked(colourMode == view->colourMode());
        action->setData(int(colourMode));
        colourModes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode = colourMode] { setColourMode(mode); });
    }
    viewMenu->addSeparator();
    viewMenu->addAction(tr("&Larger Splats"), QKeySequence(Qt::Key_Plus), this, [this] { setSplatStep(splatSlider->value() + 1); })
        ->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
    viewMenu->addAction(tr("&Smaller Splats"), QKeySequence(Qt::Key_Minus), this, [this] { setSplatStep(splatSlider->value() - 1); });
    viewMenu->addSeparator();
    viewMenu->addAction(tr("Fit to &Scene"), QKeySequence(Qt::Key_F), view, &SurfelView::fitToScene);
    viewMenu->addAction(tr("Fit to S&election"), QKeySequence(Qt::SHIFT | Qt::Key_F), view, &SurfelView::fitToSelection);
    QMenu* standard = viewMenu->addMenu(tr("S&tandard Views"));
    int key = Qt::Key_1;
    for (const auto& [standardView, text] : {std::pair{StandardView::Front, tr("&Front")}, std::pair{StandardView::Back, tr("&Back")},
                                             std::pair{StandardView::Left, tr("&Left")}, std::pair{StandardView::Right, tr("&Right")},
                                             std::pair{StandardView::Top, tr("&Top")}, std::pair{StandardView::Bottom, tr("B&ottom")}})
        standard->addAction(text, QKeySequence(key++), view,
                            [this, which = standardView] { view->setStandardView(which); });
    viewMenu->addAction(tr("&Reset View"), QKeySequence(Qt::Key_Home), view, &SurfelView::resetView);

    QToolBar* tools = addToolBar(tr("View"));
    tools->setObjectName(QStringLiteral("viewToolBar"));
    tools->addWidget(new QLabel(tr(" Splat size "), tools));
    splatSlider = new QSlider(Qt::Horizontal, tools);
    splatSlider->setObjectName(QStringLiteral("splatSize"));
    splatSlider->setRange(-20, 20); // a quarter to four times the spacing
    splatSlider->setMaximumWidth(160);
    splatSlider->setToolTip(tr("Disc size: smaller to see single samples, larger to close gaps (- and +)"));
    tools->addWidget(splatSlider);
    connect(splatSlider, &QSlider::valueChanged, this, [this](int step) { view->setSplatScale(std::exp2(step / 10.0f)); });

    pluginsMenu = menuBar()->addMenu(tr("&Plug-ins"));
    pluginsMenu->setObjectName(QStringLiteral("pluginsMenu"));
    pluginsMenu->setToolTipsVisible(true);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("About &Plug-ins..."), this, &MainWindow::aboutPlugins);
}

void MainWindow::useSettings()
{
    settingsInUse = true;
    mender->setRememberPosition(true);
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Genesor"));
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QStringLiteral("genesor"));
    QSettings settings;
    restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("window/state")).toByteArray());
    setColourMode(ColourMode(std::clamp(settings.value(QStringLiteral("view/colourMode"), 0).toInt(), 0, 2)));
    setSplatStep(settings.value(QStringLiteral("view/splatStep"), 0).toInt());
    recent = settings.value(QStringLiteral("files/recent")).toStringList();
}

void MainWindow::saveSettings()
{
    if (!settingsInUse)
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/state"), saveState());
    settings.setValue(QStringLiteral("view/colourMode"), int(view->colourMode()));
    settings.setValue(QStringLiteral("view/splatStep"), splatSlider->value());
    settings.setValue(QStringLiteral("files/recent"), recent);
}

void MainWindow::setColourMode(ColourMode mode)
{
    view->setColourMode(mode);
    for (QAction* action : colourModes->actions())
        action->setChecked(action->data().toInt() == int(mode));
}

void MainWindow::setSplatStep(int step)
{
    splatSlider->setValue(step); // the slider keeps it in range and tells the view
}

void MainWindow::closeEvent(QCloseEvent* event)
{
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
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr("Quit Genesor"),
        tr("%n object(s) have not been saved: %1. Quit and lose them?", nullptr, int(unsaved.size()))
            .arg(names.join(QStringLiteral(", "))),
        QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Discard;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!plyFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList files = plyFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    for (const QString& path : files)
        openFile(path);
}

void MainWindow::loadPlugins(const QStringList& libraries)
{
    QStringList skipped;
    for (const QString& path : libraries) {
        LoadedPlugin plugin;
        QString error;
        if (!loadPlugin(path, plugin, error)) {
            skipped << error;
            continue;
        }
        QAction* action = pluginsMenu->addAction(plugin.name);
        action->setToolTip(plugin.description);
        action->setStatusTip(QTextDocumentFragment::fromHtml(plugin.description).toPlainText().simplified());
        action->setWhatsThis(plugin.description);
        PluginInterface* object = plugin.plugin;
        connect(action, &QAction::triggered, this, [this, object] { runPlugin(object); });
        loaded.push_back(plugin);
    }
    if (loaded.empty()) {
        QAction* none = pluginsMenu->addAction(tr("No plug-ins found"));
        none->setEnabled(false);
    }
    if (!skipped.isEmpty())
        statusBar()->showMessage(tr("Skipped %1: %2")
                                     .arg(skipped.size() == 1 ? tr("1 library") : tr("%1 libraries").arg(skipped.size()),
                                          skipped.join(QStringLiteral("; "))));
    else if (loaded.empty())
        statusBar()->showMessage(tr("No plug-ins found in %1").arg(pluginSearchFolders().join(QStringLiteral(", "))));
}

void MainWindow::runPlugin(PluginInterface* plugin)
{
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
    const QStringList source = active ? steps->notes(active).provenance : QStringList();
    if (const QString file = sourceFile(source); !file.isEmpty())
        steps->setPendingProvenance({modelRecipe(dialogModel(model), *dialog, file)});
    else
        steps->setPendingProvenance(QStringList{modelRecipe(dialogModel(model), *dialog)} + source);
}

bool MainWindow::openFile(const QString& path)
{
    QString error;
    QStringList warnings;
    Object* added = nullptr;
    // Joining the scene is part of the work: a cancel up to its end leaves the scene as it was.
    const auto open = [&] {
        std::unique_ptr<Object> object = ply::readPly(path, error, &warnings);
        if (!object)
            return;
        added = object.get();
        steps->setPendingProvenance({sourceLine(path)});
        Scene::getInstance()->addObject(object.release(), true, true);
        steps->setPendingProvenance({});
    };
    if (!progressDisplay->run(tr("Opening %1").arg(QFileInfo(path).fileName()), open)) {
        statusBar()->showMessage(progressDisplay->wasCancelled() ? tr("Opening %1 was cancelled").arg(path)
                                                      : tr("Not enough memory to open %1: %2").arg(path, progressDisplay->failure()));
        return false;
    }
    if (!added) {
        QMessageBox::warning(this, tr("Open PLY"), error);
        return false;
    }
    steps->markSaved(added);
    rememberRecent(QFileInfo(path).absoluteFilePath());
    statusBar()->showMessage(warnings.isEmpty() ? tr("Opened %1").arg(path) : warnings.join(QStringLiteral("; ")));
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
    const auto write = [&] {
        written = ply::writePly(path, *active, steps->notes(active).provenance, error, [](std::uint64_t done, std::uint64_t total) {
            work::report(WorkPhase::Writing, done, total);
            return !work::stopped();
        });
    };
    if (!progressDisplay->run(tr("Saving %1").arg(QFileInfo(path).fileName()), write) && progressDisplay->wasCancelled()) {
        statusBar()->showMessage(tr("Saving %1 was cancelled; the file is as it was").arg(path));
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
                                 .arg(active->getSurfelCollection()->getNofSurfels())
                                 .arg(path));
    return true;
}

bool MainWindow::saveScreenshot(const QString& path)
{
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
    const QString refusal = memoryRefusal(tr("normals of %1").arg(active->getName()),
                                          std::uint64_t(active->getSurfelCollection()->getNofSurfels()) * bytesPerSurfel,
                                          availableMemoryBytes());
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, tr("Estimate Normals"), refusal);
        return false;
    }
    const QVector3D eye = view->camera().eyePosition();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::vector<SurfelFrame> frames;
    const bool estimated = progressDisplay->run(tr("Estimating the normals of %1").arg(active->getName()), [&] {
        frames = estimateSurfelFrames(*active->getSurfelCollection(), k, orientation, Vector3D(eye.x(), eye.y(), eye.z()));
    });
    QApplication::restoreOverrideCursor();
    if (!estimated) {
        statusBar()->showMessage(progressDisplay->wasCancelled()
                                     ? tr("Estimating the normals of %1 was cancelled").arg(active->getName())
                                     : tr("Not enough memory to estimate the normals of %1: %2").arg(active->getName(), progressDisplay->failure()));
        return false;
    }
    const int descriptor = active->getSurfelCollection()->getPropertyDescriptor() | SurfelInterface::Normal
                           | SurfelInterface::TangentAxes;
    steps->replaceFrames(active, std::move(frames), descriptor, tr("Estimate Normals of %1").arg(active->getName()),
                         estimateProvenance(k, orientation));
    statusBar()->showMessage(tr("Estimated the normals of %1 from %2 neighbours").arg(active->getName()).arg(k));
    return true;
}

void MainWindow::chooseFileToOpen()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open PLY"), {}, tr("PLY point clouds (*.ply);;All files (*)"));
    if (!path.isEmpty())
        openFile(path);
}

void MainWindow::chooseFileToSave()
{
    const Object* active = Scene::getInstance()->getActiveObject();
    if (!active) {
        saveActiveObject({}); // says why nothing can be saved
        return;
    }
    const QString path = askSavePath(this, tr("Save Active Object as PLY"), active->getName() + QStringLiteral(".ply"),
                                     tr("PLY point clouds (*.ply)"), QStringLiteral("ply"));
    if (!path.isEmpty())
        saveActiveObject(path);
}

void MainWindow::chooseScreenshotFile()
{
    const QString path = askSavePath(this, tr("Save Screenshot"), QStringLiteral("genesor.png"), tr("PNG pictures (*.png)"),
                                     QStringLiteral("png"));
    if (!path.isEmpty())
        saveScreenshot(path);
}

void MainWindow::chooseNormalEstimation()
{
    const Object* active = Scene::getInstance()->getActiveObject();
    if (!active) {
        estimateActiveNormals(20, NormalOrientation::AwayFromCentroid); // says why nothing is done
        return;
    }
    EstimateNormalsDialog dialog(active->getName(), this);
    if (dialog.exec() == QDialog::Accepted)
        estimateActiveNormals(dialog.neighbours(), dialog.orientation());
}

void MainWindow::deleteActiveObject()
{
    if (Object* active = Scene::getInstance()->getActiveObject())
        steps->deleteObject(active);
}

void MainWindow::rememberRecent(const QString& path)
{
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > recentFileCount)
        recent.removeLast();
}

void MainWindow::fillRecentMenu()
{
    recentMenu->clear();
    for (const QString& path : recent)
        recentMenu->addAction(QFileInfo(path).fileName(), this, [this, path] { openFile(path); })->setStatusTip(path);
    if (recent.isEmpty())
        recentMenu->addAction(tr("No recent files"))->setEnabled(false);
}

// Every step of the history; choosing one undoes or redoes up to it.
void MainWindow::fillHistoryMenu()
{
    historyMenu->clear();
    QUndoStack* stack = steps->stack();
    QAction* start = historyMenu->addAction(tr("(the start)"), stack, [stack] { stack->setIndex(0); });
    start->setCheckable(true);
    start->setChecked(stack->index() == 0);
    for (int i = 0; i < stack->count(); ++i) {
        QAction* step = historyMenu->addAction(stack->text(i), stack, [stack, i] { stack->setIndex(i + 1); });
        step->setCheckable(true);
        step->setChecked(stack->index() == i + 1);
    }
}

void MainWindow::aboutPlugins()
{
    QString text;
    for (const LoadedPlugin& plugin : loaded)
        text += QStringLiteral("<h3>%1</h3>%2<p><small>%3</small></p>")
                    .arg(plugin.name.toHtmlEscaped(), plugin.description, plugin.path.toHtmlEscaped());
    if (text.isEmpty())
        text = tr("No plug-ins are loaded.");
    QMessageBox::about(this, tr("About Plug-ins"), text);
}
