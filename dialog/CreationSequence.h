#pragma once

#include "Scene.h"

#include <QString>

#include <cstdint>

class QWidget;

// The fixed order of host calls with which every slot builds one object:
// wait cursor, scene, object, property descriptor, reserve, one add-position-
// frame triple per surfel, hand-over to the scene, cursor restored. The wait
// cursor is popped and an object never handed over is deleted on every path.
class CreationSequence
{
public:
    // Pushes the wait cursor and takes the scene.
    explicit CreationSequence(QWidget* window);
    // Deletes an object that never reached the scene, then pops the cursor.
    ~CreationSequence();
    CreationSequence(const CreationSequence&) = delete;
    CreationSequence& operator=(const CreationSequence&) = delete;

    Scene* scene() const { return theScene; }

    // False, with the cursor restored and the user told, when a model whose
    // work needs peakBytes at its peak would not fit into memory.
    bool admit(const QString& model, std::uint64_t peakBytes);

    // Creates the object and sets its property descriptor; false if the
    // object cannot be allocated.
    bool createObject(const QString& name);
    void reserve(int count);

    void addSurfel(const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne,
                   const Vector3D& axisTwo)
    {
        SurfelInterface* surfel = surfels->addSurfel(false);
        theScene->setSurfelPosition(surfel, position, false);
        theScene->setSurfelNormalTangentAxesSystem(surfel, normal, axisOne, axisTwo, false);
    }
    // addSurfel as a callable, for the generators.
    auto emitter()
    {
        return [this](const Vector3D& position, const Vector3D& normal, const Vector3D& axisOne,
                      const Vector3D& axisTwo) { addSurfel(position, normal, axisOne, axisTwo); };
    }

    // Hands the object to the scene, which owns it from then on.
    void finish();

    // Restores the cursor at once and shows the message; the sequence ends.
    void refuse(const QString& message);

    // Memory one stored surfel takes in the host.
    static constexpr std::uint64_t bytesPerSurfel = sizeof(SurfelRecord);

private:
    void restoreCursor();

    QWidget* window;
    Scene* theScene;
    Object* object = nullptr;
    SurfelCollection* surfels = nullptr;
    bool cursorPushed = false;
};

// Runs the whole sequence for a model whose surfel count is known before the
// first surfel: generate receives the emitter and adds exactly count surfels.
template <typename Generate>
void createModel(QWidget* window, const QString& name, int count, Generate&& generate)
{
    CreationSequence sequence(window);
    if (!sequence.admit(name, std::uint64_t(count > 0 ? count : 0) * CreationSequence::bytesPerSurfel))
        return;
    if (!sequence.createObject(name))
        return;
    sequence.reserve(count);
    generate(sequence.emitter());
    sequence.finish();
}
