/*
 * Keeps an undo history of what happens to the objects of a scene: arrival, deletion, showing or
 * hiding, and new normals. A public call, or the scene's own signal, builds a step and hands it to
 * push(), which weighs its memory before the QUndoStack takes it and runs its redo(). The steps
 * hold little logic and call back into SceneHistory, which changes scene, view and panel together.
 * Steps about one object share one ObjectHandle, so an object recreated by an undo is found by the
 * others too. The flag changingScene tells the history's own additions and removals from those
 * made elsewhere.
 */
#include "UndoCommands.h"

#include "MemoryBudget.h"
#include "Object.h"
#include "Scene.h"
#include "ScenePanel.h"
#include "SurfelView.h"

#include <QLocale>

#include <algorithm>
#include <optional>
#include <utility>

std::uint64_t newSurfelVersion()
{
    // The first number given out is 1, which leaves 0 free to mean "never saved" in ObjectNotes.
    // The counter is not atomic, so calls have to come from one thread at a time.
    static std::uint64_t last = 0;
    return ++last;
}

namespace {

QString megabytes(std::uint64_t bytes)
{
    // 1572864 bytes become "1.5 MB", with the decimal sign of the user's locale.
    return QLocale().toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

} // namespace

// A step of the history that knows how many bytes of surfels it keeps.
class HistoryStep : public QUndoCommand
{
public:
    HistoryStep(SceneHistory& history, std::shared_ptr<ObjectHandle> handle, const QString& text)
        : QUndoCommand(text), history(history), handle(std::move(handle))
    {
    }
    // Bytes kept now, and once the step is done.
    virtual std::uint64_t heldBytes() const { return 0; }
    // push() asks this before redo() has run, so a step has to foretell what it will keep.
    virtual std::uint64_t bytesOnceDone() const { return 0; }
    // Does the step keeping nothing to undo it with.
    virtual void doForGood() { redo(); }

protected:
    SceneHistory& history;
    std::shared_ptr<ObjectHandle> handle;
};

// An object arrived (from a plug-in or a file): it is in the scene already.
// Undone, the object that was active before it is active again.
class AddObjectStep : public HistoryStep
{
public:
    AddObjectStep(SceneHistory& history, std::shared_ptr<ObjectHandle> handle, const QString& text,
                  std::shared_ptr<ObjectHandle> activeBefore)
        : HistoryStep(history, std::move(handle), text), activeBefore(std::move(activeBefore))
    {
    }
    void redo() override
    {
        // QUndoStack::push() calls redo() at once, while the object is already in the scene. kept
        // is empty that first time, so nothing is done; after an undo it holds what putBack()
        // needs.
        if (kept) {
            history.putBack(handle, std::move(*kept));
            kept.reset();
        }
    }
    void undo() override
    {
        kept = history.takeOut(handle, true);
        // An empty handle means that the object is not in the scene now, and the choice of active
        // object is then left as it is.
        if (activeBefore && activeBefore->object)
            history.scene->setActiveObject(activeBefore->object);
    }
    std::uint64_t heldBytes() const override { return kept ? kept->records.size() * sizeof(SurfelRecord) : 0; }
    // Whether the step is the arrival of this object, still in the scene.
    bool adds(const Object* object) const { return !kept && handle->object == object; }

private:
    // Filled while the step is undone and empty while it is done, the other way round from
    // DeleteObjectStep. A done arrival therefore counts 0 bytes in push().
    std::optional<KeptObject> kept;
    std::shared_ptr<ObjectHandle> activeBefore;
};

class DeleteObjectStep : public HistoryStep
{
public:
    using HistoryStep::HistoryStep;
    void redo() override { kept = history.takeOut(handle, true); }
    void undo() override
    {
        if (kept) {
            history.putBack(handle, std::move(*kept));
            kept.reset();
        }
    }
    std::uint64_t heldBytes() const override { return kept ? kept->records.size() * sizeof(SurfelRecord) : 0; }
    std::uint64_t bytesOnceDone() const override
    {
        // Widened to 64 bits before multiplying, so that a large object's size does not overflow
        // an int.
        return handle->object ? std::uint64_t(handle->object->getSurfelCollection()->getNofSurfels()) * sizeof(SurfelRecord) : 0;
    }
    // Nothing is copied out and kept stays empty, as push() deletes the step straight afterwards.
    void doForGood() override { history.takeOut(handle, false); }

private:
    std::optional<KeptObject> kept;
};

class VisibilityStep : public HistoryStep
{
public:
    VisibilityStep(SceneHistory& history, std::shared_ptr<ObjectHandle> handle, const QString& text, bool visible)
        : HistoryStep(history, std::move(handle), text), visible(visible)
    {
    }
    void redo() override { history.showVisible(handle->object, visible); }
    // The former state is not stored: undo takes it to have been the opposite of visible.
    void undo() override { history.showVisible(handle->object, !visible); }

private:
    bool visible;
};

// New normals and axes: the step swaps them with the object's, both ways.
class ReplaceFramesStep : public HistoryStep
{
public:
    ReplaceFramesStep(SceneHistory& history, std::shared_ptr<ObjectHandle> handle, const QString& text,
                      std::vector<SurfelFrame> frames, int surfelDescriptor, QStringList provenance)
        : HistoryStep(history, std::move(handle), text), frames(std::move(frames)), surfelDescriptor(surfelDescriptor),
          provenance(std::move(provenance)), version(newSurfelVersion())
    {
    }
    void redo() override { swap(); }
    void undo() override { swap(); }
    // The same whether done or undone: the step holds the set of frames that the object does not
    // have at the moment.
    std::uint64_t heldBytes() const override { return frames.size() * sizeof(SurfelFrame); }
    std::uint64_t bytesOnceDone() const override { return heldBytes(); }
    void doForGood() override
    {
        swap();
        frames = {};
    }

private:
    // Exchanging twice restores both sides, so one function serves redo and undo. The version
    // travels along: if the object has saved version 5 and the step holds 8, redo gives the object
    // 8 and undo gives it 5 again, which counts as saved.
    void swap() { history.swapFrames(*handle, frames, surfelDescriptor, provenance, version); }

