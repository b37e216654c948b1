#pragma once

#include "Genesor_DialogBase.h"

#include <QList>

struct SpherePatch;

// The plug-in's dialog: the form with its six "Create" slots implemented.
// Each slot reads its group's spin boxes and builds one object in the scene.
class Genesor_DialogImpl : public Genesor_DialogBase
{
    Q_OBJECT

public:
    explicit Genesor_DialogImpl(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                Qt::WindowFlags fl = {});
    ~Genesor_DialogImpl() override;

    // First-in, first-out queue of the sphere's patches during one run of its
    // slot; empty otherwise. Taking a patch out deletes nothing: whoever takes
    // it deletes it, and the dialog deletes any still queued when destroyed.
    QList<SpherePatch*> patchList;

private slots:
    void handleCreateSphere() override;
    void handleCreateEdge() override;
    void handleCreatePlane() override;
    void handleCreateCube() override;
    void handleCreateCylinder() override;
    void handleCreateFromActive() override;
};
