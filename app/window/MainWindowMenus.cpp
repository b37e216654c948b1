// The main window's menus and shortcuts, its settings, recent files and the
// file dialogs.
#include "MainWindow.h"

#include "DialogMender.h"
#include "ScenePanel.h"
#include "Scene.h"
#include "SurfelView.h"
#include "UndoCommands.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSlider>
#include <QToolBar>

#include <cmath>

namespace {

// Builds the menu bar and toolbar, keeps the colour mode, splat size, recent files and last folder
// in QSettings, and asks for the paths to open and save. buildMenus has to run first, because the
// setters and the menu fillers use the actions, slider and menus it creates. useSettings then
// restores the stored values through the same setters the menus call, so view, check marks and
// store stay in step. Until useSettings has run, nothing is written to the store.
constexpr int recentFileCount = 8;

// Asks where to save; a name typed without a suffix gets the format's own.
// Empty when the user cancels.
// A file name in a folder; the name alone when no folder is known.
QString inFolder(const QString& folder, const QString& name)
{
    // QDir joins with a single separator, so "/data" and "/data/" both give "/data/genesor.png".
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

QString askSavePath(QWidget* parent, const QString& title, const QString& suggested, const QString& filter,
                    const QString& suffix)
{
    QString path = QFileDialog::getSaveFileName(parent, title, suggested, filter);
    // An empty path means the dialog was cancelled and must stay empty, or a cancel would turn
    // into a file called ".ply". "scan" becomes "scan.ply", while a name that already has a suffix
    // is left as typed.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

// An action's standard keys and the usual others, each once: a key that one
// action has twice makes Qt call it ambiguous and act on neither.
QList<QKeySequence> keysOnce(QKeySequence::StandardKey standard, const QList<QKeySequence>& others)
{
    // The platform's own bindings come first, so they stay the primary keys. Where they already
    // hold Ctrl+Shift+Z, only Ctrl+Y is added for redo.
    QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
    for (const QKeySequence& key : others)
        if (!keys.contains(key))
            keys << key;
    return keys;
}

} // namespace


// Needs steps, panel and view to exist already: their stack, slots and colour mode are used while
// the menus are built.
void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open PLY..."), QKeySequence::Open, this, &MainWindow::chooseFileToOpen);
    recentMenu = file->addMenu(tr("Open &Recent"));
    recentMenu->setObjectName(QStringLiteral("recentMenu"));
    // The submenu is filled each time it opens, so changes to the list need no update here.
    connect(recentMenu, &QMenu::aboutToShow, this, &MainWindow::fillRecentMenu);
    file->addAction(tr("&Save Active Object as PLY..."), QKeySequence::Save, this, &MainWindow::chooseFileToSave);
    file->addAction(tr("Save Screens&hot..."), this, &MainWindow::chooseScreenshotFile);
    file->addSeparator();
    // Quit closes the window instead of ending the program, so it passes through closeEvent just
    // as the window's close button does.
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // The stack's own actions follow it: they are enabled only while there is something to undo or
    // redo, and their text names that step.
    QAction* undo = steps->stack()->createUndoAction(this, tr("&Undo"));
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = steps->stack()->createRedoAction(this, tr("&Redo"));
    redo->setShortcuts(keysOnce(QKeySequence::Redo, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                                                     QKeySequence(Qt::CTRL | Qt::Key_Y)}));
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
        // setColourMode finds the action to check by this number.
        action->setData(int(colourMode));
        colourModes->addAction(action);
        // Listens to triggered, which only the user's choice sends, not toggled, which setChecked
        // sends too; otherwise setColourMode would call itself through the check marks.
        connect(action, &QAction::triggered, this, [this, mode = colourMode] { setColourMode(mode); });
    }
    viewMenu->addSeparator();
    // The slider is created further down; the lambda reads the member only when the action is
    // triggered, so that order works. The slider also stops the step at its ends.
    viewMenu->addAction(tr("&Larger Splats"), QKeySequence(Qt::Key_Plus), this, [this] { setSplatStep(splatSlider->value() + 1); })
        ->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)});
    viewMenu->addAction(tr("&Smaller Splats"), QKeySequence(Qt::Key_Minus), this, [this] { setSplatStep(splatSlider->value() - 1); });
    viewMenu->addSeparator();
    viewMenu->addAction(tr("Fit to &Scene"), QKeySequence(Qt::Key_F), view, &SurfelView::fitToScene);
    viewMenu->addAction(tr("Fit to S&election"), QKeySequence(Qt::SHIFT | Qt::Key_F), view, &SurfelView::fitToSelection);
    QMenu* standard = viewMenu->addMenu(tr("S&tandard Views"));
    // Qt's digit keys have consecutive codes, so the order of the list assigns the keys: Front
    // gets 1 and Bottom gets 6. Reordering the views changes their keys.
    int key = Qt::Key_1;
    for (const auto& [standardView, text] : {std::pair{StandardView::Front, tr("&Front")}, std::pair{StandardView::Back, tr("&Back")},
                                             std::pair{StandardView::Left, tr("&Left")}, std::pair{StandardView::Right, tr("&Right")},
                                             std::pair{StandardView::Top, tr("&Top")}, std::pair{StandardView::Bottom, tr("B&ottom")}})
        standard->addAction(text, QKeySequence(key++), view,
                            [this, which = standardView] { view->setStandardView(which); });
    viewMenu->addAction(tr("&Reset View"), QKeySequence(Qt::Key_Home), view, &SurfelView::resetView);

    QToolBar* tools = addToolBar(tr("View"));
    // saveState and restoreState recognise a toolbar by its object name; changing it loses the
    // stored position.
    tools->setObjectName(QStringLiteral("viewToolBar"));
    tools->addWidget(new QLabel(tr(" Splat size "), tools));
    splatSlider = new QSlider(Qt::Horizontal, tools);
    splatSlider->setObjectName(QStringLiteral("splatSize"));
    splatSlider->setRange(-20, 20); // a quarter to four times the spacing
    splatSlider->setMaximumWidth(160);
    splatSlider->setToolTip(tr("Disc size: smaller to see single samples, larger to close gaps (- and +)"));
    tools->addWidget(splatSlider);
    // Ten steps double the size: 10 gives 2, -10 gives 0.5 and 5 about 1.41. This is the one place
    // here that passes the size to the view, whether it came from the slider, the keys or the
    // stored settings.
    connect(splatSlider, &QSlider::valueChanged, this, [this](int step) {
        view->setSplatScale(std::exp2(step / 10.0f));
        saveSetting(QStringLiteral("view/splatStep"), step);
    });

    pluginsMenu = menuBar()->addMenu(tr("&Plug-ins"));
    pluginsMenu->setObjectName(QStringLiteral("pluginsMenu"));
    // A QMenu does not show its actions' tool tips unless told to.
    pluginsMenu->setToolTipsVisible(true);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("&Mouse and Keys"), QKeySequence::HelpContents, this, &MainWindow::showMouseAndKeys);
    help->addAction(tr("About &Plug-ins..."), this, &MainWindow::aboutPlugins);
}

