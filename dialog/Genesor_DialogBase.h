#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The form of the plug-in's window: six groups of spin boxes, each with a
// "Create" button wired to a virtual slot. It only builds widgets; a derived
// class overrides the slots with the real work.
class Genesor_DialogBase : public QDialog
{
    Q_OBJECT

public:
    explicit Genesor_DialogBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                Qt::WindowFlags fl = {});
    ~Genesor_DialogBase() override;

    // Child widgets, in creation order; the toolkit's parent-child tree owns them.
    QGroupBox* GroupBox2;
    QSpinBox* edgeStraightPointsSpinBox;
    QLabel* TextLabel1_3_2;
    QLabel* TextLabel1_3_2_2;
    QSpinBox* edgeRoundPointsSpinBox;
    QLabel* TextLabel1_3;
    QPushButton* PushButton1_2;
    QSpinBox* edgeMultiplicitySpinBox;
    QGroupBox* GroupBox1;
    QLabel* TextLabel1_2;
    QLabel* TextLabel1;
    QPushButton* PushButton1;
    QLabel* TextLabel1_2_2;
    QSpinBox* subdivisionLevelsSpinBox;
    QSpinBox* bumpsScaleSpinBox;
    QSpinBox* bumpsFrequencySpinBox;
    QGroupBox* GroupBox3;
    QLabel* TextLabel1_3_3_2;
    QSpinBox* planeYPointsSpinBox;
    QSpinBox* planeXPointsSpinBox;
    QLabel* TextLabel1_3_3;
    QPushButton* PushButton1_2_2;
    QGroupBox* GroupBox4;
    QLabel* TextLabel1_3_3_3;
    QLabel* TextLabel1_3_3_3_2_2;
    QLabel* TextLabel1_3_3_3_2;
    QSpinBox* cubeZPointsSpinBox;
    QSpinBox* cubeYPointsSpinBox;
    QSpinBox* cubeXPointsSpinBox;
    QPushButton* PushButton4;
    QGroupBox* GroupBox5;
    QSpinBox* cylLengthPointsSpinBox;
    QSpinBox* cylDiameterPointsSpinBox;
    QLabel* TextLabel1_3_3_4_2;
    QLabel* TextLabel1_3_3_4;
    QPushButton* PushButton5;
    QGroupBox* GroupBox6;
    QPushButton* PushButton6;

public slots:
    virtual void handleCreateCube();
    virtual void handleCreateCylinder();
    virtual void handleCreateEdge();
    virtual void handleCreatePlane();
    virtual void handleCreateSphere();
    virtual void handleCreateFromActive();
};
