/*
 * Connects a dialog to the noise generator and the host's scene. The entry points at the end give
 * the host a plug-in object, whose execute() shows a single dialog shared through a file-level
 * pointer. Each click on the dialog's button then reads the widgets afresh, builds a noisy copy of
 * whatever object is active at that moment, and hands it to the scene. Closing only hides the
 * dialog, so its settings and last message are still there on the next run.
 */
#include "NoisePlugin.h"

#include "AddNoise.h"
#include "Scene.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <climits>
#include <memory>
#include <new>

namespace {

// The plug-in's one dialog: the noise's size, direction and seed, and a
// button that adds the noisy copy of the active object to the scene. Its
// widgets carry object names so that tests (and scripts) can find them.
class NoiseDialog : public QDialog
{
public:
    // Widgets are created without a parent; adding them to the form layout installed on this
    // dialog makes the dialog their owner.
    NoiseDialog()
    {
        setObjectName(QStringLiteral("noiseDialog"));
        setWindowTitle(QStringLiteral("Add noise"));

        size = new QDoubleSpinBox;
        size->setObjectName(QStringLiteral("noiseSize"));
        // Set before the step and value, because the spin box rounds to its decimals: with Qt's
        // default of two, a step from 0.01 to 0.011 would fall back to 0.01.
        size->setDecimals(6);
        size->setRange(0, 1000);
        size->setSingleStep(0.001);
        size->setValue(NoiseSettings{}.size);
        size->setToolTip(QStringLiteral("The standard deviation of the noise, in the object's units"));

        direction = new QComboBox;
        direction->setObjectName(QStringLiteral("noiseDirection"));
        // addNoise() maps index 0 to AlongNormal and any other to EveryDirection, so the order of
        // these items matters.
        direction->addItem(QStringLiteral("Along each normal"));
        direction->addItem(QStringLiteral("In every direction"));

        seed = new QSpinBox;
        seed->setObjectName(QStringLiteral("noiseSeed"));
        seed->setRange(0, INT_MAX);
        seed->setValue(int(NoiseSettings{}.seed));

        status = new QLabel;
        status->setObjectName(QStringLiteral("noiseStatus"));
        status->setWordWrap(true);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        // The apply role emits neither accepted nor rejected, so the dialog stays open for further
        // copies.
        QPushButton* add = buttons->addButton(QStringLiteral("Add noise"), QDialogButtonBox::ApplyRole);
        add->setObjectName(QStringLiteral("addNoiseButton"));
        connect(add, &QPushButton::clicked, this, [this] { addNoise(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);

        auto* form = new QFormLayout(this);
        form->addRow(QStringLiteral("Size (standard deviation)"), size);
        form->addRow(QStringLiteral("Direction"), direction);
        form->addRow(QStringLiteral("Seed"), seed);
        form->addRow(status);
        form->addRow(buttons);
    }

private:
    void addNoise()
    {
        Scene* scene = Scene::getInstance();
        const Object* source = scene->getActiveObject();
        if (!source) {
            status->setText(QStringLiteral("No active object: select the object to copy in the scene first."));
            return;
        }
        NoiseSettings settings;
        settings.size = size->value();
        settings.direction = direction->currentIndex() == 0 ? NoiseDirection::AlongNormal : NoiseDirection::EveryDirection;
        settings.seed = std::uint32_t(seed->value());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Declared outside the try block so that it stays null when allocation fails, which the
        // test after the cursor is restored relies on.
        std::unique_ptr<Object> copy;
        try {
            copy.reset(makeNoisyCopy(*source, settings));
        } catch (const std::bad_alloc&) {
            status->setText(QStringLiteral("Not enough memory to copy %1.").arg(source->getName()));
        }
        QApplication::restoreOverrideCursor();
        if (!copy)
            return;
        // Read before release(), which leaves copy null and passes ownership to the scene.
        const int count = copy->getSurfelCollection()->getNofSurfels();
        const QString name = scene->addObject(copy.release(), true, true);
        status->setText(QStringLiteral("Added %1: %2 surfels.").arg(name).arg(count));
    }

    QDoubleSpinBox* size;
    QComboBox* direction;
    QSpinBox* seed;
    QLabel* status;
};

// Created on the first run and kept to the end of the process, as the host
// keeps the plug-in.
NoiseDialog* dialog = nullptr;

} // namespace

void NoisePlugin::execute()
{
    // A failed allocation leaves the pointer null, so the next run tries again.
    if (!dialog)
        dialog = new (std::nothrow) NoiseDialog;
    if (!dialog)
        return;
    dialog->show();
    dialog->raise();
}

// The three entry points the host looks up by name.
extern "C" {

GENESOR_PLUGIN_EXPORT PluginInterface* createPlugin()
{
    return new (std::nothrow) NoisePlugin;
}

GENESOR_PLUGIN_EXPORT const char* getPluginName()
{
    // A literal lives as long as the loaded plug-in, so the caller has nothing to free.
    return "Add noise";
}

GENESOR_PLUGIN_EXPORT const char* getPluginDescription()
{
    return "Copies the active object with <b>Gaussian noise</b> on its positions, along each normal or in "
           "every direction, with a fixed seed: test input for normal estimators.";
}
}
