#pragma once

#include "PluginLoader.h"

#include <QMainWindow>

#include <vector>

class QMenu;
class ScenePanel;
class SurfelView;
class WorkProgress;

// The host's window: a "Plug-ins" menu with every plug-in loaded, the scene
// panel, the 3D view, and File > Open / Save of PLY files.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Loads the plug-in libraries at the given paths; libraries that are not
    // plug-ins are skipped and named in the status bar.
    explicit MainWindow(const QStringList& pluginLibraries = findPluginLibraries(), QWidget* parent = nullptr);

    const std::vector<LoadedPlugin>& plugins() const { return loaded; }
    QMenu* pluginMenu() const { return pluginsMenu; }
    ScenePanel* scenePanel() const { return panel; }
    SurfelView* surfelView() const { return view; }
    // Progress and cancel of long work: plug-in slots, opening and saving.
    WorkProgress* workProgress() const { return progressDisplay; }

    // Reads a PLY file into a new active object; says what went wrong in a message box.
    bool openFile(const QString& path);
    // Saves the active object as PLY; says what went wrong in a message box.
    bool saveActiveObject(const QString& path);

Q_SIGNALS:
    // The user closed the window; the plug-ins' own windows may still be open.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void loadPlugins(const QStringList& libraries);
    void chooseFileToOpen();
    void chooseFileToSave();
    void aboutPlugins();

    std::vector<LoadedPlugin> loaded;
    QMenu* pluginsMenu = nullptr;
    ScenePanel* panel = nullptr;
    SurfelView* view = nullptr;
    WorkProgress* progressDisplay = nullptr;
};
