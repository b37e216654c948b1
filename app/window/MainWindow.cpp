#include "MainWindow.h"

#include "PlyReader.h"
#include "PlyWriter.h"
#include "ScenePanel.h"
#include "Scene.h"
#include "SurfelView.h"

#include <QApplication>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextDocumentFragment>

MainWindow::MainWindow(const QStringList& pluginLibraries, QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Genesor"));
    Scene* scene = Scene::getInstance();

    view = new SurfelView(scene, this);
    view->setObjectName(QStringLiteral("surfelView"));
    setCentralWidget(view);

    panel = new ScenePanel(scene, this);
    panel->setObjectName(QStringLiteral("scenePanel"));
    auto* dock = new QDockWidget(tr("Scene"), this);
    dock->setObjectName(QStringLiteral("sceneDock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    dock->setWidget(panel);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    connect(panel, &ScenePanel::visibilityChanged, view, &SurfelView::setObjectVisible);
    connect(view, &SurfelView::openGLFailed, this, [this](const QString& message) {
        statusBar()->showMessage(message);
    });

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open PLY..."), QKeySequence::Open, this, &MainWindow::chooseFileToOpen);
    file->addAction(tr("&Save Active Object as PLY..."), QKeySequence::Save, this, &MainWindow::chooseFileToSave);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->addAction(tr("&Fit to Scene"), QKeySequence(Qt::Key_F), view, &SurfelView::fitToScene);
    viewMenu->addAction(tr("&Delete Selected Object"), panel, &ScenePanel::deleteSelected);

    pluginsMenu = menuBar()->addMenu(tr("&Plug-ins"));
    pluginsMenu->setObjectName(QStringLiteral("pluginsMenu"));
    pluginsMenu->setToolTipsVisible(true);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("About &Plug-ins..."), this, &MainWindow::aboutPlugins);

    statusBar();
    loadPlugins(pluginLibraries);
    resize(1024, 720);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    Q_EMIT closed();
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
        connect(action, &QAction::triggered, this, [object] { object->execute(); });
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

bool MainWindow::openFile(const QString& path)
{
    QString error;
    QStringList warnings;
    std::unique_ptr<Object> object = readPly(path, error, &warnings);
    if (!object) {
        QMessageBox::warning(this, tr("Open PLY"), error);
        return false;
    }
    Scene::getInstance()->addObject(object.release(), true, true);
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
    if (!writePly(path, *active, {}, error)) {
        QMessageBox::warning(this, tr("Save PLY"), error);
        return false;
    }
    statusBar()->showMessage(tr("Saved %1 (%2 surfels) to %3")
                                 .arg(active->getName())
                                 .arg(active->getSurfelCollection()->getNofSurfels())
                                 .arg(path));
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
    QString path = QFileDialog::getSaveFileName(this, tr("Save Active Object as PLY"), active->getName() + QStringLiteral(".ply"),
                                                tr("PLY point clouds (*.ply)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".ply");
    saveActiveObject(path);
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
