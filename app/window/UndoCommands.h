#pragma once

#include "SurfelInterface.h"

#include <QColor>
#include <QObject>
#include <QStringList>
#include <QUndoStack>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class Object;
class Scene;
class ScenePanel;
class SurfelView;

// What the window knows about an object beyond its surfels.
struct ObjectNotes
{
    QStringList provenance;     // header comments saying how it was made or where it was read from
    QString file;               // the file it was read from, absolute; empty when made in the window
    std::uint64_t version = 0;  // changes whenever its surfels change (undo brings the old one back)
    std::uint64_t savedVersion = 0; // the version last read from or written to a file; 0: never
    bool isSaved() const { return savedVersion != 0 && savedVersion == version; }
};

// A surfel's normal and tangent axes, what estimating normals replaces.
struct SurfelFrame
{
    Vector3D normal, axisOne, axisTwo;
};

// An object as the history's steps name it. Undoing a deletion makes a new
// Object; every step that names the old one follows the handle to it.
struct ObjectHandle
{
    Object* object = nullptr;
};

// Everything needed to put a removed object back as it was.
struct KeptObject
{
    QString name;
    int objectDescriptor = 0;
    int surfelDescriptor = 0;
    std::vector<SurfelRecord> records;
    ObjectNotes notes;
    QColor colour;
    bool visible = true;
    bool active = false;
    int row = -1;
};

// The window's undo history (a QUndoStack) and its notes about each object.
// Every object that arrives in the scene is a step (adding it); deleting,
// showing and hiding, and replacing normals go through here. Deleted objects
// stay in memory while their step can be undone, within memoryBound(): a step
// that would go beyond drops the older history first, and a step larger than
// the bound alone is done at once and cannot be undone.
class SceneHistory : public QObject
{
    Q_OBJECT
public:
    SceneHistory(Scene* scene, SurfelView* view, ScenePanel* panel, QObject* parent = nullptr);
    ~SceneHistory() override;

    QUndoStack* stack() { return &steps; }

    // Deletes an object of the scene.
    void deleteObject(Object* object);
    // Shows or hides an object.
    void setVisible(const Object* object, bool visible);
    // Replaces the normals and tangent axes of every surfel (frames holds one
    // per surfel) and the surfels' property descriptor; provenanceLine is
    // added to the object's notes. text names the step in the Edit menu.
    void replaceFrames(Object* object, std::vector<SurfelFrame> frames, int surfelDescriptor, const QString& text,
                       const QString& provenanceLine);

    ObjectNotes notes(const Object* object) const;
    // Notes that the object's surfels, as they are now, are in a file.
    void markSaved(const Object* object);
    // The provenance the next arriving object gets (a plug-in's Create was
    // pressed, or a file is opened: file names it); empty clears it.
    void setPendingProvenance(const QStringList& provenance, const QString& file = {})
    {
        pending = provenance;
        pendingFile = file;
    }
    // The scene's objects, in the list's order, whose surfels are in no file.
    std::vector<const Object*> unsavedObjects() const;

    // Bytes of surfels the history may keep: at most 2 GiB, and at most half
    // of the memory that is free when a step is taken.
    std::uint64_t memoryBound() const;
    // Lowers the 2 GiB (tests).
    void setMaximumBytes(std::uint64_t bytes) { maximumBytes = bytes; }

Q_SIGNALS:
    // A new object arrived (not one brought back by undo or redo).
    void objectArrived(Object* object);
    // An object's surfels or notes changed.
    void objectChanged(const Object* object);
    // Something the user should read in the status bar.
    void message(const QString& text);

private:
    friend class HistoryStep;
    friend class AddObjectStep;
    friend class DeleteObjectStep;
    friend class VisibilityStep;
    friend class ReplaceFramesStep;

    std::shared_ptr<ObjectHandle> handleOf(Object* object);
    void arrived(Object* object);
    void leaving(Object* object);
    KeptObject takeOut(const std::shared_ptr<ObjectHandle>& handle, bool keep);
    void putBack(const std::shared_ptr<ObjectHandle>& handle, KeptObject&& kept);
    void showVisible(const Object* object, bool visible);
    void swapFrames(ObjectHandle& handle, std::vector<SurfelFrame>& frames, int& surfelDescriptor,
                    QStringList& provenance, std::uint64_t& version);
    void push(class HistoryStep* step);

    Scene* scene;
    SurfelView* view;
    ScenePanel* panel;
    QUndoStack steps;
    std::map<const Object*, std::shared_ptr<ObjectHandle>> handles;
    std::map<const Object*, ObjectNotes> notesOf;
    QStringList pending;
    QString pendingFile;
    bool changingScene = false; // the history itself adds or removes an object
    std::uint64_t maximumBytes = std::uint64_t(2) << 30;
};

// A new, unique version number for an object's surfels.
std::uint64_t newSurfelVersion();
