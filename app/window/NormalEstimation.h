#pragma once

#include "UndoCommands.h"

#include <QDialog>

#include <vector>

class QComboBox;
class QSpinBox;
class SurfelCollection;

// Which way an estimated normal is turned; the estimate's own sign is arbitrary.
enum class NormalOrientation {
    AwayFromCentroid, // away from the mean of the object's positions
    TowardsPlusZ,     // with a non-negative z component
    TowardsEye,       // towards a point, the camera's eye
    Consistent,       // agreeing with the neighbours' (the host's consistent orientation): any shape
};

// The normal of every surfel from its k nearest neighbours' positions (the
// host's NeighbourHood), turned by the orientation rule, and tangent axes
// from the host's rule (Vector3D::getTwoOrthogonals): one frame per surfel,
// in order. A point whose neighbours fix no plane gets a zero frame.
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
