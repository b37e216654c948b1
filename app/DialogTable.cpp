/*
 * Holds the fixed table that ties command-line names to the object names of the plug-in's widgets,
 * and finds those widgets through it. A model or option name is first turned into a table row; the
 * row's strings then find the live spin box or button with findChild, so no widget pointer is kept
 * between calls.
 */
#include "DialogTable.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

const std::vector<DialogModel>& dialogModels()
{
    static const std::vector<DialogModel> table{
        {Model::Sphere, "sphere", "Sphere", "GroupBox1", "PushButton1",
         {{"levels", "subdivisionLevelsSpinBox"},
          {"bumps-scale", "bumpsScaleSpinBox"},
          {"bumps-frequency", "bumpsFrequencySpinBox"}}},
        {Model::Edge, "edge", "Edge", "GroupBox2", "PushButton1_2",
         {{"rounded-points", "edgeRoundPointsSpinBox"},
          {"straight-points", "edgeStraightPointsSpinBox"},
          {"multiplicity", "edgeMultiplicitySpinBox"}}},
        {Model::Plane, "plane", "Plane", "GroupBox3", "PushButton1_2_2",
         {{"x-points", "planeXPointsSpinBox"}, {"y-points", "planeYPointsSpinBox"}}},
        {Model::Block, "cube", "Block", "GroupBox4", "PushButton4",
         {{"x-points", "cubeXPointsSpinBox"}, {"y-points", "cubeYPointsSpinBox"}, {"z-points", "cubeZPointsSpinBox"}}},
        {Model::Cylinder, "cylinder", "Cylinder", "GroupBox5", "PushButton5",
         {{"length-points", "cylLengthPointsSpinBox"}, {"diameter-points", "cylDiameterPointsSpinBox"}}},
        {Model::Copy, "copy", "New Copy", "GroupBox6", "PushButton6", {}},
    };
    return table;
}

const DialogModel& dialogModel(Model model)
{
    // The enum value is the index, so the rows must stand in the order of the Model enumerators:
    // Model::Block is 3 and picks the fourth row.
    return dialogModels()[std::size_t(model)];
}

const DialogModel* findDialogModel(const QString& name)
{
    if (name == QLatin1String("block"))
        return &dialogModel(Model::Block);
    for (const DialogModel& row : dialogModels())
        if (name == QLatin1String(row.command))
            return &row;
    return nullptr;
}

const DialogOption* findDialogOption(const DialogModel& model, const QString& option)
{
    for (const DialogOption& entry : model.options)
        if (option == QLatin1String(entry.option))
            return &entry;
    return nullptr;
}

QSpinBox* dialogSpinBox(const QDialog& dialog, const DialogOption& option)
{
    return dialog.findChild<QSpinBox*>(QLatin1String(option.spinBox));
}

QPushButton* dialogCreateButton(const QDialog& dialog, Model model)
{
    return dialog.findChild<QPushButton*>(QLatin1String(dialogModel(model).button));
}

QString dialogSpinBoxLabel(const QSpinBox& spinBox)
{
    // The label is matched by position: a direct child of the same parent whose y is exactly the
    // spin box's.
    for (const QLabel* label : spinBox.parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->y() == spinBox.y())
            return label->text();
    return {};
}

QDialog* visibleGenesorDialog()
{
    // The dialog's class is known here by name alone, hence inherits() with a string and the cast
    // from QWidget. A hidden dialog does not count.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("Genesor_DialogBase") && widget->isVisible())
            return static_cast<QDialog*>(widget);
    return nullptr;
}
