// Long work in the window: the progress dialog, Cancel and Escape, and input
// made during the work dropped instead of run later. Cancels are asked for
// from host-call hooks at chosen calls, never by timing.

#include "WindowTestFixture.h"
#include "HostCallRecorder.h"
#include "PlyWriter.h"
#include "TestSeams.h"
#include "Scene.h"
#include "WorkProgress.h"
#include "CurrentWork.h"
#include "UndoCommands.h"
#include "../../OverrideCursor.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs hook at the occurrence-th host call starting with prefix, while it lives.
class HookAtCall
{
public:
    // The recorder lambda holds this, so the object must stay at one address while it is
    // installed; hence the deleted copy operations. The hook runs synchronously inside the
    // matching host call, that is, in the middle of the work.
    HookAtCall(std::string prefix, int occurrence, std::function<void()> hook)
    {
        setHostCallRecorder([this, prefix, occurrence, hook](const std::string& call) {
            // rfind with position 0 tests for a prefix. The && counts matching calls alone, and ==
            // fires the hook once: with occurrence 10, calls 1 to 9 and 11 onwards just raise
            // seen.
            if (call.rfind(prefix, 0) == 0 && ++seen == occurrence)
                hook();
        });
    }
    // An empty recorder goes in, because the installed lambda would otherwise point at a destroyed
    // object.
    ~HookAtCall() { setHostCallRecorder({}); }
    HookAtCall(const HookAtCall&) = delete;
    HookAtCall& operator=(const HookAtCall&) = delete;
    // Goes on counting after the hook has fired, so a test can read how often the call was made in
    // total.
    int seen = 0;
};

// Cancels the work when its progress dialog appears (at the first report).
struct CancelOnShow : QObject
{
    // Meant for installing on the application, where it sees the events of all widgets. Returning
    // false lets each event go on, so the dialog still shows normally.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The object name picks out the progress dialog; without it the Show of some other widget
        // would cancel too.
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("workProgress"))
            work::cancel();
        return false;
    }
};

// The window with the plug-in's dialog up.
class WorkProgressTest : public WindowTest
{
protected:
    QDialog* dialog = nullptr;

    void SetUp() override
    {
        WindowTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself before it touches the window.
        if (IsSkipped())
            return;
        // A fatal failure inside open() would merely leave open(); the wrapper turns it into an
        // end of this SetUp as well.
        ASSERT_NO_FATAL_FAILURE(open());
        dialog = pluginDialog();
        ASSERT_NE(dialog, nullptr);
    }
    QPushButton* button(Model model) const { return dialogCreateButton(*dialog, model); }
    // The click is delivered synchronously: the work runs inside this call and is over when it
    // returns, so checks can follow directly.
    void press(Model model) { QTest::mouseClick(button(model), Qt::LeftButton); }
    // Null when no work is running, so callers outside a hook have to expect that.
    QProgressDialog* progress() const { return window->workProgress()->progressDialog(); }
};

} // namespace

