#pragma once

#include "SurfelView.h"
#include "Vector3D.h"

#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class Scene;
class SceneHistory;

// A count as the window writes it everywhere: with thousands separators,
// whatever the locale's default says ("25,165,826").
QString groupedNumber(qint64 n);

// What is known about the scene's active object: its surfel count, bounding
// box, memory and provenance, and the last surfel picked in the view.
class InfoPanel : public QWidget
{
    Q_OBJECT
public:
    InfoPanel(Scene* scene, const SceneHistory* history, QWidget* parent = nullptr);

    // The panel's text as plain text, one "Name value" line a row.
    QString text() const;

public Q_SLOTS:
    void refresh();
    void showPick(const SurfelPick& pick);

private:
    // A title, then named values (plain text; a value may have several lines).
    struct Section
    {
        QString title;
        std::vector<std::pair<QString, QString>> rows;
    };
    static void show(QLabel* label, const Section& section);

    Scene* scene;
    const SceneHistory* history;
    // The active object's bounds, kept until its surfels change: a large
    // object's are a long loop, and the panel is refreshed often.
    struct Bounds
    {
        const Object* object = nullptr;
        int count = 0;
        Vector3D low, high;
    } bounds;
    QLabel* objectInfo;
    QLabel* surfelInfo;
    Section objectSection, surfelSection;
    SurfelPick pick;
};
