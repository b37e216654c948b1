#include "WindowTestFixture.h"

#include "InfoPanel.h"
#include "UndoCommands.h"

#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <map>

namespace {

// Every action of the menu bar, its submenus' included.
void menuActions(const QList<QAction*>& actions, std::vector<QAction*>& found)
{
    for (QAction* action : actions) {
        if (action->menu())
            menuActions(action->menu()->actions(), found);
        else if (!action->isSeparator())
            found.push_back(action);
    }
}

// Collects the warnings Qt prints while it lives.
class WarningReader
{
public:
    WarningReader() { previous = qInstallMessageHandler(&WarningReader::read); }
    ~WarningReader() { qInstallMessageHandler(previous); }
    static inline QStringList lines;

private:
    static void read(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            lines << message;
    }
    QtMessageHandler previous;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs whenOpen on the first file dialog that the call shows, then cancels it.
void withFileDialog(const std::function<void()>& call, const std::function<void(QFileDialog&)>& whenOpen)
{
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll.stop();
            seen = true;
            whenOpen(*dialog);
            dialog->reject();
        }
    });
    poll.start(20);
    call();
    EXPECT_TRUE(seen) << "no file dialog was shown";
}

} // namespace

using MainWindowTest = WindowFileTest;

// Each key of each menu action runs that action, once, and no key is given
// to two actions (Qt would call it ambiguous and run neither).
TEST_F(MainWindowTest, EveryMenuShortcutRunsItsActionAndNoKeyIsAmbiguous)
{
    open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->surfelView()->setFocus();
    std::vector<QAction*> actions;
    menuActions(window->menuBar()->actions(), actions);
    std::map<QString, QString> ownerOfKey;
    int pressed = 0;
    for (QAction* action : actions) {
        for (const QKeySequence& keys : action->shortcuts()) {
            const QString key = keys.toString();
            EXPECT_TRUE(ownerOfKey.emplace(key, action->text()).second)
                << qPrintable(key) << " of " << qPrintable(action->text()) << " and " << qPrintable(ownerOfKey[key]);
        }
        if (action->shortcuts().isEmpty())
            continue;
        action->disconnect(SIGNAL(triggered(bool))); // what it does is not the point here
        action->setEnabled(true); // undo and redo, with nothing to undo
        const QSignalSpy triggered(action, &QAction::triggered);
        WarningReader warnings;
        WarningReader::lines.clear();
        for (const QKeySequence& keys : action->shortcuts()) {
            QTest::keySequence(window.get(), keys);
            ++pressed;
        }
        EXPECT_EQ(triggered.count(), action->shortcuts().size()) << qPrintable(action->text());
        EXPECT_TRUE(WarningReader::lines.filter(QStringLiteral("Ambiguous")).isEmpty())
            << qPrintable(WarningReader::lines.join(QLatin1Char('\n')));
    }
    EXPECT_GE(pressed, 19);
    // Redo answers both of its usual keys.
    QAction* redo = actionWithShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    ASSERT_NE(redo, nullptr);
    EXPECT_TRUE(redo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
}

// A file genesor made keeps its object's name and its recipe through open,
// estimate and save; what the window did is added.
TEST_F(MainWindowTest, ProvenanceRoundTripKeepsTheRecipeAndAddsTheWindowsSteps)
{
    open();
    const QString made = path(QStringLiteral("made.ply"));
    QProcess genesor;
    genesor.start(QStringLiteral(GENESOR_PROGRAM), {QStringLiteral("create"), QStringLiteral("plane"), QStringLiteral("--x-points"),
                                                    QStringLiteral("7"), QStringLiteral("-o"), made});
    ASSERT_TRUE(genesor.waitForFinished(60000));
    ASSERT_EQ(genesor.exitCode(), 0) << genesor.readAllStandardError().constData();

    ASSERT_TRUE(window->openFile(made));
    const Object* opened = scene->getActiveObject();
    ASSERT_EQ(activeName(), QStringLiteral("Plane"));
    const QStringList recipe{QStringLiteral("genesor plane x-points=7 y-points=50")};
    EXPECT_EQ(window->history()->notes(opened).provenance, recipe);
    EXPECT_TRUE(window->infoPanel()->text().contains(QStringLiteral("Made by genesor plane x-points=7 y-points=50")));
    // Shown with hyphens that do not break the line.
    const QLabel* shown = window->infoPanel()->findChild<QLabel*>(QStringLiteral("objectInfo"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().contains(QStringLiteral("x") + QChar(0x2011) + QStringLiteral("points=7"))) << qPrintable(shown->text());

    ASSERT_TRUE(window->estimateActiveNormals(8, NormalOrientation::AwayFromCentroid));
    const QStringList estimated = recipe + QStringList{estimateProvenance(8, NormalOrientation::AwayFromCentroid)};
    const QString saved = path(QStringLiteral("saved.ply"));
    ASSERT_TRUE(window->saveActiveObject(saved));
    QByteArray header = "comment object Plane\n";
    for (const QString& line : estimated)
        header += "comment " + line.toUtf8() + '\n';
    EXPECT_TRUE(fileBytes(saved).contains(header + "element vertex 350\n")) << fileBytes(saved).left(400).constData();

    ASSERT_TRUE(window->openFile(saved));
    EXPECT_EQ(activeName(), QStringLiteral("Plane"));
    EXPECT_EQ(window->history()->notes(scene->getActiveObject()).provenance, estimated);

    // Another program's file is known by where it was read from.
    const QString foreign = writeAsciiPly(path(QStringLiteral("foreign.ply")), {"x", "y", "z"}, {{0, 0, 0}, {1, 0, 0}});
    ASSERT_TRUE(window->openFile(foreign));
    EXPECT_EQ(activeName(), QStringLiteral("foreign"));
    EXPECT_EQ(window->history()->notes(scene->getActiveObject()).provenance,
              QStringList{QStringLiteral("source ") + QFileInfo(foreign).absoluteFilePath()});
}

// Settings reach the disk when they change, not only on a clean quit; the
// file dialogs start where the last file was, or beside the object's source.
TEST_F(MainWindowTest, SettingsAreWrittenOnChangeAndFileDialogsStartInTheLastFolder)
{
    open();
    window->useSettings();
    QDir(folder.path()).mkdir(QStringLiteral("clouds"));
    const QString cloud = writeAsciiPly(path(QStringLiteral("clouds/cloud.ply")), {"x", "y", "z"}, spherePoints(50, 5, 0, false));
    ASSERT_TRUE(window->openFile(cloud));
    window->setColourMode(ColourMode::Normal);
    const QByteArray written = fileBytes(QSettings().fileName());
    EXPECT_TRUE(written.contains(QFileInfo(cloud).absoluteFilePath().toUtf8())) << written.constData();
    EXPECT_TRUE(written.contains("colourMode=1")) << written.constData();

    const QString clouds = QFileInfo(cloud).absolutePath();
    QAction* openAction = actionWithShortcut(QKeySequence::Open);
    QAction* saveAction = actionWithShortcut(QKeySequence::Save);
    ASSERT_TRUE(openAction && saveAction);
    withFileDialog([&] { openAction->trigger(); }, [&](QFileDialog& dialog) { EXPECT_EQ(dialog.directory().absolutePath(), clouds); });
    // An object read from a file is saved beside it, under its name.
    withFileDialog([&] { saveAction->trigger(); }, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.directory().absolutePath(), clouds);
        EXPECT_EQ(dialog.selectedFiles().value(0), QDir(clouds).filePath(QStringLiteral("cloud.ply")));
    });
    // A made one in the folder used last.
    create(Model::Plane);
    ASSERT_TRUE(window->saveActiveObject(path(QStringLiteral("plane.ply"))));
    create(Model::Edge);
    withFileDialog([&] { saveAction->trigger(); }, [&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.directory().absolutePath(), QDir(folder.path()).absolutePath());
    });
}