TEST_F(WorkProgressTest, InputMadeDuringTheWorkIsDroppedSoOnlyOneObjectIsCreated)
{
    // Fires inside the slot that the press below starts, at the first reserve call, so everything
    // posted here arrives while the work is under way.
    HookAtCall hook("reserve(", 1, [&] {
        // Three clicks on Create, a Space on it and a close of the window,
        // all queued while the slot runs.
        QPushButton* create = button(Model::Plane);
        const QPointF centre = QRectF(create->rect()).center();
        for (int i = 0; i < 3; ++i) {
            // Posted events wait in the queue instead of running at once, and the queue takes
            // ownership, hence new without delete.
            QCoreApplication::postEvent(create, new QMouseEvent(QEvent::MouseButtonPress, centre, create->mapToGlobal(centre),
                                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(create, new QMouseEvent(QEvent::MouseButtonRelease, centre, create->mapToGlobal(centre),
                                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        }
        QCoreApplication::postEvent(create, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        QCoreApplication::postEvent(create, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        // If this close were kept and handled later, the window would be hidden, which the
        // visibility check after the work would show.
        QCoreApplication::postEvent(window.get(), new QCloseEvent);
        ASSERT_NE(progress(), nullptr) << "the progress dialog is up from the first host call";
        EXPECT_TRUE(progress()->isVisible());
        EXPECT_TRUE(progress()->labelText().startsWith(QLatin1String("Creating the Plane"))) << qPrintable(progress()->labelText());
    });
    press(Model::Plane);
    // Delivers whatever is still queued before the counts are checked; otherwise a click that had
    // survived the work could go unnoticed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // A second creation would make another reserve call and raise this to 2.
    EXPECT_EQ(hook.seen, 1) << "the slot ran again";
    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(progress(), nullptr);

    // Afterwards input reaches the dialog again.
    press(Model::Plane);
    EXPECT_EQ(scene->getNofObjects(), 2);
}

TEST_F(WorkProgressTest, EscapeOrCancelStopsTheWorkAndLeavesSceneActiveObjectAndCursorAsBefore)
{
    const struct
    {
        const char* name;
        Model model;
        const char* call;
        int occurrence;
        bool escape; // else the Cancel button
    } cases[] = {
        {"sphere, Escape during estimation", Model::Sphere, "setNofNeighbours", 1, true},
        {"sphere, Cancel while adding surfels", Model::Sphere, "addSurfel", 2000, false},
        {"block, Escape while adding surfels", Model::Block, "addSurfel", 5000, true},
        {"copy, Cancel during the walk", Model::Copy, "getNextSurfel", 10, false},
    };
    // The sphere must be large enough to reach its 2000th addSurfel call, or that case would never
    // be cancelled.
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Sphere), QStringLiteral("levels")))->setValue(5);
    // An existing active object makes "as before" testable: a cancelled creation must neither add
    // to the one object nor take the active place from it.
    press(Model::Plane);
    ASSERT_EQ(scene->getNofObjects(), 1);
    Object* active = scene->getActiveObject();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test puts its own cursor on the override stack first. The work must take off exactly
        // what it put on: depth 1 with the cross afterwards, not 0 and not 2.
        QApplication::setOverrideCursor(Qt::CrossCursor);
        {
            // The inner scope removes the recorder before the checks and before the next case
            // installs its own.
            HookAtCall hook(c.call, c.occurrence, [&] {
                ASSERT_NE(progress(), nullptr);
                if (c.escape)
                    QTest::keyClick(window.get(), Qt::Key_Escape); // aimed anywhere: it cancels
                else
                    progress()->findChild<QPushButton*>()->click();
                // Checked within the hook: the key or click must register at once, not when the
                // work next handles events.
                EXPECT_TRUE(work::cancelled());
            });
            press(c.model);
            // At least, not exactly: the work may make more matching calls between the cancel and
            // the point where it stops.
            EXPECT_GE(hook.seen, c.occurrence) << "the slot never made that call";
        }
        EXPECT_EQ(scene->getNofObjects(), 1);
        EXPECT_EQ(scene->getActiveObject(), active);
        EXPECT_EQ(overrideCursorDepth(), 1);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
        // Takes off the test's own cursor, so that the next case starts from the same depth.
        QApplication::restoreOverrideCursor();
        EXPECT_TRUE(window->workProgress()->wasCancelled());
        EXPECT_EQ(progress(), nullptr);
    }
    // The dialog is usable again.
    press(Model::Sphere);
    // The plane plus this sphere; a leftover from one of the four cancelled cases would make it
    // more.
    EXPECT_EQ(scene->getNofObjects(), 2);
}

// Input aimed at the progress dialog itself is let through.
TEST_F(WorkProgressTest, AClickOnTheProgressDialogsCancelButtonGetsThrough)
{
    // Unlike the posted clicks in the first test, these events go to the Cancel button and are
    // sent directly, so they pass the application's event filters immediately. sendEvent takes no
    // ownership, so they can live on the stack.
    HookAtCall hook("addSurfel", 100, [&] {
        QPushButton* cancel = progress()->findChild<QPushButton*>();
        const QPointF centre = QRectF(cancel->rect()).center();
        QMouseEvent pressEvent(QEvent::MouseButtonPress, centre, cancel->mapToGlobal(centre), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
        QMouseEvent releaseEvent(QEvent::MouseButtonRelease, centre, cancel->mapToGlobal(centre), Qt::LeftButton,
                                 Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(cancel, &pressEvent);
        QApplication::sendEvent(cancel, &releaseEvent);
    });
    press(Model::Block);
    EXPECT_TRUE(window->workProgress()->wasCancelled());
    EXPECT_EQ(scene->getNofObjects(), 0);
}

TEST_F(WorkProgressTest, ACancelledSaveLeavesTheOldFileAndNoTemporaryFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("kept.ply"));
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("precious");
    // Closing flushes the bytes to disk before the save meets the file.
    kept.close();
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Block), QStringLiteral("x-points")))->setValue(400);
    press(Model::Block);
    ASSERT_EQ(scene->getNofObjects(), 1);

    // Cancel at the save's first progress report, when the dialog appears.
    CancelOnShow cancelOnShow;
    // Has to be taken off again before the last save, which is expected to succeed and would
    // otherwise be cancelled in the same way.
    qApp->installEventFilter(&cancelOnShow);
    for (const char* named : {"", "1"}) {
        io::testSeams().namedTemporary = *named != '\0';
        EXPECT_FALSE(window->saveActiveObject(path));
        EXPECT_TRUE(window->workProgress()->wasCancelled());
        EXPECT_TRUE(window->statusBar()->currentMessage().contains(QLatin1String("cancelled")));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("precious"));
        kept.close();
        // Hidden files are listed too, so a temporary file with a leading dot would also be found.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
    }
    // The seam is not owned by this test, so it is put back by hand for whatever runs next.
    io::testSeams().namedTemporary = false;
    qApp->removeEventFilter(&cancelOnShow);
    EXPECT_TRUE(window->saveActiveObject(path));
    // The bound is 400 * 48 = 19200 bytes, far above the 8 bytes of "precious", so the new content
    // has really replaced the old.
    EXPECT_GT(QFileInfo(path).size(), 400 * 48);
}

