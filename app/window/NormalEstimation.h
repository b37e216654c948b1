#pragma once

#include "NormalFrames.h"
#include "UndoCommands.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QSpinBox;
class SurfelCollection;

// The frame of every surfel by the normals' rules (NormalFrames.h), the eye
// as the viewpoint: one frame per surfel, in order. A point whose neighbours
// fix no plane gets a zero frame.
std::vector<SurfelFrame> estimateSurfelFrames(const SurfelCollection& surfels, unsigned int k,
                                              NormalOrientation orientation, const Vector3D& eye);

// The provenance line of an estimate: "normals estimated k=20 orientation=centroid".
QString estimateProvenance(unsigned int k, NormalOrientation orientation);

// Asks for k (default 20) and the orientation.
class EstimateNormalsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EstimateNormalsDialog(const QString& objectName, QWidget* parent = nullptr);
    unsigned int neighbours() const;
    NormalOrientation orientation() const;

private:
    QSpinBox* k;
    QComboBox* orientations;
};