// Opening several files keeps every file's warnings; counts are written one way.
TEST_F(MainWindowTest, SeveralFilesKeepEveryWarningAndCountsAreGrouped)
{
    open();
    std::vector<std::vector<float>> coloured = spherePoints(1200, 5, 0, false);
    for (std::vector<float>& row : coloured)
        row.push_back(0.5f);
    const QString one = writeAsciiPly(path(QStringLiteral("one.ply")), {"x", "y", "z", "red"}, coloured);
    const QString two = writeAsciiPly(path(QStringLiteral("two.ply")), {"x", "y", "z", "green"}, {{0, 0, 0, 1}});
    MessageBoxReader reader;
    window->openFiles({one, two});
    ASSERT_EQ(reader.messages, QStringList());
    const QString message = window->statusBar()->currentMessage();
    EXPECT_TRUE(message.contains(one + QStringLiteral(" has data that is left out"))) << qPrintable(message);
    EXPECT_TRUE(message.contains(two + QStringLiteral(" has data that is left out"))) << qPrintable(message);
    EXPECT_EQ(list()->item(0)->text(), QStringLiteral("one (1,200 surfels)"));
    EXPECT_TRUE(window->infoPanel()->text().contains(QStringLiteral("Surfels 1\n")));
    scene->setActiveObject(scene->getObject(0));
    EXPECT_TRUE(window->infoPanel()->text().contains(QStringLiteral("Surfels 1,200\n")));

    // Help has a page on the mouse and keys.
    QAction* help = actionWithShortcut(QKeySequence::HelpContents);
    ASSERT_NE(help, nullptr);
    help->trigger();
    ASSERT_EQ(reader.messages.size(), 1);
    EXPECT_TRUE(reader.messages[0].contains(QLatin1String("Ctrl-click")));
}
