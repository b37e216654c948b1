// A seeded soak: random user actions on the real window and dialog, checked
// after every step against the test's own record of the scene panel and the
// undo history. GENESOR_SOAK_SEED and GENESOR_SOAK_STEPS choose another run.

#include "WindowTestFixture.h"

#include "SoakSupport.h"

#include "HostCallRecorder.h"
#include "UndoCommands.h"
#include "WorkProgress.h"
#include "../../OverrideCursor.h"

#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTimer>
#include <QUndoStack>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Drives the window one random action at a time. An action reads what it needs from the dialog or
// the active row, acts through widgets, then pushes the outcome it implies onto record, or nothing
// if it was refused or cancelled. expectSceneAsRecorded then compares window, scene and undo stack
// with record, so an action that pushes nothing is also checked to have changed nothing. The notes
// of each action go to the last entry of log, which must exist before the action runs.
class SoakTest : public WindowTest, protected SeededSteps
{
protected:
    QTemporaryDir folder;
    SceneRecord record;
    // Keyed by full path. Rows are stored without a visibility, so visible keeps its default of
    // true: a file saved from a hidden object is expected to open as a shown one.
    std::map<QString, Row> files;     // what each saved file holds
    std::vector<QString> brokenFiles; // files that no reader can make a cloud of
    // Actions take messages.size() before they act and compare it afterwards; a refusal must add
    // exactly one message.
    std::unique_ptr<MessageBoxReader> boxes;
    QDialog* dialog = nullptr;
    std::map<QSpinBox*, int> defaults; // the dialog's values before the soak, put back after it
    // Numbers the new files. It also goes up when a save is refused or cancelled, so a number is
    // not used twice and gaps are normal.
    int saves = 0;

    // Runs after an early stop too; if defaults was never filled, the loop does nothing. The
    // values go back before the base class tears down, since defaults holds plain pointers into
    // the dialog.
    void TearDown() override
    {
        boxes.reset();
        for (const auto& [spinBox, value] : defaults)
            spinBox->setValue(value);
        WindowTest::TearDown();
    }

    // option is an index into the model's options, in the order that chooseValues and
    // expectedSurfels rely on; it is not range-checked.
    QSpinBox* spinBox(Model model, int option) const
    {
        return dialogSpinBox(*dialog, dialogModel(model).options[std::size_t(option)]);
    }

