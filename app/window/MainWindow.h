#pragma once

#include "NormalEstimation.h"
#include "PluginLoader.h"

#include <QMainWindow>

#include <vector>

class DialogMender;
class InfoPanel;
class QActionGroup;
class QMenu;
class QSlider;
class ScenePanel;
class SceneHistory;
class SurfelView;
class WorkProgress;
enum class ColourMode;
enum class Model;

// The host's window: the "Plug-ins" menu with every plug-in loaded, the scene
// panel, the info panel and the 3D view; PLY files in and out (menus, drag
// and drop, recent files), undo and redo, normal estimation, colour modes,
// splat size and standard views.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Loads the plug-in libraries at the given paths; libraries that are not
    // plug-ins are skipped, counted in the status bar and named in About Plug-ins.
    explicit MainWindow(const QStringList& pluginLibraries = findPluginLibraries(), QWidget* parent = nullptr);

    const std::vector<LoadedPlugin>& plugins() const { return loaded; }
    // What Help > About Plug-ins shows: each library found, loaded or skipped
    // and why, then the folders searched (HTML).
    QString pluginReport() const;
    QMenu* pluginMenu() const { return pluginsMenu; }
    ScenePanel* scenePanel() const { return panel; }
    SurfelView* surfelView() const { return view; }
    // Progress and cancel of long work: plug-in slots, opening and saving.
    WorkProgress* workProgress() const { return progressDisplay; }
    InfoPanel* infoPanel() const { return info; }
    SceneHistory* history() const { return steps; }

    // Restores the window's geometry, the colour mode, the splat size and the
    // recent files from QSettings and keeps them there from now on, with the
    // plug-in dialog's position.
    void useSettings();

    // Runs a plug-in (its execute) and mends the Genesor dialog it shows.
    void runPlugin(PluginInterface* plugin);
    // Reads a PLY file into a new active object; says what went wrong in a message box.
    bool openFile(const QString& path);
    // Opens each file; the status bar keeps the warnings of all of them.
    void openFiles(const QStringList& paths);
    // Saves the active object as PLY with its provenance; says what went wrong in a message box.
    bool saveActiveObject(const QString& path);
    // Saves the view's picture as PNG; says what went wrong in a message box.
    bool saveScreenshot(const QString& path);
    // Replaces the active object's normals and tangent axes by estimated ones, undoably.
    bool estimateActiveNormals(unsigned int k, NormalOrientation orientation);

    void setColourMode(ColourMode mode);
    // Splat size as the slider's steps: 0 is the size the spacing suggests, 10 twice that.
    void setSplatStep(int step);

    QStringList recentFiles() const { return recent; }

Q_SIGNALS:
    // The user closed the window; the plug-ins' own windows may still be open.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void loadPlugins(const QStringList& libraries);
    void chooseFileToOpen();
    void chooseFileToSave();
    void chooseScreenshotFile();
    void chooseNormalEstimation();
    void deleteActiveObject();
    void createPressed(Model model);
    void rememberRecent(const QString& path);
    void fillRecentMenu();
    void fillHistoryMenu();
    void aboutPlugins();
    bool confirmQuit();
    void saveSettings();
    void saveSetting(const QString& key, const QVariant& value);
    void useFolderOf(const QString& path);
    void showMouseAndKeys();
    void showOpenWarnings(const QString& otherwise);

    std::vector<PluginLibrary> found;
    std::vector<LoadedPlugin> loaded;
    QMenu* pluginsMenu = nullptr;
    QMenu* recentMenu = nullptr;
    QMenu* historyMenu = nullptr;
    QActionGroup* colourModes = nullptr;
    QSlider* splatSlider = nullptr;
    ScenePanel* panel = nullptr;
    InfoPanel* info = nullptr;
    SurfelView* view = nullptr;
    WorkProgress* progressDisplay = nullptr;
    SceneHistory* steps = nullptr;
    DialogMender* mender = nullptr;
    QStringList recent;
    QString lastFolder; // where the last file was opened or saved; file dialogs start there
    QStringList openWarnings; // of the files opened last, together
    bool openingSeveral = false;
    bool settingsInUse = false;
};