TEST_F(WorkProgressTest, ACancelledOpenAddsNothing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("block.ply"));
    press(Model::Block);
    // Saved before the cancelling filter is installed, so there is a complete file to open.
    ASSERT_TRUE(window->saveActiveObject(path));
    Object* active = scene->getActiveObject();

    CancelOnShow cancelOnShow;
    qApp->installEventFilter(&cancelOnShow);
    EXPECT_FALSE(window->openFile(path));
    qApp->removeEventFilter(&cancelOnShow);
    EXPECT_TRUE(window->workProgress()->wasCancelled());
    EXPECT_TRUE(window->statusBar()->currentMessage().contains(QLatin1String("cancelled")));
    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(scene->getActiveObject(), active);
    EXPECT_EQ(overrideCursorDepth(), 0);

    // The same file now opens, which shows that the refusal above came from the cancel and not
    // from the file.
    EXPECT_TRUE(window->openFile(path));
    EXPECT_EQ(scene->getNofObjects(), 2);
}

namespace {

enum class Work { CreateSphere, Open, EstimateNormals, Save };
enum class Stop { CancelButton, EscapeInTheProgressDialog, EscapeInTheMainWindow };

// One row of the table: which work to run, and at which progress report and by which means to stop
// it.
struct PhaseCase
{
    const char* name;
    Work work;
    WorkPhase phase;
    int occurrence; // the how-manieth report of the phase that counts its work (Adding: any)
    Stop stop;
};

// Stops the work the way a user does, at the chosen report of the progress
// dialog, before it handles the events queued since the last one.
QMetaObject::Connection stopAt(WorkProgress* progress, const PhaseCase& c, int& seen)
{
    // Connected in the same thread, so the lambda runs inside the emission, while the work waits.
    // It copies c but refers to the caller's seen, which must outlive the connection.
    return QObject::connect(progress, &WorkProgress::reported, progress, [progress, c, &seen](const WorkStatus& status) {
        // The || chain raises seen last, so other phases, and reports without a total outside
        // Adding, are not counted. For Adding with occurrence 2, the first report makes seen 1 and
        // returns; the second makes it 2 and stops the work.
        if (status.phase != c.phase || (status.total == 0 && c.phase != WorkPhase::Adding) || ++seen != c.occurrence)
            return;
        QProgressDialog* bar = progress->progressDialog();
        ASSERT_NE(bar, nullptr);
        switch (c.stop) {
        case Stop::CancelButton:
            bar->findChild<QPushButton*>()->click();
            break;
        case Stop::EscapeInTheProgressDialog:
            // As under a window manager: the dialog is active, its Cancel
            // button has the focus, and the key goes through the shortcut map.
            QApplication::setActiveWindow(bar);
            QTest::keyClick(bar->windowHandle(), Qt::Key_Escape);
            break;
        case Stop::EscapeInTheMainWindow:
            // The cast relies on the progress object's parent being the main window widget. The
            // key goes to its native window handle, so Qt routes it as it would a real key press.
            QApplication::setActiveWindow(static_cast<QWidget*>(progress->parent()));
            QTest::keyClick(static_cast<QWidget*>(progress->parent())->windowHandle(), Qt::Key_Escape);
            break;
        }
        EXPECT_TRUE(work::cancelled()) << "the stop was not seen";
    });
}

} // namespace