    // Types text into the spin box's field, as the user would over a selection.
    void type(QSpinBox* box, const QString& text)
    {
        QLineEdit* field = box->findChild<QLineEdit*>();
        // Selecting first makes the keys replace the old number instead of adding digits to it.
        // When text is empty no key is sent, so the box keeps its old value.
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // A value for the spin box: mostly a number in [low, high] typed in, sometimes junk.
    void enter(Model model, int option, int low, int high)
    {
        static const QStringList junk{QString(), QStringLiteral("-"), QStringLiteral("-7"), QStringLiteral("0"),
                                      QStringLiteral("abc"), QStringLiteral("1e3"), QStringLiteral("+4"),
                                      QStringLiteral(" 12"), QStringLiteral("99999999999"), QStringLiteral("3.5")};
        QSpinBox* box = spinBox(model, option);
        // About 15 of 100 entries are junk. What the box makes of it is left to the box: later
        // code asks for its value and does not rely on the text typed.
        const QString text = chance(15) ? junk[below(int(junk.size()))] : QString::number(between(low, high));
        type(box, text);
        note(QStringLiteral("'%1' typed into %2").arg(text, box->objectName()));
        // Whatever was typed, the box may not report a value outside its own limits.
        EXPECT_GE(box->value(), box->minimum()) << box->objectName().toStdString();
        EXPECT_LE(box->value(), box->maximum()) << box->objectName().toStdString();
    }

    int value(Model model, int option) const { return spinBox(model, option)->value(); }

    // The surfels the dialog's values make; -1 where only the slot knows (the sphere's merge).
    std::int64_t expectedSurfels(Model model) const
    {
        // The -1 passes the size limit in chooseValues, which therefore checks the sphere's levels
        // itself, and makes arrived learn the count from the scene. A copy's count comes from the
        // record instead.
        if (model == Model::Sphere || model == Model::Copy)
            return -1;
        // 64-bit operands keep the products of large junk values from overflowing an int. For
        // example, a block of 2, 3 and 4 gives 2 * ((3 + 2) * 4 + 3 * 2) = 52.
        const std::int64_t a = value(model, 0), b = value(model, 1);
        switch (model) {
        case Model::Plane: return a * b;
        case Model::Edge: return value(model, 2) * (value(model, 0) + 2 * value(model, 1));
        case Model::Block: return 2 * ((b + a) * value(model, 2) + b * a);
        case Model::Cylinder: return a * b;
        default: return -1;
        }
    }

    // Values in range for a model, small enough that a step stays quick.
    void chooseValues(Model model)
    {
        // The largest plane or cylinder typed on purpose, 200 * 200, just meets this limit; the
        // largest edge makes 40 * (30 + 2 * 60) = 6000 and the largest block 9600. Only values
        // left by junk can go past it.
        const int limit = 40000;
        for (int attempt = 0; attempt < 3; ++attempt) {
            switch (model) {
            // The comma operator runs the enter calls from left to right, so the random draws are
            // made in a fixed order.
            case Model::Sphere: enter(model, 0, 1, 4), enter(model, 1, 0, 200), enter(model, 2, 1, 12); break;
            case Model::Edge: enter(model, 0, 0, 30), enter(model, 1, 0, 60), enter(model, 2, 0, 40); break;
            case Model::Plane: enter(model, 0, 1, 200), enter(model, 1, 1, 200); break;
            case Model::Block: enter(model, 0, 1, 40), enter(model, 1, 1, 40), enter(model, 2, 1, 40); break;
            case Model::Cylinder: enter(model, 0, 1, 200), enter(model, 1, 1, 200); break;
            // A copy has no values to type, so this leaves the method and not just the switch.
            case Model::Copy: return;
            }
            // The sphere is judged by its first value, because expectedSurfels gives -1 for it and
            // would pass at any size.
            const bool sphereSmall = model != Model::Sphere || value(model, 0) <= 4;
            if (sphereSmall && expectedSurfels(model) <= limit)
                return;
        }
        // Junk left too large a model: small values, typed.
        for (int option = 0; option < int(dialogModel(model).options.size()); ++option) {
            // After three failed attempts every option gets a 3, which makes an edge of 3 * (3 + 2
            // * 3) = 27 surfels or a block of 54.
            type(spinBox(model, option), QStringLiteral("3"));
            note(QStringLiteral("'3' typed into %1").arg(spinBox(model, option)->objectName()));
        }
    }

    // Presses the model's Create button, or Enter in one of its fields.
    void pressCreate(Model model)
    {
        // The copy is ruled out before chance is called, so it always goes by the button and uses
        // up no random number here.
        if (model != Model::Copy && chance(25)) {
            const int option = below(int(dialogModel(model).options.size()));
            QTest::keyClick(spinBox(model, option)->findChild<QLineEdit*>(), Qt::Key_Return);
        } else {
            QTest::mouseClick(dialogCreateButton(*dialog, model), Qt::LeftButton);
        }
    }

    // The reverse of the panel's rowOf, found by asking it for each object in the scene. Returns
    // null when no object has that row, which callers must allow for.
    Object* objectAt(int row) const
    {
        for (int i = 0; i < scene->getNofObjects(); ++i)
            if (window->scenePanel()->rowOf(scene->getObject(i)) == row)
                return scene->getObject(i);
        return nullptr;
    }
    // Gives -1 without an active object. Actions that need the source row call this before they
    // act, because a new object takes over as the active one.
    int activeRow() const
    {
        const Object* active = scene->getActiveObject();
        return active ? window->scenePanel()->rowOf(active) : -1;
    }

    // A new object arrived as the last row and is active.
    void arrived(const QString& text, Row row)
    {
        std::vector<Row> rows = record.rows();
        // The new row is not in rows yet, so rows.size() is its index: with three rows recorded,
        // the new object is row 3. If no object is found there the count stays negative, and the
        // comparison after the step fails.
        if (row.surfels < 0) // learnt from the scene, then held to it
            if (const Object* made = objectAt(int(rows.size())))
                row.surfels = made->getSurfelCollection()->getNofSurfels();
        rows.push_back(row);
        // Pushing a whole copy of the rows leaves the earlier steps untouched, so undo only has to
        // move the index.
        record.push(text, rows);
        EXPECT_EQ(activeRow(), int(rows.size()) - 1) << "the new object is active";
    }

    // The expected count is worked out from the boxes before Create is pressed, as junk may have
    // left values other than those typed. The name of the row and the text of the undo step both
    // come from the model's objectName.
    void create()
    {
        static const std::vector<Model> models{Model::Plane, Model::Edge, Model::Block, Model::Cylinder, Model::Sphere};
        const Model model = pick(models);
        chooseValues(model);
        const std::int64_t expected = expectedSurfels(model);
        note(QStringLiteral("create %1").arg(QLatin1String(dialogModel(model).objectName)));
        pressCreate(model);
        arrived(QStringLiteral("Add %1").arg(QLatin1String(dialogModel(model).objectName)),
                {QLatin1String(dialogModel(model).objectName), int(expected)});
    }

    // A sphere too large for any machine: refused with a message, nothing made.
    void createTooLarge()
    {
        // Only the first option is changed; the others keep what earlier steps left in them.
        // Nothing is pushed onto the record, so the refusal must leave no row and no undo step.
        type(spinBox(Model::Sphere, 0), QString::number(between(16, 20)));
        note(QStringLiteral("create a sphere of %1 levels").arg(value(Model::Sphere, 0)));
        const qsizetype messages = boxes->messages.size();
        pressCreate(Model::Sphere);
        EXPECT_EQ(boxes->messages.size(), messages + 1) << "a refusal";
        // Goes back to a small number, because a later entry that types nothing would leave the
        // large one standing.
        type(spinBox(Model::Sphere, 0), QStringLiteral("2"));
    }

    // The active row is read before the press, since the copy becomes active afterwards. The copy
    // is expected to have the source's surfel count, the fixed name and to be shown, even if its
    // source is hidden. With no active object, one message and no new step are expected.
    void copy()
    {
        const int active = activeRow();
        note(QStringLiteral("create a copy of row %1").arg(active));
        const qsizetype messages = boxes->messages.size();
        pressCreate(Model::Copy);
        if (active < 0) {
            EXPECT_EQ(boxes->messages.size(), messages + 1) << "no active object to copy";
            return;
        }
        arrived(QStringLiteral("Add New Copy"), {QStringLiteral("New Copy"), record.rows()[std::size_t(active)].surfels});
    }

    // visualItemRect is in the viewport's coordinates, which is why select clicks on the viewport
    // and not on the list.
    QPoint rowCentre(int row) const { return list()->visualItemRect(list()->item(row)).center(); }

    // Scrolls first, because a row outside the viewport could not be hit by the click. The row
    // must exist in the list.
    void select(int row)
    {
        list()->scrollToItem(list()->item(row));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(row));
        EXPECT_EQ(activeRow(), row) << "a click on a row makes its object active";
    }