void MainWindow::useSettings()
{
    // Set before the values are restored, so the setters below already write back what they apply,
    // including a value brought into range.
    settingsInUse = true;
    mender->setRememberPosition(true);
    // A default QSettings finds its store by these two names, so they must be set before it is
    // constructed. Names the program has already set are kept.
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Genesor"));
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QStringLiteral("genesor"));
    QSettings settings;
    // On a first run the stored value is an empty array, which restoreGeometry and restoreState
    // refuse, leaving the window as it is.
    restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    restoreState(settings.value(QStringLiteral("window/state")).toByteArray());
    // A number outside the range is moved to its nearer end before the cast, so a stored 7 becomes
    // 2 and text that is no number becomes 0.
    setColourMode(ColourMode(std::clamp(settings.value(QStringLiteral("view/colourMode"), 0).toInt(), 0, 2)));
    setSplatStep(settings.value(QStringLiteral("view/splatStep"), 0).toInt());
    recent = settings.value(QStringLiteral("files/recent")).toStringList();
    lastFolder = settings.value(QStringLiteral("files/lastFolder")).toString();
}

void MainWindow::saveSettings()
{
    if (!settingsInUse)
        return;
    QSettings settings;
    // Geometry and toolbar state are stored only here. The recent files and last folder are
    // missing because they are written whenever they change.
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/state"), saveState());
    saveSetting(QStringLiteral("view/colourMode"), int(view->colourMode()));
    saveSetting(QStringLiteral("view/splatStep"), splatSlider->value());
}

