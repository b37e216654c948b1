#pragma once

#include <QString>

#include <vector>

class QDialog;
class QPushButton;
class QSpinBox;

// What the program knows of the Genesor plug-in's dialog, as any host would:
// the public object names of its groups, "Create" buttons and spin boxes.
// The command line, the window and the tests all drive the dialog through
// this one table.

// The models, one name each inside the program.
enum class Model { Sphere, Edge, Plane, Block, Cylinder, Copy };

// One spin box of a group and the command-line option that sets it.
struct DialogOption
{
    const char* option;  // on the command line, without the leading dashes
    const char* spinBox; // object name of the dialog's spin box
};

struct DialogModel
{
    Model model;
    const char* command;    // the model on the command line and in a file's provenance
    const char* objectName; // the name of the object the group's slot creates
    const char* group;      // object name of the dialog's group box
    const char* button;     // object name of the group's "Create" button
    std::vector<DialogOption> options;
};

// Every model, in the dialog's order.
const std::vector<DialogModel>& dialogModels();

// The table's row of a model.
const DialogModel& dialogModel(Model model);

// The row whose command-line name is name ("block" also names the Block), or null.
const DialogModel* findDialogModel(const QString& name);

// The row's option of that command-line name, or null.
const DialogOption* findDialogOption(const DialogModel& model, const QString& option);

// The dialog's spin box for an option, its "Create" button for a model; null
// when the dialog has no such widget.
QSpinBox* dialogSpinBox(const QDialog& dialog, const DialogOption& option);
QPushButton* dialogCreateButton(const QDialog& dialog, Model model);

// The text of the label on the spin box's row of its group, or empty.
QString dialogSpinBoxLabel(const QSpinBox& spinBox);

// The Genesor plug-in's dialog once a plug-in has shown it; null before.
QDialog* visibleGenesorDialog();