    // The empty case has to return before the draw, as below needs at least one item to choose
    // from. Selecting is no undo step, so the record does not move.
    void selectRow()
    {
        if (record.rows().empty())
            return note(QStringLiteral("select: nothing to select"));
        const int row = below(int(record.rows().size()));
        note(QStringLiteral("select row %1").arg(row));
        select(row);
    }

    // Selects the row by a click first, so that the delete button acts on a known object. Which
    // row is active afterwards is not predicted here; the check after the step only asks that
    // panel and scene agree.
    void deleteRow()
    {
        std::vector<Row> rows = record.rows();
        if (rows.empty())
            return note(QStringLiteral("delete: nothing to delete"));
        const int row = below(int(rows.size()));
        note(QStringLiteral("select row %1 and delete it").arg(row));
        select(row);
        QTest::mouseClick(window->scenePanel()->findChild<QPushButton*>(QStringLiteral("deleteObject")), Qt::LeftButton);
        // Copied out before the erase, which would leave a reference into rows pointing at another
        // row or past the end.
        const QString name = rows[std::size_t(row)].name;
        rows.erase(rows.begin() + row);
        record.push(QStringLiteral("Delete %1").arg(name), rows);
    }

    void toggleVisibility()
    {
        std::vector<Row> rows = record.rows();
        if (rows.empty())
            return note(QStringLiteral("hide: nothing to hide"));
        const int row = below(int(rows.size()));
        // Refers into the local copy of the rows, so flipping it does not alter the step already
        // recorded, which undo must bring back.
        Row& r = rows[std::size_t(row)];
        r.visible = !r.visible;
        note(QStringLiteral("%1 row %2").arg(r.visible ? QStringLiteral("show") : QStringLiteral("hide")).arg(row));
        list()->item(row)->setCheckState(r.visible ? Qt::Checked : Qt::Unchecked); // what a click on its box does
        record.push(QStringLiteral("%1 %2").arg(r.visible ? QStringLiteral("Show") : QStringLiteral("Hide"), r.name), rows);
    }