// Written at once, so that a program ended by a signal keeps what changed.
void MainWindow::saveSetting(const QString& key, const QVariant& value)
{
    if (!settingsInUse)
        return;
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

void MainWindow::useFolderOf(const QString& path)
{
    // Keeps the folder without the file name, made absolute: "/data/scans/a.ply" gives
    // "/data/scans". A later change of the working directory does not affect it.
    lastFolder = QFileInfo(path).absolutePath();
    saveSetting(QStringLiteral("files/lastFolder"), lastFolder);
}

void MainWindow::showMouseAndKeys()
{
    // The keys are listed here as plain text; a shortcut changed in buildMenus has to be changed
    // in this table as well.
    QMessageBox box(QMessageBox::NoIcon, tr("Mouse and Keys"),
                    tr("<table cellspacing=4>"
                       "<tr><td><b>Left drag</b></td><td>turn the view about the up axis (z) and tilt it</td></tr>"
                       "<tr><td><b>Right or middle drag</b></td><td>move the view</td></tr>"
                       "<tr><td><b>Wheel</b></td><td>come closer or go back</td></tr>"
                       "<tr><td><b>Ctrl-click</b></td><td>show a surfel in the information panel</td></tr>"
                       "<tr><td><b>Arrow keys</b></td><td>turn and tilt in steps of 10 degrees</td></tr>"
                       "<tr><td><b>1 to 6</b></td><td>front, back, left, right, top, bottom view</td></tr>"
                       "<tr><td><b>F, Shift+F</b></td><td>fit the scene, fit the selected object</td></tr>"
                       "<tr><td><b>Home</b></td><td>the opening view</td></tr>"
                       "<tr><td><b>+ and -</b></td><td>larger or smaller discs</td></tr>"
                       "<tr><td><b>Del</b></td><td>delete the selected object (in the view or the scene list)</td></tr>"
                       "<tr><td><b>Ctrl+Z, Ctrl+Shift+Z or Ctrl+Y</b></td><td>undo, redo</td></tr>"
                       "<tr><td><b>Ctrl+O, Ctrl+S, Ctrl+Q</b></td><td>open, save the selected object, quit</td></tr>"
                       "</table><p>While the view moves, large scenes show an even part of their surfels; "
                       "the whole picture follows once it stops, and the window answers meanwhile.</p>"),
                    QMessageBox::Close, this);
    box.setObjectName(QStringLiteral("mouseAndKeys"));
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void MainWindow::setColourMode(ColourMode mode)
{
    view->setColourMode(mode);
    for (QAction* action : colourModes->actions())
        action->setChecked(action->data().toInt() == int(mode));
    saveSetting(QStringLiteral("view/colourMode"), int(mode));
}

void MainWindow::setSplatStep(int step)
{
    // A step of 25 becomes 20. Setting the value the slider already has sends no signal, so the
    // view is not told and nothing is stored.
    splatSlider->setValue(step); // the slider keeps it in range and tells the view
}

void MainWindow::chooseFileToOpen()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open PLY"), lastFolder, tr("PLY point clouds (*.ply);;All files (*)"));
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
    // Beside the file it was read from, else in the folder used last.
    const QString source = steps->notes(active).file;
    // An object read from "/data/a/cloud.ply" is offered "/data/a" even if another folder was used
    // since; one without a source file falls back to lastFolder.
    const QString folder = source.isEmpty() ? lastFolder : QFileInfo(source).absolutePath();
    const QString path = askSavePath(this, tr("Save Active Object as PLY"), inFolder(folder, active->getName() + QStringLiteral(".ply")),
                                     tr("PLY point clouds (*.ply)"), QStringLiteral("ply"));
    if (!path.isEmpty())
        saveActiveObject(path);
}

void MainWindow::chooseScreenshotFile()
{
    const QString path = askSavePath(this, tr("Save Screenshot"), inFolder(lastFolder, QStringLiteral("genesor.png")),
                                     tr("PNG pictures (*.png)"), QStringLiteral("png"));
    // The folder is remembered only after the picture was written; a cancel or a failed save
    // leaves lastFolder as it was.
    if (!path.isEmpty() && saveScreenshot(path))
        useFolderOf(path);
}

void MainWindow::rememberRecent(const QString& path)
{
    // Removing the path first moves a known file to the front instead of listing it twice: a, b, c
    // becomes c, a, b when c is opened again. With eight entries, a new path pushes out the
    // oldest.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > recentFileCount)
        recent.removeLast();
    saveSetting(QStringLiteral("files/recent"), recent);
    useFolderOf(path);
}

void MainWindow::fillRecentMenu()
{
    // Clearing deletes the actions the menu owns, so entries do not pile up from one opening to
    // the next.
    recentMenu->clear();
    // Each action holds its own copy of the path, which stays valid when the list is reordered or
    // shortened later.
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
    // The stack's index is the number of steps in effect, so 0 is the state before the first one
    // and choosing this entry undoes them all.
    QAction* start = historyMenu->addAction(tr("(the start)"), stack, [stack] { stack->setIndex(0); });
    start->setCheckable(true);
    start->setChecked(stack->index() == 0);
    for (int i = 0; i < stack->count(); ++i) {
        // Step i is in effect from index i + 1 on. With three steps and index 2, the second is
        // checked, choosing the first undoes one step and choosing the third redoes one.
        QAction* step = historyMenu->addAction(stack->text(i), stack, [stack, i] { stack->setIndex(i + 1); });
        step->setCheckable(true);
        step->setChecked(stack->index() == i + 1);
    }
}
