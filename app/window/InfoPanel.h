#pragma once

#include "SurfelView.h"

#include <QWidget>

class QLabel;
class Scene;
class SceneHistory;

// What is known about the scene's active object: its surfel count, bounding
// box, memory and provenance, and the last surfel picked in the view.
class InfoPanel : public QWidget
{
    Q_OBJECT
public:
    InfoPanel(Scene* scene, const SceneHistory* history, QWidget* parent = nullptr);

    // The panel's text as plain text, as the user reads it.
    QString text() const;

public Q_SLOTS:
    void refresh();
    void showPick(const SurfelPick& pick);

private:
    Scene* scene;
    const SceneHistory* history;
    QLabel* objectInfo;
    QLabel* surfelInfo;
    SurfelPick pick;
};
