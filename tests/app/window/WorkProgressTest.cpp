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

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs hook at the occurrence-th host call starting with prefix, while it lives.
class HookAtCall
{
public:
    HookAtCall(std::string prefix, int occurrence, std::function<void()> hook)
    {
        setHostCallRecorder([this, prefix, occurrence, hook](const std::string& call) {
            if (call.rfind(prefix, 0) == 0 && ++seen == occurrence)
                hook();
        });
    }
    ~HookAtCall() { setHostCallRecorder({}); }
    HookAtCall(const HookAtCall&) = delete;
    HookAtCall& operator=(const HookAtCall&) = delete;
    int seen = 0;
};

// Cancels the work when its progress dialog appears (at the first report).
struct CancelOnShow : QObject
{
    bool eventFilter(QObject* watched, QEvent* event) override
    {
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
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(open());
        dialog = pluginDialog();
        ASSERT_NE(dialog, nullptr);
    }
    QPushButton* button(Model model) const { return dialogCreateButton(*dialog, model); }
    void press(Model model) { QTest::mouseClick(button(model), Qt::LeftButton); }
    QProgressDialog* progress() const { return window->workProgress()->progressDialog(); }
};

} // namespace

TEST_F(WorkProgressTest, InputMadeDuringTheWorkIsDroppedSoOnlyOneObjectIsCreated)
{
    HookAtCall hook("reserve(", 1, [&] {
        // Three clicks on Create, a Space on it and a close of the window,
        // all queued while the slot runs.
        QPushButton* create = button(Model::Plane);
        const QPointF centre = QRectF(create->rect()).center();
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::postEvent(create, new QMouseEvent(QEvent::MouseButtonPress, centre, create->mapToGlobal(centre),
                                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(create, new QMouseEvent(QEvent::MouseButtonRelease, centre, create->mapToGlobal(centre),
                                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        }
        QCoreApplication::postEvent(create, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        QCoreApplication::postEvent(create, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
        QCoreApplication::postEvent(window.get(), new QCloseEvent);
        ASSERT_NE(progress(), nullptr) << "the progress dialog is up from the first host call";
        EXPECT_TRUE(progress()->isVisible());
        EXPECT_TRUE(progress()->labelText().startsWith(QLatin1String("Creating the Plane"))) << qPrintable(progress()->labelText());
    });
    press(Model::Plane);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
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
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Sphere), QStringLiteral("levels")))->setValue(5);
    press(Model::Plane);
    ASSERT_EQ(scene->getNofObjects(), 1);
    Object* active = scene->getActiveObject();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setOverrideCursor(Qt::CrossCursor);
        {
            HookAtCall hook(c.call, c.occurrence, [&] {
                ASSERT_NE(progress(), nullptr);
                if (c.escape)
                    QTest::keyClick(window.get(), Qt::Key_Escape); // aimed anywhere: it cancels
                else
                    progress()->findChild<QPushButton*>()->click();
                EXPECT_TRUE(work::cancelled());
            });
            press(c.model);
            EXPECT_GE(hook.seen, c.occurrence) << "the slot never made that call";
        }
        EXPECT_EQ(scene->getNofObjects(), 1);
        EXPECT_EQ(scene->getActiveObject(), active);
        EXPECT_EQ(overrideCursorDepth(), 1);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
        QApplication::restoreOverrideCursor();
        EXPECT_TRUE(window->workProgress()->wasCancelled());
        EXPECT_EQ(progress(), nullptr);
    }
    // The dialog is usable again.
    press(Model::Sphere);
    EXPECT_EQ(scene->getNofObjects(), 2);
}

// Input aimed at the progress dialog itself is let through.
TEST_F(WorkProgressTest, AClickOnTheProgressDialogsCancelButtonGetsThrough)
{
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
    kept.close();
    dialogSpinBox(*dialog, *findDialogOption(dialogModel(Model::Block), QStringLiteral("x-points")))->setValue(400);
    press(Model::Block);
    ASSERT_EQ(scene->getNofObjects(), 1);

    // Cancel at the save's first progress report, when the dialog appears.
    CancelOnShow cancelOnShow;
    qApp->installEventFilter(&cancelOnShow);
    for (const char* named : {"", "1"}) {
        io::testSeams().namedTemporary = *named != '\0';
        EXPECT_FALSE(window->saveActiveObject(path));
        EXPECT_TRUE(window->workProgress()->wasCancelled());
        EXPECT_TRUE(window->statusBar()->currentMessage().contains(QLatin1String("cancelled")));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("precious"));
        kept.close();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
    }
    io::testSeams().namedTemporary = false;
    qApp->removeEventFilter(&cancelOnShow);
    EXPECT_TRUE(window->saveActiveObject(path));
    EXPECT_GT(QFileInfo(path).size(), 400 * 48);
}

TEST_F(WorkProgressTest, ACancelledOpenAddsNothing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("block.ply"));
    press(Model::Block);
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

    EXPECT_TRUE(window->openFile(path));
    EXPECT_EQ(scene->getNofObjects(), 2);
}