// Whatever the phase, once the user has cancelled no object of the work
// stays in the scene, the history and the active object are as before, and
// a cancelled save leaves the file as it was.
TEST_F(WorkProgressTest, ACancelInAnyPhaseOfAnyWorkLeavesSceneHistoryAndFilesAsBefore)
{
    const PhaseCase cases[] = {
        {"Create, estimating normals", Work::CreateSphere, WorkPhase::Normals, 1, Stop::CancelButton},
        {"Create, making surfels", Work::CreateSphere, WorkPhase::Surfels, 1, Stop::EscapeInTheProgressDialog},
        {"Create, adding to the scene before it joins", Work::CreateSphere, WorkPhase::Adding, 1, Stop::EscapeInTheMainWindow},
        {"Create, adding to the scene while it is taken in", Work::CreateSphere, WorkPhase::Adding, 2, Stop::CancelButton},
        {"Open, reading", Work::Open, WorkPhase::Reading, 1, Stop::EscapeInTheProgressDialog},
        {"Open, adding to the scene", Work::Open, WorkPhase::Adding, 2, Stop::EscapeInTheProgressDialog},
        {"Estimate Normals", Work::EstimateNormals, WorkPhase::Normals, 1, Stop::EscapeInTheMainWindow},
        {"Save, writing", Work::Save, WorkPhase::Writing, 1, Stop::EscapeInTheProgressDialog},
    };
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("block.ply"));
    const QString target = folder.filePath(QStringLiteral("kept.ply"));
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Sphere), QStringLiteral("levels")))->setValue(5);
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Block), QStringLiteral("x-points")))->setValue(100);
    press(Model::Block);
    ASSERT_TRUE(window->saveActiveObject(source));
    ASSERT_TRUE(window->saveActiveObject(target));
    // Taken before the first case, as the reference each case compares the file with.
    const QByteArray kept = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    Object* active = scene->getActiveObject();
    const int steps = window->history()->stack()->count();
    // A copy, not a reference into the collection, so a change made by Estimate Normals cannot
    // alter the reference too.
    const SurfelRecord first = active->getSurfelCollection()->at(0);

    for (const PhaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        int seen = 0;
        const QMetaObject::Connection stopper = stopAt(window->workProgress(), c, seen);
        switch (c.work) {
        case Work::CreateSphere: press(Model::Sphere); break;
        case Work::Open: EXPECT_FALSE(window->openFile(source)); break;
        case Work::EstimateNormals: EXPECT_FALSE(window->estimateActiveNormals(20, NormalOrientation::TowardsPlusZ)); break;
        case Work::Save: EXPECT_FALSE(window->saveActiveObject(target)); break;
        }
        // Cut before the next case, whose seen is a new variable; the lambda still refers to this
        // one.
        QObject::disconnect(stopper);
        // Exact, so it also fails if further counted reports of the phase follow the stop. It ends
        // the test, because work that was never stopped would have changed the state the later
        // cases start from.
        ASSERT_EQ(seen, c.occurrence) << "the work never made that report";
        EXPECT_TRUE(window->workProgress()->wasCancelled());
        EXPECT_TRUE(window->statusBar()->currentMessage().contains(QLatin1String("cancelled")))
            << qPrintable(window->statusBar()->currentMessage());
        EXPECT_EQ(window->workProgress()->progressDialog(), nullptr);
        EXPECT_EQ(scene->getNofObjects(), 1);
        // Does nothing when the check above holds; after a failure it keeps one bad case from
        // spoiling the rest.
        while (scene->getNofObjects() > 1) // the next case starts from the same scene
            window->history()->stack()->undo();
        EXPECT_EQ(scene->getObject(0), active);
        EXPECT_EQ(scene->getActiveObject(), active);
        EXPECT_EQ(list()->count(), 1);
        EXPECT_EQ(window->history()->stack()->count(), steps);
        // Count and index are both needed: a creation pushed and then undone would bring the index
        // back to steps but leave the count at steps + 1.
        EXPECT_EQ(window->history()->stack()->index(), steps);
        // Compares the raw bytes of the first record, which stands for the whole collection.
        EXPECT_EQ(std::memcmp(&active->getSurfelCollection()->at(0), &first, sizeof first), 0) << "the normals changed";
        EXPECT_EQ(overrideCursorDepth(), 0);
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), kept);
    }
    // Undo still reaches the block's own step, and new work goes through.
    press(Model::Sphere);
    EXPECT_EQ(scene->getNofObjects(), 2);
    // One step for the new sphere; the eight cancelled cases have added none.
    EXPECT_EQ(window->history()->stack()->count(), steps + 1);
}

