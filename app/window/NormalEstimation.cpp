/*
 * Computes new normals and tangent axes for a surfel collection, words the note that records how
 * they were made, and provides the dialog that asks for the settings. The dialog's neighbour count
 * and orientation are the values both functions take, so the same pair should go to each for the
 * note to match the frames. The functions share no state and leave the collection unchanged.
 */
#include "NormalEstimation.h"

#include "SurfelCollection.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

namespace {

const char* orientationName(NormalOrientation orientation)
{
    // There is no default case, so compilers that check enum switches can point out an orientation
    // added without a word here.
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
    // One frame per surfel is made up front, so the callback only fills slot i, and frame i
    // belongs to surfel i whatever order the results come in.
    std::vector<SurfelFrame> frames(std::size_t(surfels.getNofSurfels()));
    // Once the work stopped the frames are never used: they stay zero.
    estimateNormalFrames(surfels, {orientation, k, eye},
                         [&](std::size_t i, const Vector3D& normal, const Vector3D& axisOne, const Vector3D& axisTwo) {
                             frames[i] = {normal, axisOne, axisTwo};
                         });
    return frames;
}

QString estimateProvenance(unsigned int k, NormalOrientation orientation)
{
    // A k of 20 with the consistent orientation gives "normals estimated k=20
    // orientation=consistent".
    return QStringLiteral("normals estimated k=%1 orientation=%2").arg(k).arg(QLatin1String(orientationName(orientation)));
}

EstimateNormalsDialog::EstimateNormalsDialog(const QString& objectName, QWidget* parent)
    : QDialog(parent), k(new QSpinBox(this)), orientations(new QComboBox(this))
{
    setWindowTitle(tr("Estimate Normals"));
    k->setObjectName(QStringLiteral("neighbours"));
    // Three positions, the point's own and two others, are the fewest that can fix a plane.
    k->setRange(3, 200);
    k->setValue(20);
    k->setToolTip(tr("How many nearest positions (the point's own included) fix each normal"));
    orientations->setObjectName(QStringLiteral("orientation"));
    // Each entry carries its enum value, so translating or moving the texts does not affect
    // orientation(). The first entry added is the one selected at the start.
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
    // The spin box's range keeps the value positive, so the cast cannot wrap.
    return unsigned(k->value());
}

NormalOrientation EstimateNormalsDialog::orientation() const
{
    return NormalOrientation(orientations->currentData().toInt());
}
