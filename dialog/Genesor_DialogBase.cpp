/*
 * Builds a fixed-position dialog of six group boxes, one per kind of model, and connects each
 * box's Create button to a slot. Small factory functions make the widgets and set name, geometry
 * and translated text, and the constructor calls them and keeps the results in members. The slots
 * here only log a warning, so a derived dialog supplies the actual model building by overriding
 * them. Overrides can read their parameters from the spin boxes, whose ranges are enforced here.
 */
#include "Genesor_DialogBase.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace {

// Looks the text up under the fixed context "Genesor_DialogBase"; translation entries must use
// that context and the exact source string, otherwise Qt returns the text unchanged. The lookup
// happens at the moment of the call, so a translator has to be installed before the dialog is
// constructed to affect its texts.
QString translated(const char* text)
{
    return QCoreApplication::translate("Genesor_DialogBase", text);
}

QGroupBox* makeGroupBox(QWidget* parent, const char* name, const QRect& geometry, const char* title)
{
    // Passing the parent to the constructor hands over ownership, so the raw pointer returned here
    // must not outlive the parent.
    auto* box = new QGroupBox(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setTitle(translated(title));
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& geometry, const char* text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Geometry is relative to the parent: a widget at (10, 45) in the group box at (165, 5)
    // appears at (175, 50) in the dialog.
    label->setGeometry(geometry);
    label->setText(translated(text));
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setText(translated("Create"));
    return button;
}

// The maximum is set first, then the minimum where the form has one, then the
// value; a spin box without an explicit minimum keeps the toolkit's 0.
QSpinBox* makeSpinBox(QWidget* parent, const char* name, const QRect& geometry, int maximum, int minimum,
                      int value)
{
    auto* spinBox = new QSpinBox(parent);
    spinBox->setObjectName(name);
    spinBox->setGeometry(geometry);
    // The range has to be widened before the value is set, because QSpinBox starts with 0 to 99
    // and clamps. The cube's Y count, with maximum 9999 and value 100, would end up as 99 if the
    // value came first.
    spinBox->setMaximum(maximum);
    if (minimum != 0)
        spinBox->setMinimum(minimum);
    spinBox->setValue(value);
    return spinBox;
}

} // namespace