    void undoOrRedo(bool undo)
    {
        note(undo ? QStringLiteral("undo") : QStringLiteral("redo"));
        QUndoStack* stack = window->history()->stack();
        // By the shortcut or the Edit menu's action.
        QAction* action = undo ? actionWithShortcut(QKeySequence::Undo) : nullptr;
        if (!action)
            for (QAction* a : window->findChildren<QAction*>())
                if (a->text().startsWith(undo ? QLatin1String("&Undo") : QLatin1String("&Redo")))
                    action = a;
        // A failed ASSERT leaves only this method. The test's loop then sees the failure through
        // HasFailure and stops.
        ASSERT_NE(action, nullptr);
        // Undo must be enabled exactly when a step lies behind the index, and redo exactly when
        // one lies ahead; with 3 steps and index 3, only undo is.
        EXPECT_EQ(action->isEnabled(), undo ? record.index > 0 : record.index < record.steps());
        if (chance(50)) {
            // The shortcut as the user presses it, in the window the keyboard is in.
            const bool y = !undo && chance(50);
            note(undo ? QStringLiteral("by Ctrl+Z") : y ? QStringLiteral("by Ctrl+Y") : QStringLiteral("by Ctrl+Shift+Z"));
            // Qt matches a window's shortcuts only while that window is active, and the last
            // action may have been in the dialog.
            QApplication::setActiveWindow(window.get());
            QTest::keyClick(window.get(), y ? Qt::Key_Y : Qt::Key_Z,
                            undo || y ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            action->trigger();
        }
        // At either end of the history the index stays where it is, so the keys or the trigger are
        // expected to do nothing there. For example, undo takes index 2 to 1 but leaves 0 at 0.
        if (undo && record.index > 0)
            --record.index;
        else if (!undo && record.index < record.steps())
            ++record.index;
        EXPECT_EQ(stack->index(), record.index);
    }

    // Edit > History: a jump to any step.
    void jumpInHistory()
    {
        QMenu* history = nullptr;
        for (QMenu* menu : window->findChildren<QMenu*>())
            if (menu->title() == QLatin1String("&History"))
                history = menu;
        ASSERT_NE(history, nullptr);
        // The menu is not popped up, so the signal is sent by hand to let its listeners bring the
        // entries up to date before they are read.
        Q_EMIT history->aboutToShow();
        const QList<QAction*> actions = history->actions();
        // One entry for each step plus one for the state before the first, so 3 steps give 4
        // entries and the entry's position is the stack index to jump to. Choosing the current
        // index is allowed and changes nothing.
        ASSERT_EQ(actions.size(), record.steps() + 1);
        const int to = below(int(actions.size()));
        note(QStringLiteral("jump in the history to step %1").arg(to));
        actions[to]->trigger();
        record.index = to;
    }

    // The active object to a file, new or one saved before.
    void save(bool cancel)
    {
        const int active = activeRow();
        const bool again = !files.empty() && chance(30);
        // below is less than files.size(), so the iterator never reaches the end. Saving to a
        // known path tests overwriting.
        const QString path = again ? std::next(files.begin(), below(int(files.size())))->first
                                   : folder.filePath(QStringLiteral("saved-%1.ply").arg(++saves));
        note(QStringLiteral("save row %1 to %2%3").arg(active).arg(QFileInfo(path).fileName(), cancel ? ", cancelled" : ""));
        const qsizetype messages = boxes->messages.size();
        // The event filter is installed only when a cancel is wanted, and is removed when the
        // optional goes out of scope at the end of the method.
        std::optional<CancelWhenShown> canceller;
        if (cancel)
            canceller.emplace();
        const bool saved = window->saveActiveObject(path);
        if (active < 0) {
            EXPECT_FALSE(saved);
            EXPECT_EQ(boxes->messages.size(), messages + 1) << "no active object to save";
            return;
        }
        // A save that ends before a progress dialog shows cannot be cancelled; it then counts as
        // an ordinary save and must succeed.
        const bool cancelled = canceller && canceller->clicked;
        EXPECT_EQ(saved, !cancelled);
        // files changes only after a successful save. A cancelled overwrite keeps its old entry,
        // so a later open expects the old name and count from that file.
        if (saved)
            files[path] = {record.rows()[std::size_t(active)].name, record.rows()[std::size_t(active)].surfels}; // the file keeps the name
        expectFolderHoldsTheFilesOnly();
    }

    // A file saved before, or a broken one, by the window's open, a drop or
    // the recent files.
    void openFile(bool cancel)
    {
        // With nothing saved yet a broken file is the only choice. brokenFiles must have been
        // filled by then, as pick needs a non-empty list.
        const bool broken = files.empty() || chance(35);
        const QString path = broken ? pick(brokenFiles) : std::next(files.begin(), below(int(files.size())))->first;
        const int how = below(3);
        note(QStringLiteral("open %1 by %2%3")
                 .arg(QFileInfo(path).fileName(), how == 0 ? "the window" : how == 1 ? "a drop" : "the recent files",
                      cancel ? ", cancelled" : ""));
        const qsizetype messages = boxes->messages.size();
        std::optional<CancelWhenShown> canceller;
        if (cancel)
            canceller.emplace();
        if (how == 1) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(path)});
            // The enter event comes before the drop, as in a real drag. Both events only point to
            // data, so it has to outlive the two sendEvent calls.
            QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &enter);
            QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.get(), &drop);
        } else if (how == 2 && window->recentFiles().contains(QFileInfo(path).absoluteFilePath())) {
            // Reached only if the window lists the path as recent; otherwise the last branch opens
            // it directly. Entries are matched by their status tip, compared with the absolute
            // path.
            QMenu* recent = window->findChild<QMenu*>(QStringLiteral("recentMenu"));
            Q_EMIT recent->aboutToShow();
            for (QAction* action : recent->actions())
                if (action->statusTip() == QFileInfo(path).absoluteFilePath()) {
                    action->trigger();
                    break;
                }
        } else {
            window->openFile(path);
        }
        // A cancelled open, even of a broken file, records nothing. If the dialog never showed,
        // the step is judged as an ordinary open.
        if (canceller && canceller->clicked)
            return;
        if (broken) {
            EXPECT_EQ(boxes->messages.size(), messages + 1) << "a broken file is one message";
            return;
        }
        // The path was picked from files, so the lookup finds an existing entry and adds none.
        arrived(QStringLiteral("Open %1").arg(files[path].name), files[path]);
    }

    // A create cancelled by the progress dialog's Cancel at some host call of its slot.
    void cancelCreate()
    {
        static const std::vector<Model> models{Model::Plane, Model::Block, Model::Cylinder, Model::Sphere, Model::Copy};
        const Model model = pick(models);
        chooseValues(model);
        // The number may be higher than the calls the slot makes. The create then runs to its end
        // and is recorded like any other.
        const int occurrence = between(1, 3000);
        note(QStringLiteral("create %1, cancelled at addSurfel %2").arg(QLatin1String(dialogModel(model).objectName)).arg(occurrence));
        // Taken before the press, while the active row is still the source of the copy.
        const std::int64_t expected = model == Model::Copy && activeRow() >= 0 ? record.rows()[std::size_t(activeRow())].surfels
                                                                                : expectedSurfels(model);
        const bool copyOfNothing = model == Model::Copy && activeRow() < 0;
        const qsizetype messages = boxes->messages.size();
        bool clicked = false;
        // seen belongs to the recorder and counts only calls whose text starts with addSurfel. The
        // click is made from within such a call, while the slot is still working. If there is no
        // progress dialog at the chosen call, clicked stays false and no later call is tried.
        setHostCallRecorder([&, seen = 0](const std::string& call) mutable {
            if (call.rfind("addSurfel", 0) == 0 && ++seen == occurrence)
                if (QProgressDialog* progress = window->workProgress()->progressDialog()) {
                    clicked = true;
                    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
                }
        });
        pressCreate(model);
        // The recorder refers to local variables of this method, so it must be taken out before
        // they go.
        setHostCallRecorder({});
        note(clicked ? QStringLiteral("cancelled") : QStringLiteral("done before that call"));
        if (copyOfNothing)
            EXPECT_EQ(boxes->messages.size(), messages + 1);
        else if (!clicked)
            arrived(QStringLiteral("Add %1").arg(QLatin1String(dialogModel(model).objectName)),
                    {QLatin1String(dialogModel(model).objectName), int(expected)});
    }

    // Edit > Estimate Normals..., its dialog answered with a k typed in, or cancelled.
    void estimate()
    {
        const int active = activeRow();
        const bool accept = chance(85);
        const int k = between(3, 30);
        note(QStringLiteral("estimate the normals of row %1 with k=%2%3").arg(active).arg(k).arg(accept ? "" : ", cancelled"));
        const qsizetype messages = boxes->messages.size();
        // Queued before the action is triggered, because a modal dialog holds up trigger in an
        // event loop of its own, and the timer fires inside that loop. A message box, as expected
        // without an active object, is left to the message box reader.
        QTimer::singleShot(0, window.get(), [this, k, accept] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || qobject_cast<QMessageBox*>(modal))
                return;
            auto* neighbours = modal->findChild<QSpinBox*>(QStringLiteral("neighbours"));
            type(neighbours, QString::number(k));
            if (accept)
                static_cast<QDialog*>(modal)->accept();
            else
                static_cast<QDialog*>(modal)->reject();
        });
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QLatin1String("&Estimate Normals...")) {
                action->trigger();
                break;
            }
        if (active < 0) {
            EXPECT_EQ(boxes->messages.size(), messages + 1) << "no active object to estimate";
            return;
        }
        // The record holds no normals, so the step repeats the same rows under a new text. A
        // rejected dialog must add no step.
        if (accept)
            record.push(QStringLiteral("Estimate Normals of %1").arg(record.rows()[std::size_t(active)].name), record.rows());
    }

    // Camera, colour and splat changes: the scene stays as it is.
    void navigate()
    {
        SurfelView* view = window->surfelView();
        const QPoint centre = view->rect().center();
        // Values 3 and 4 both go to default, so the View menu is used in two of five cases and
        // each other kind in one.
        switch (below(5)) {
        case 0: {
            static const std::vector<Qt::Key> keys{Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, Qt::Key_Home};
            const Qt::Key key = pick(keys);
            note(QStringLiteral("key %1 on the view").arg(QKeySequence(key).toString()));
            view->setFocus();
            QTest::keyClick(view, key);
            break;
        }
        case 1: {
            const int steps = between(-10, 10);
            note(QStringLiteral("wheel %1 on the view").arg(steps));
            // Qt counts a common wheel notch as 120 units, so -3 steps send -360. Zero steps send
            // a wheel event without any movement.
            QWheelEvent wheel(centre, view->mapToGlobal(QPointF(centre)), {}, QPoint(0, 120 * steps), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view, &wheel);
            break;
        }
        case 2: {
            const Qt::MouseButton button = chance(50) ? Qt::LeftButton : Qt::RightButton;
            const QPoint to(between(0, view->width() - 1), between(0, view->height() - 1));
            note(QStringLiteral("drag on the view to %1,%2").arg(to.x()).arg(to.y()));
            QTest::mousePress(view, button, {}, centre);
            // For a move, Qt expects NoButton as the cause and the held button in the buttons
            // state, which is what makes it a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton, button, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
            QTest::mouseRelease(view, button, {}, to);
            break;
        }
        default: {
            // The View menu: fits, standard views, colour modes, splat sizes.
            std::vector<QAction*> actions;
            // Separators and entries that open a submenu are skipped, as triggering them would
            // change nothing.
            for (QMenu* menu : window->findChildren<QMenu*>())
                if (menu->title() == QLatin1String("&View") || menu->title() == QLatin1String("S&tandard Views"))
                    for (QAction* action : menu->actions())
                        if (!action->isSeparator() && !action->menu())
                            actions.push_back(action);
            // Guards pick, which cannot choose from an empty list.
            ASSERT_FALSE(actions.empty());
            QAction* action = pick(actions);
            note(QStringLiteral("view menu: %1").arg(action->text()));
            action->trigger();
        }
        }
    }

    // Saved files and the broken ones, and no temporary file left beside them.
    void expectFolderHoldsTheFilesOnly() const
    {
        QStringList expected;
        for (const auto& [path, row] : files)
            expected << QFileInfo(path).fileName();
        // The missing file is in brokenFiles but not on disk, so only those that exist are
        // expected.
        for (const QString& path : brokenFiles)
            if (QFileInfo::exists(path))
                expected << QFileInfo(path).fileName();
        // The map's order, the broken files' order and the folder's order differ, so both lists
        // are sorted alike before they are compared. Hidden files are listed too, to catch a
        // temporary file with a leading dot.
        expected.sort();
        QStringList found = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        found.sort();
        EXPECT_EQ(found, expected);
    }

    // The panel, the scene and the undo history against the record.
    void expectSceneAsRecorded()
    {
        // One line per row: the record's, and what the panel, the scene and the view show.
        std::string expected, shown;
        // Whole lists are compared as text, so a failure prints every row of both sides together.
        for (const Row& r : record.rows())
            expected += QStringLiteral("%1 %2 %3\n").arg(r.name).arg(r.surfels).arg(r.visible ? "shown" : "hidden").toStdString();
        for (int row = 0; row < list()->count(); ++row) {
            const Object* object = objectAt(row);
            if (!object) {
                shown += "a row without an object\n";
                continue;
            }
            // The tick and the view are asked separately. If they disagree, the line ends in words
            // the record never has, such as \"shown but not drawn\", and the comparison fails.
            const bool ticked = list()->item(row)->checkState() == Qt::Checked;
            const bool drawn = window->surfelView()->isObjectVisible(object);
            shown += QStringLiteral("%1 %2 %3%4\n")
                         .arg(object->getName())
                         .arg(object->getSurfelCollection()->getNofSurfels())
                         .arg(ticked ? "shown" : "hidden")
                         .arg(ticked == drawn ? "" : drawn ? " but drawn" : " but not drawn")
                         .toStdString();
            EXPECT_EQ(list()->item(row)->text(), ScenePanel::itemText(object)) << "row " << row;
        }
        EXPECT_EQ(shown, expected) << "the scene panel's rows";
        // Catches an object that has no row, which the loop over the panel's rows cannot see.
        EXPECT_EQ(scene->getNofObjects(), list()->count());
        const QUndoStack* stack = window->history()->stack();
        EXPECT_EQ(stack->count(), record.steps());
        EXPECT_EQ(stack->index(), record.index);
        EXPECT_EQ(stack->undoText().toStdString(), record.undoText().toStdString());
        EXPECT_EQ(stack->redoText().toStdString(), record.redoText().toStdString());
        // The panel's current row is the scene's active object.
        const QListWidgetItem* current = list()->currentItem();
        // Both sides are -1 when there is neither a current row nor an active object.
        EXPECT_EQ(current ? list()->row(current) : -1, activeRow());
        // No step may leave its progress dialog or a busy cursor behind, whether it finished, was
        // refused or was cancelled.
        EXPECT_EQ(window->workProgress()->progressDialog(), nullptr);
        EXPECT_EQ(overrideCursorDepth(), 0);
    }

    void writeBrokenFiles()
    {
        // The truncated file promises 10 vertices of three 4-byte floats, 120 bytes, but has 5
        // bytes after its header. The last one has a letter where its second vertex needs a
        // number.
        const std::pair<const char*, QByteArray> broken[] = {
            {"empty.ply", ""},
            {"text.ply", "hello, world\n"},
            {"truncated.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 10\nproperty float x\n"
                              "property float y\nproperty float z\nend_header\n12345"},
            {"bad-value.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                              "property float z\nend_header\n1 2 3\n4 x 6\n"},
        };
        for (const auto& [name, bytes] : broken) {
            QFile file(folder.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
            brokenFiles.push_back(file.fileName());
        }
        // Only the path is listed; the file is never written, so opening it tests a file that does
        // not exist.
        brokenFiles.push_back(folder.filePath(QStringLiteral("missing.ply")));
    }
};

} // namespace

