#include "NormalEstimation.h"

#include "CurrentWork.h"
#include "NeighbourHood.h"
#include "SurfelCollection.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

namespace {

// The estimator's leaf size, as the sphere uses it.
constexpr unsigned int leafSize = 10;

const char* orientationName(NormalOrientation orientation)
{
    switch (orientation) {
    case NormalOrientation::AwayFromCentroid: return "centroid";
    case NormalOrientation::TowardsPlusZ: return "+z";
    case NormalOrientation::TowardsEye: return "eye";
    case NormalOrientation::Consistent: return "consistent";
    }
    return "";
}

} // namespace

std::vector<SurfelFrame> estimateSurfelFrames(const SurfelCollection& surfels, unsigned int k,
                                              NormalOrientation orientation, const Vector3D& eye)
{
    const auto count = unsigned(surfels.getNofSurfels());
    std::vector<Vector3D> positions(count);
    // The centroid of the points with a place: one NaN or infinite
    // coordinate would leave no side to any normal.
    double sum[3] = {0, 0, 0};
    unsigned int placed = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const Vector3D& p = positions[i] = surfels.at(int(i)).position;
        if (!p.isFinite())
            continue;
        for (int axis = 0; axis < 3; ++axis)
            sum[axis] += p[axis];
        ++placed;
    }
    const Vector3D centroid = placed ? Vector3D(float(sum[0] / placed), float(sum[1] / placed), float(sum[2] / placed))
                                     : Vector3D(0, 0, 0);

    std::vector<SurfelFrame> frames(count);
    NeighbourHood neighbourhood(positions.data(), count, leafSize);
    neighbourhood.setNofNeighbours(k);
    std::vector<Vector3D> consistent(orientation == NormalOrientation::Consistent ? count : 0);
    if (!consistent.empty())
        neighbourhood.computeConsistentNormals(consistent.data());
    for (unsigned int i = 0; i < count; ++i) {
        // Once cancelled the estimator gives no normals: nothing is left to do.
        if (i % 4096 == 0 && work::stopped())
            break;
        neighbourhood.setSourcePoint(positions[i]);
        Vector3D normal = consistent.empty() ? neighbourhood.computeNormal() : consistent[i];
        const Vector3D& p = positions[i];
        double side = 0.0; // positive when the normal already points the chosen way
        switch (orientation) {
        case NormalOrientation::AwayFromCentroid: side = Vector3D::dotProduct(normal, p - centroid); break;
        case NormalOrientation::TowardsPlusZ: side = normal.z; break;
        case NormalOrientation::TowardsEye: side = Vector3D::dotProduct(normal, eye - p); break;
        case NormalOrientation::Consistent: break;
        }
        if (side < 0.0)
            normal = -normal;
        SurfelFrame& frame = frames[i];
        frame.normal = normal;
        normal.getTwoOrthogonals(frame.axisOne, frame.axisTwo);
    }
    return frames;
}

QString estimateProvenance(unsigned int k, NormalOrientation orientation)
{
    return QStringLiteral("normals estimated k=%1 orientation=%2").arg(k).arg(QLatin1String(orientationName(orientation)));
}

EstimateNormalsDialog::EstimateNormalsDialog(const QString& objectName, QWidget* parent)
    : QDialog(parent), k(new QSpinBox(this)), orientations(new QComboBox(this))
{
    setWindowTitle(tr("Estimate Normals"));
    k->setObjectName(QStringLiteral("neighbours"));
    k->setRange(3, 200);
    k->setValue(20);
    k->setToolTip(tr("How many nearest positions (the point's own included) fix each normal"));
    orientations->setObjectName(QStringLiteral("orientation"));
    orientations->addItem(tr("Consistent: each agrees with its neighbours (any shape)"), int(NormalOrientation::Consistent));
    orientations->addItem(tr("Away from the object's centroid"), int(NormalOrientation::AwayFromCentroid));
    orientations->addItem(tr("Towards +z"), int(NormalOrientation::TowardsPlusZ));
    orientations->addItem(tr("Towards the current eye"), int(NormalOrientation::TowardsEye));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(new QLabel(tr("New normals and tangent axes for every surfel of %1, from the positions alone.")
                                .arg(objectName.toHtmlEscaped()),
                            this));
    form->addRow(tr("Neighbours (&k):"), k);
    form->addRow(tr("&Orientation:"), orientations);
    form->addRow(buttons);
}

unsigned int EstimateNormalsDialog::neighbours() const
{
    return unsigned(k->value());
}

NormalOrientation EstimateNormalsDialog::orientation() const
{
    return NormalOrientation(orientations->currentData().toInt());
}