    std::vector<SurfelFrame> frames;
    int surfelDescriptor;
    QStringList provenance;
    std::uint64_t version;
};

SceneHistory::SceneHistory(Scene* scene, SurfelView* view, ScenePanel* panel, QObject* parent)
    : QObject(parent), scene(scene), view(view), panel(panel)
{
    // Objects that are in the scene already get notes but no step, so their arrival cannot be
    // undone. Their savedVersion stays 0 and they count as unsaved until markSaved().
    for (int i = 0; i < scene->getNofObjects(); ++i)
        notesOf[scene->getObject(i)].version = newSurfelVersion();
    connect(scene, &Scene::objectAdded, this, &SceneHistory::arrived);
    connect(scene, &Scene::objectRemoved, this, &SceneHistory::leaving);
}

// The steps go first: they may name objects through the handles.
SceneHistory::~SceneHistory()
{
    steps.clear();
}

std::shared_ptr<ObjectHandle> SceneHistory::handleOf(Object* object)
{
    // The first request for an object creates an empty entry, which is filled below; later
    // requests return the same handle.
    std::shared_ptr<ObjectHandle>& handle = handles[object];
    if (!handle)
        handle = std::make_shared<ObjectHandle>(ObjectHandle{object});
    return handle;
}

void SceneHistory::arrived(Object* object)
{
    if (changingScene)
        return;
    ObjectNotes& notes = notesOf[object];
    // pending is not cleared here, so several objects arriving from one file all get its
    // provenance.
    notes.provenance = pending;
    notes.file = pendingFile;
    notes.version = newSurfelVersion();
    // The scene makes a new object active only after telling of it.
    Object* active = scene->getActiveObject();
    const bool fromFile = !pendingFile.isEmpty();
    // Pushed from within the scene's own signal, which works because the first redo() of this step
    // leaves the scene alone.
    push(new AddObjectStep(*this, handleOf(object), (fromFile ? tr("Open %1") : tr("Add %1")).arg(object->getName()),
                           active && active != object ? handleOf(active) : nullptr));
    // Sent last, so that listeners find the notes and the step in place.
    Q_EMIT objectArrived(object);
}

// An object left the scene behind the history's back (a plug-in, a test):
// steps that name it could no longer be undone, so the history starts anew.
void SceneHistory::leaving(Object* object)
{
    if (changingScene)
        return;
    // The scene takes back an object whose work was cancelled while it was
    // added: its own step, the last one, goes with it and the rest stays.
    // An obsolete step is dropped by undo() without being undone.
    if (steps.count() > 0 && steps.index() == steps.count()) {
        auto* last = const_cast<QUndoCommand*>(steps.command(steps.count() - 1));
        if (auto* added = dynamic_cast<AddObjectStep*>(last); added && added->adds(object)) {
            added->setObsolete(true);
            steps.undo();
            handles.erase(object);
            notesOf.erase(object);
            return;
        }
    }
    // The handle is emptied before it is forgotten, so that whoever still shares it sees null and
    // not a pointer to an object that has left.
    if (const auto found = handles.find(object); found != handles.end()) {
        found->second->object = nullptr;
        handles.erase(found);
    }
    notesOf.erase(object);
    steps.clear();
}

void SceneHistory::deleteObject(Object* object)
{
    if (scene->indexOf(object) < 0)
        return;
    push(new DeleteObjectStep(*this, handleOf(object), tr("Delete %1").arg(object->getName())));
}

void SceneHistory::setVisible(const Object* object, bool visible)
{
    if (scene->indexOf(object) < 0)
        return;
    // The handle needs a non-const pointer, which the scene supplies for the same object.
    Object* editable = scene->getObject(scene->indexOf(object));
    push(new VisibilityStep(*this, handleOf(editable), (visible ? tr("Show %1") : tr("Hide %1")).arg(object->getName()),
                            visible));
}

void SceneHistory::replaceFrames(Object* object, std::vector<SurfelFrame> frames, int surfelDescriptor,
                                 const QString& text, const QString& provenanceLine)
{
    // swapFrames() pairs frames and surfels by index, so the counts must agree: 999 frames for
    // 1000 surfels change nothing and leave no step.
    if (scene->indexOf(object) < 0 || int(frames.size()) != object->getSurfelCollection()->getNofSurfels())
        return;
    // A copy: the object's own notes keep the old list until redo() swaps this one in.
    QStringList provenance = notesOf[object].provenance;
    provenance << provenanceLine;
    push(new ReplaceFramesStep(*this, handleOf(object), text, std::move(frames), surfelDescriptor, provenance));
}

ObjectNotes SceneHistory::notes(const Object* object) const
{
    const auto found = notesOf.find(object);
    // An unknown object gets default notes, which count as unsaved, and no entry is created for
    // it.
    return found == notesOf.end() ? ObjectNotes{} : found->second;
}

void SceneHistory::markSaved(const Object* object)
{
    ObjectNotes& notes = notesOf[object];
    // The version is remembered rather than a flag, so undoing or redoing back to this state makes
    // the object count as saved again.
    notes.savedVersion = notes.version;
    Q_EMIT objectChanged(object);
}

std::vector<const Object*> SceneHistory::unsavedObjects() const
{
    // Pairs sort by their first member, the row, which gives the order of the panel's list.
    std::vector<std::pair<int, const Object*>> rows;
    for (int i = 0; i < scene->getNofObjects(); ++i)
        if (!notes(scene->getObject(i)).isSaved())
            rows.emplace_back(panel->rowOf(scene->getObject(i)), scene->getObject(i));
    std::sort(rows.begin(), rows.end());
    std::vector<const Object*> unsaved;
    for (const auto& [row, object] : rows)
        unsaved.push_back(object);
    return unsaved;
}

std::uint64_t SceneHistory::memoryBound() const
{
    // With 3 GiB usable the bound is 1.5 GiB, with 16 GiB it is the 2 GiB maximum. It is worked
    // out anew at each call, so it may shrink between two steps.
    return std::min(maximumBytes, usableMemory(availableMemoryBytes()) / 2);
}

void SceneHistory::push(HistoryStep* step)
{
    // push() owns the step from here on: either the stack takes it or it is deleted below. With a
    // bound of 2000 MB, a step of 2100 MB is done for good; one of 600 MB, when 1500 MB are held,
    // clears the history and is then pushed.
    const std::uint64_t bound = memoryBound();
    const std::uint64_t needed = step->bytesOnceDone();
    if (needed > bound) {
        // Keeping it would take more than the history may hold.
        steps.clear();
        // The history is emptied before this change, since older steps could not be undone across
        // one that has no step of its own.
        step->doForGood();
        Q_EMIT message(tr("%1 cannot be undone: it would keep %2, more than the %3 that the history may hold")
                           .arg(step->text(), megabytes(needed), megabytes(bound)));
        delete step;
        return;
    }
    // The steps after the current one go when a new one is pushed.
    std::uint64_t held = 0;
    for (int i = 0; i < steps.index(); ++i)
        held += static_cast<const HistoryStep*>(steps.command(i))->heldBytes();
    if (held + needed > bound) {
        steps.clear();
        Q_EMIT message(tr("The older undo history was dropped to keep it within %1").arg(megabytes(bound)));
    }
    steps.push(step);
}

KeptObject SceneHistory::takeOut(const std::shared_ptr<ObjectHandle>& handle, bool keep)
{
    KeptObject kept;
    Object* object = handle->object;
    // The caller gets a default KeptObject when the object is already gone.
    if (!object || scene->indexOf(object) < 0)
        return kept;
    if (keep) {
        // All of this has to be read before deleteObject(); after that call the pointer serves
        // merely as a key for the two maps.
        const SurfelCollection* surfels = object->getSurfelCollection();
        kept.name = object->getName();
        kept.objectDescriptor = object->getPropertyDescriptor();
        kept.surfelDescriptor = surfels->getPropertyDescriptor();
        kept.records = object->getSurfelCollection()->takeAll();
        kept.notes = notes(object);
        kept.colour = view->objectColour(object);
        kept.visible = view->isObjectVisible(object);
        kept.active = scene->getActiveObject() == object;
        kept.row = panel->rowOf(object);
    }
    // Without the flag leaving() would take this for a removal from outside and clear the stack
    // while one of its steps is running.
    changingScene = true;
    scene->deleteObject(object);
    changingScene = false;
    handles.erase(object);
    notesOf.erase(object);
    // The steps keep sharing the emptied handle, and putBack() fills it with the new object.
    handle->object = nullptr;
    return kept;
}

void SceneHistory::putBack(const std::shared_ptr<ObjectHandle>& handle, KeptObject&& kept)
{
    auto* object = new Object(kept.name, kept.objectDescriptor);
    object->getSurfelCollection()->setPropertyDescriptor(kept.surfelDescriptor, false);
    object->getSurfelCollection()->assign(std::move(kept.records));
    // The notes return with their old version numbers, so an object that was saved before its
    // deletion is still saved. arrived() does not touch them, as changingScene is set during
    // addObject().
    notesOf[object] = kept.notes;
    changingScene = true;
    scene->addObject(object, false, true);
    changingScene = false;
    // The new object has another address; storing it in the old handle redirects the other steps
    // that name this object.
    handle->object = object;
    handles[object] = handle;
    view->setObjectColour(object, kept.colour);
    showVisible(object, kept.visible);
    panel->moveToRow(object, kept.row);
    if (kept.active)
        scene->setActiveObject(object);
}

void SceneHistory::showVisible(const Object* object, bool visible)
{
    // Null comes from a step whose handle is empty.
    if (!object)
        return;
    view->setObjectVisible(object, visible);
    panel->setObjectChecked(object, visible);
}

void SceneHistory::swapFrames(ObjectHandle& handle, std::vector<SurfelFrame>& frames, int& surfelDescriptor,
                              QStringList& provenance, std::uint64_t& version)
{
    Object* object = handle.object;
    if (!object)
        return;
    SurfelCollection* surfels = object->getSurfelCollection();
    // The smaller count keeps the loop inside both arrays.
    const int count = std::min(surfels->getNofSurfels(), int(frames.size()));
    for (int i = 0; i < count; ++i) {
        SurfelRecord& record = surfels->at(i);
        SurfelFrame& frame = frames[std::size_t(i)];
        std::swap(record.normal, frame.normal);
        std::swap(record.axisOne, frame.axisOne);
        std::swap(record.axisTwo, frame.axisTwo);
    }
    // Exchanged by hand, because the descriptor is reached through a getter and a setter.
    const int descriptor = surfels->getPropertyDescriptor();
    surfels->setPropertyDescriptor(surfelDescriptor, false);
    surfelDescriptor = descriptor;
    ObjectNotes& notes = notesOf[object];
    std::swap(notes.provenance, provenance);
    std::swap(notes.version, version);
    view->refreshObject(object);
    Q_EMIT objectChanged(object);
}