// Prepares the window, files and dialog, then runs the steps and stops at the first that fails,
// because later comparisons would only repeat its damage. The report gives the seed and every step
// so far.
TEST_F(SoakTest, RandomUserActionsKeepTheScenePanelAndTheUndoHistoryAsTheActionsImply)
{
    const int seed = environmentNumber("GENESOR_SOAK_SEED", 1);
    const int stepCount = environmentNumber("GENESOR_SOAK_STEPS", 400);
    random.seed(std::uint32_t(seed));
    // A fatal failure inside a called function ends only that function, so this wrapper is needed
    // to end the test as well.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(writeBrokenFiles());
    boxes = std::make_unique<MessageBoxReader>();
    dialog = pluginDialog();
    ASSERT_NE(dialog, nullptr);
    // Must come before the first action, while the boxes still hold the values that TearDown is to
    // restore.
    for (const DialogModel& model : dialogModels())
        for (const DialogOption& option : model.options)
            defaults[dialogSpinBox(*dialog, option)] = dialogSpinBox(*dialog, option)->value();

    // The actions and how often each comes, out of the sum of the weights.
    const std::vector<std::pair<int, std::function<void()>>> actions{
        {14, [&] { create(); }},
        {1, [&] { createTooLarge(); }},
        {3, [&] { copy(); }},
        {6, [&] { selectRow(); }},
        {4, [&] { deleteRow(); }},
        {4, [&] { toggleVisibility(); }},
        {8, [&] { undoOrRedo(true); }},
        {5, [&] { undoOrRedo(false); }},
        {2, [&] { jumpInHistory(); }},
        {4, [&] { save(false); }},
        {5, [&] { openFile(false); }},
        {3, [&] { estimate(); }},
        {2, [&] { cancelCreate(); }},
        {1, [&] { save(true); }},
        {1, [&] { openFile(true); }},
        {8, [&] { navigate(); }},
    };
    int total = 0;
    for (const auto& [weight, action] : actions)
        total += weight;
    for (int step = 0; step < stepCount; ++step) {
        // Walks along the weights until the number falls inside one. With a total of 71, a draw of
        // 16 passes create (16 - 14 = 2) and createTooLarge (2 - 1 = 1), and 1 is below 3, so copy
        // runs. As the draw is below the total, the walk cannot run off the list.
        int chosen = below(total);
        std::size_t a = 0;
        while (chosen >= actions[a].first)
            chosen -= actions[a++].first;
        // note appends to the last entry, so each step needs its own before the action starts.
        log.emplace_back();
        actions[a].second();
        QCoreApplication::processEvents(); // the view draws what changed
        expectSceneAsRecorded();
        if (HasFailure()) {
            ADD_FAILURE() << "soak seed " << seed << " failed at step " << step + 1 << " of " << stepCount
                          << " (run again with GENESOR_SOAK_SEED=" << seed << "); the steps:\n" << steps();
            return;
        }
    }
    expectFolderHoldsTheFilesOnly();
}