Genesor_DialogBase::Genesor_DialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl)
{
    // A null name falls back to the class name, so the dialog can still be found by object name.
    setObjectName(name ? name : "Genesor_DialogBase");
    setModal(modal);
    // No layout manages the children, so this size has to hold them all: the right column ends at
    // 325 + 155 = 480 and the lower row at 140 + 130 = 270, just inside 481 by 276. Resizing the
    // dialog within the limits below moves none of them.
    resize(481, 276);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Carries over the height-for-width flag, which the newly made policy would otherwise reset.
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setMinimumSize(QSize(200, 200));
    setMaximumSize(QSize(600, 400));
    setWindowTitle(translated("Creating new models..."));
    setSizeGripEnabled(false);

    // Widgets are created in this order on purpose of nothing but focus: Qt's default tab order
    // follows construction, so moving these lines changes how the keyboard steps through the
    // dialog.
    GroupBox2 = makeGroupBox(this, "GroupBox2", QRect(165, 5, 155, 130), "Edge");
    // The last three arguments are maximum, minimum and starting value. All three edge boxes pass
    // 0 as minimum, so a slot reading them can receive zero counts.
    edgeStraightPointsSpinBox = makeSpinBox(GroupBox2, "edgeStraightPointsSpinBox", QRect(105, 45, 40, 21), 999, 0, 50);
    TextLabel1_3_2 = makeLabel(GroupBox2, "TextLabel1_3_2", QRect(10, 45, 95, 20), "Straight Points");
    TextLabel1_3_2_2 = makeLabel(GroupBox2, "TextLabel1_3_2_2", QRect(10, 70, 95, 20), "Mutliplicity");
    edgeRoundPointsSpinBox = makeSpinBox(GroupBox2, "edgeRoundPointsSpinBox", QRect(105, 20, 40, 21), 99, 0, 20);
    TextLabel1_3 = makeLabel(GroupBox2, "TextLabel1_3", QRect(10, 20, 95, 20), "Rounded Points");
    PushButton1_2 = makeButton(GroupBox2, "PushButton1_2", QRect(10, 95, 60, 26));
    edgeMultiplicitySpinBox = makeSpinBox(GroupBox2, "edgeMultiplicitySpinBox", QRect(105, 70, 40, 21), 999, 0, 75);

    GroupBox1 = makeGroupBox(this, "GroupBox1", QRect(5, 5, 155, 130), "Sphere");
    TextLabel1_2 = makeLabel(GroupBox1, "TextLabel1_2", QRect(10, 45, 85, 20), "Bumps Scale");
    TextLabel1 = makeLabel(GroupBox1, "TextLabel1", QRect(10, 20, 95, 20), "Subdivision Levels");
    PushButton1 = makeButton(GroupBox1, "PushButton1", QRect(9, 98, 60, 26));
    TextLabel1_2_2 = makeLabel(GroupBox1, "TextLabel1_2_2", QRect(10, 70, 90, 20), "Bumps Frequency");
    // Levels run from 1 to 20 and start at 6, so zero levels cannot be entered.
    subdivisionLevelsSpinBox = makeSpinBox(GroupBox1, "subdivisionLevelsSpinBox", QRect(110, 20, 40, 21), 20, 1, 6);
    // The scale may be 0, while the frequency below starts at 1.
    bumpsScaleSpinBox = makeSpinBox(GroupBox1, "bumpsScaleSpinBox", QRect(110, 45, 40, 21), 999, 0, 3);
    bumpsFrequencySpinBox = makeSpinBox(GroupBox1, "bumpsFrequencySpinBox", QRect(110, 70, 40, 21), 999, 1, 4);

    GroupBox3 = makeGroupBox(this, "GroupBox3", QRect(5, 140, 155, 130), "Plane");
    TextLabel1_3_3_2 = makeLabel(GroupBox3, "TextLabel1_3_3_2", QRect(10, 45, 95, 20), "#Points in Y");
    planeYPointsSpinBox = makeSpinBox(GroupBox3, "planeYPointsSpinBox", QRect(105, 45, 40, 21), 999, 1, 50);
    planeXPointsSpinBox = makeSpinBox(GroupBox3, "planeXPointsSpinBox", QRect(105, 20, 40, 21), 999, 1, 50);
    TextLabel1_3_3 = makeLabel(GroupBox3, "TextLabel1_3_3", QRect(10, 20, 95, 20), "#Points in X");
    PushButton1_2_2 = makeButton(GroupBox3, "PushButton1_2_2", QRect(10, 95, 60, 26));

    GroupBox4 = makeGroupBox(this, "GroupBox4", QRect(165, 140, 155, 130), "Cube");
    TextLabel1_3_3_3 = makeLabel(GroupBox4, "TextLabel1_3_3_3", QRect(15, 20, 95, 20), "#Points in X");
    TextLabel1_3_3_3_2_2 = makeLabel(GroupBox4, "TextLabel1_3_3_3_2_2", QRect(15, 70, 95, 20), "#Points in Z");
    TextLabel1_3_3_3_2 = makeLabel(GroupBox4, "TextLabel1_3_3_3_2", QRect(15, 45, 95, 20), "#Points in Y");
    // The cube's counts go up to 9999 where the other boxes stop at 999 or less, so code that
    // multiplies them has to expect much larger products.
    cubeZPointsSpinBox = makeSpinBox(GroupBox4, "cubeZPointsSpinBox", QRect(100, 70, 45, 21), 9999, 1, 20);
    cubeYPointsSpinBox = makeSpinBox(GroupBox4, "cubeYPointsSpinBox", QRect(100, 45, 45, 21), 9999, 1, 100);
    cubeXPointsSpinBox = makeSpinBox(GroupBox4, "cubeXPointsSpinBox", QRect(100, 20, 45, 21), 9999, 1, 40);
    PushButton4 = makeButton(GroupBox4, "PushButton4", QRect(10, 95, 60, 26));

    GroupBox5 = makeGroupBox(this, "GroupBox5", QRect(325, 5, 155, 130), "Cylinder");
    cylLengthPointsSpinBox = makeSpinBox(GroupBox5, "cylLengthPointsSpinBox", QRect(105, 20, 40, 21), 999, 1, 50);
    cylDiameterPointsSpinBox = makeSpinBox(GroupBox5, "cylDiameterPointsSpinBox", QRect(105, 45, 40, 21), 999, 1, 50);
    TextLabel1_3_3_4_2 = makeLabel(GroupBox5, "TextLabel1_3_3_4_2", QRect(15, 45, 85, 20), "#Points Diameter");
    TextLabel1_3_3_4 = makeLabel(GroupBox5, "TextLabel1_3_3_4", QRect(15, 20, 80, 20), "#Points Length");
    PushButton5 = makeButton(GroupBox5, "PushButton5", QRect(10, 95, 60, 26));

    GroupBox6 = makeGroupBox(this, "GroupBox6", QRect(325, 140, 151, 130), "From Active");
    // This box has no spin boxes; its slot gets no parameters from the dialog.
    PushButton6 = makeButton(GroupBox6, "PushButton6", QRect(10, 95, 60, 26));

    // The slots are virtual, so a derived dialog's overrides receive these.
    connect(PushButton1, &QPushButton::released, this, &Genesor_DialogBase::handleCreateSphere);
    connect(PushButton1_2, &QPushButton::released, this, &Genesor_DialogBase::handleCreateEdge);
    connect(PushButton1_2_2, &QPushButton::released, this, &Genesor_DialogBase::handleCreatePlane);
    connect(PushButton4, &QPushButton::released, this, &Genesor_DialogBase::handleCreateCube);
    connect(PushButton5, &QPushButton::released, this, &Genesor_DialogBase::handleCreateCylinder);
    // The connection is direct within one thread, so the slot runs to its end inside the button's
    // signal. A programmatic click() emits released too and returns only after the slot has
    // finished, which lets a caller time it or inspect the scene right afterwards.
    connect(PushButton6, &QPushButton::released, this, &Genesor_DialogBase::handleCreateFromActive);
}