// Drawing a large new object takes the view a while: it must not happen
// inside the work (with Cancel up and dead), only once the progress dialog
// has gone.
TEST_F(WorkProgressTest, TheViewDrawsTheNewObjectOnlyOnceTheWorkAndItsDialogAreGone)
{
    // Sorts each paint of the view by the state of the work at that moment. A paint counts in
    // either duringWork or after, and separately in withDialog if the progress dialog is visible.
    struct PaintWatch : QObject
    {
        QWidget* view = nullptr;
        WorkProgress* progress = nullptr;
        int duringWork = 0, withDialog = 0, after = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == view && event->type() == QEvent::Paint) {
                duringWork += work::active();
                // The pointer is tested first, as there is no dialog once the work is over. The
                // bool adds 0 or 1.
                withDialog += progress->progressDialog() && progress->progressDialog()->isVisible();
                after += !work::active();
            }
            return false;
        }
    } watch;
    watch.view = window->surfelView();
    watch.progress = window->workProgress();
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Block), QStringLiteral("x-points")))->setValue(300);
    qApp->installEventFilter(&watch);
    press(Model::Block);
    // The paint comes through the event loop after the press has returned. Up to 100 rounds of at
    // most 20 ms, about 2 seconds, are allowed for it, and the first paint outside the work ends
    // the wait.
    for (int i = 0; i < 100 && watch.after == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(scene->getNofObjects(), 1);
    EXPECT_EQ(watch.duringWork, 0);
    EXPECT_EQ(watch.withDialog, 0);
    // Without this the two zero checks would also pass if the view had not been painted at all.
    EXPECT_GE(watch.after, 1) << "the view never drew the new object";
}