// The children are destroyed by QObject's parent-child tree.
Genesor_DialogBase::~Genesor_DialogBase() = default;

// Runs only when no override replaces it or when an override calls it explicitly. The button still
// works in the plain base dialog, but creates nothing.
void Genesor_DialogBase::handleCreateCube()
{
    qWarning("Genesor_DialogBase::handleCreateCube(): Not implemented yet!");
}

void Genesor_DialogBase::handleCreateCylinder()
{
    qWarning("Genesor_DialogBase::handleCreateCylinder(): Not implemented yet!");
}

void Genesor_DialogBase::handleCreateEdge()
{
    qWarning("Genesor_DialogBase::handleCreateEdge(): Not implemented yet!");
}

void Genesor_DialogBase::handleCreatePlane()
{
    qWarning("Genesor_DialogBase::handleCreatePlane(): Not implemented yet!");
}

void Genesor_DialogBase::handleCreateSphere()
{
    qWarning("Genesor_DialogBase::handleCreateSphere(): Not implemented yet!");
}

void Genesor_DialogBase::handleCreateFromActive()
{
    // The warning goes to Qt's message handler, not to a message box, so the dialog itself shows
    // no reaction.
    qWarning("Genesor_DialogBase::handleCreateFromActive(): Not implemented yet!");
}
