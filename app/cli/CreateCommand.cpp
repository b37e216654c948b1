/*
 * Builds a model without a display by operating the plug-in's own dialog, and prints the usage
 * text with ranges read from that same dialog. runCreateCommand parses the arguments into a
 * CreateRequest, prepares the output, reads the object to copy, opens the dialog, sets its spin
 * boxes, presses the button and writes the result. This order puts the checks that need no plug-in
 * ahead of loading it, and the recipe after the spin boxes are set. The click returns no object:
 * the result is found by comparing the object count of the shared Scene before and after it.
 */
#include "CreateCommand.h"

#include "CommandOutput.h"

#include "DialogTable.h"
#include "HeadlessApplication.h"
#include "MessageBoxReader.h"
#include "NormalsCommand.h"
#include "PlyEarlyWriter.h"
#include "PlyReader.h"
#include "PluginLoader.h"
#include "ProgramStatus.h"
#include "Provenance.h"
#include "Scene.h"
#include "TerminalProgress.h"

#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace cli {

namespace {

// Loads the plug-in, runs it and finds the dialog it shows.
QDialog* openPluginDialog(const QString& pluginPath, QString& error)
{
    // Comes before loading because a plug-in may create widgets, which Qt does not allow without a
    // QApplication.
    ensureHeadlessApplication();
    LoadedPlugin loaded;
    if (!loadPlugin(pluginPath, loaded, error)) {
        error = QStringLiteral("cannot load the plug-in: %1").arg(error);
        return nullptr;
    }
    loaded.plugin->execute();
    // execute() hands back no dialog here, so it is looked up afterwards. A library that loads and
    // runs but shows no such dialog ends in the error below.
    if (QDialog* dialog = visibleGenesorDialog())
        return dialog;
    error = QStringLiteral("%1 (\"%2\") provides no Genesor dialog; other plug-ins run in the window")
                .arg(loaded.path, loaded.name);
    return nullptr;
}

// The parsed command line, with option values still as text, since their ranges are known only
// once the dialog is open. In a request that parseCreate returns, model is not null and output is
// not empty, and for copy input is not empty either.
struct CreateRequest
{
    const DialogModel* model = nullptr;
    // In command-line order, repeats included. setOptions applies them in turn, so the last one
    // stands: with both in range, --x-points=5 --x-points=9 leaves 9.
    std::vector<std::pair<const DialogOption*, QString>> values;
    QString output;
    QString input;
    QString plugin;
    std::optional<bool> progress; // --progress / --no-progress; else on a terminal only
};

// Parses the arguments after "create"; on error says why and returns nullopt.
std::optional<CreateRequest> parseCreate(const QStringList& arguments, QString& error)
{
    CreateRequest request;
    if (arguments.isEmpty() || arguments.first().startsWith(QLatin1Char('-'))) {
        error = QStringLiteral("create needs a model: sphere, edge, plane, cube, cylinder or copy");
        return std::nullopt;
    }
    request.model = findDialogModel(arguments.first());
    if (!request.model) {
        error = QStringLiteral("unknown model '%1': choose sphere, edge, plane, cube, cylinder or copy")
                    .arg(arguments.first());
        return std::nullopt;
    }
    for (int i = 1; i < arguments.size(); ++i) {
        QString option = arguments[i];
        // Handled first because these flags take no value, while the code below wants one for each
        // option it knows.
        if (takeProgressFlag(option, request.progress))
            continue;
        QString value;
        const bool hasValue = splitInlineValue(option, value);
        // --x-points=50 arrives here as option --x-points with value 50, and gives the key
        // x-points. For an argument other than -o that lacks the two dashes the key is just a
        // cut-off text, but the known test refuses it before the key is used.
        const QString key = option == QLatin1String("-o") ? QStringLiteral("output") : option.mid(2);
        const DialogOption* entry = option.startsWith(QLatin1String("--")) ? findDialogOption(*request.model, key) : nullptr;
        const bool known = entry || option == QLatin1String("-o") || option == QLatin1String("--output")
                           || option == QLatin1String("--plugin")
                           || (option == QLatin1String("--input") && request.model->model == Model::Copy);
        if (!known) {
            error = QStringLiteral("unknown option '%1' for %2 (see genesor create --help)")
                        .arg(option, QLatin1String(request.model->command));
            return std::nullopt;
        }
        // An option in the value's place counts as a missing value, so "-o --progress" is refused
        // rather than writing a file named --progress. A value joined with = skips this test, and
        // -5 passes it, to meet the range check later.
        if (!hasValue) {
            if (i + 1 >= arguments.size() || looksLikeOption(arguments[i + 1])) {
                error = QStringLiteral("option %1 needs a value").arg(option);
                return std::nullopt;
            }
            value = arguments[++i];
        }
        if (entry)
            request.values.emplace_back(entry, value);
        else if (key == QLatin1String("output"))
            request.output = value;
        else if (key == QLatin1String("plugin"))
            request.plugin = value;
        else
            request.input = value;
    }
    // Also reached by --output= with nothing after the sign, as an empty value reads as none.
    if (request.output.isEmpty()) {
        error = QStringLiteral("no output file: give -o FILE.ply");
        return std::nullopt;
    }
    if (request.model->model == Model::Copy && request.input.isEmpty()) {
        error = QStringLiteral("copy needs --input FILE.ply, the object to copy");
        return std::nullopt;
    }
    return request;
}

// Reads the object to copy before the plug-in runs, so that a bad input
// stops here. Returns the exit status, ExitSuccess to go on.
int readInput(const CreateRequest& request, std::unique_ptr<Object>& input, std::FILE* err)
{
    if (request.model->model != Model::Copy)
        return ExitSuccess;
    QString error;
    QStringList warnings;
    input = ply::readPly(request.input, error, &warnings);
    if (!input) {
        reportError(err, error);
        return ExitFailure;
    }
    for (const QString& warning : warnings)
        reportError(err, QStringLiteral("warning: ") + warning);
    return ExitSuccess;
}

// Sets the spin boxes as a user would, refusing what the dialog would not
// take. Returns the exit status, ExitSuccess to go on.
int setOptions(QDialog& dialog, const CreateRequest& request, std::FILE* err)
{
    for (const auto& [entry, text] : request.values) {
        QSpinBox* spinBox = dialogSpinBox(dialog, *entry);
        // A field missing from the dialog is not the user's mistake and gives ExitFailure; a bad
        // value is, and gives ExitUsage.
        if (!spinBox) {
            reportError(err, QStringLiteral("the dialog has no %1 field").arg(QLatin1String(entry->spinBox)));
            return ExitFailure;
        }
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        // QSpinBox clamps silently, so the range is tested before setValue: in a box from 2 to
        // 1000, 5000 would become 1000 and build a model nobody asked for. Text such as 2.5 or 10x
        // already fails in toInt.
        if (!ok || value < spinBox->minimum() || value > spinBox->maximum()) {
            reportError(err, QStringLiteral("--%1 must be a whole number from %2 to %3, not '%4'")
                          .arg(QLatin1String(entry->option))
                          .arg(spinBox->minimum())
                          .arg(spinBox->maximum())
                          .arg(text));
            return ExitUsage;
        }
        spinBox->setValue(value);
    }
    return ExitSuccess;
}

// Makes input (when there is one) the active object and presses the model's
// Create button. Returns the new object, or null after clearing the progress
// line and saying why there is none.
const Object* pressCreate(QDialog& dialog, const CreateRequest& request, std::unique_ptr<Object> input,
                          TerminalProgress& progress, std::FILE* err)
{
    // Looked up before input is released, so that the early return still frees the object.
    QPushButton* button = dialogCreateButton(dialog, request.model->model);
    if (!button) {
        reportError(err, QStringLiteral("the dialog has no Create button for %1").arg(QLatin1String(request.model->command)));
        return nullptr;
    }
    Scene* scene = Scene::getInstance();
    if (input)
        scene->addObject(input.release(), true, true);
    // Counted after input is added, so that the object to copy is not taken for the new one.
    // Copying in an empty scene gives 1 here and 2 after success, and the new object is the one at
    // index 1.
    const int objectsBefore = scene->getNofObjects();
    // Must be alive during the click: it collects the text of the message boxes shown and
    // dismisses them, where a modal one would otherwise wait for a user who is not there.
    MessageBoxReader reader;
    button->click();
    // Tested ahead of the count, so a recorded failure decides even if the scene has gained an
    // object.
    if (!work::failure().isEmpty()) {
        progress.clear();
        reportError(err, QStringLiteral("Not enough memory to create the %1: %2.")
                             .arg(QLatin1String(request.model->objectName), work::failure()));
        return nullptr;
    }
    if (scene->getNofObjects() == objectsBefore) {
        progress.clear();
        reportError(err, reader.messages.isEmpty() ? QStringLiteral("the plug-in created no object")
                                            : reader.messages.join(QLatin1Char(' ')));
        return nullptr;
    }
    return scene->getObject(scene->getNofObjects() - 1);
}

// The plug-in folders, one line each in the order of search, for --help.
QString searchFolderLines()
{
    const QStringList folders = pluginSearchFolders();
    QString lines = QStringLiteral("  %1  (the program's plug-in folder)\n").arg(folders.value(0));
    lines += QStringLiteral("  %1  (per user: $XDG_DATA_HOME/genesor/plugins, by default ~/.local/share/genesor/plugins)\n")
                 .arg(folders.value(1));
    lines += QStringLiteral("  then the folders of GENESOR_PLUGIN_PATH, separated by colons%1\n")
                 .arg(folders.size() > 2 ? QStringLiteral(": ") + folders.mid(2).join(QLatin1Char(':')) : QString());
    return lines;
}

} // namespace

int runCreateCommand(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    // Help wins wherever it stands, before any parsing, so it is answered even when the model or
    // the output is missing. A path after --plugin is passed on, so that the ranges shown are that
    // library's.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        QString plugin = defaultGenesorPluginPath();
        const int at = int(arguments.indexOf(QLatin1String("--plugin")));
        if (at >= 0 && at + 1 < arguments.size())
            plugin = arguments[at + 1];
        return printUsage(out, err, plugin);
    }
    QString error;
    const std::optional<CreateRequest> request = parseCreate(arguments, error);
    if (!request) {
        reportError(err, error);
        return ExitUsage;
    }
    bool streamOutput = false;
    if (!prepareOutput(request->output, err, streamOutput))
        return ExitFailure;
    std::unique_ptr<Object> input;
    if (const int status = readInput(*request, input, err); status != ExitSuccess)
        return status;

    QDialog* dialog = openPluginDialog(request->plugin.isEmpty() ? defaultGenesorPluginPath() : request->plugin, error);
    if (!dialog) {
        reportError(err, error);
        return ExitFailure;
    }
    if (const int status = setOptions(*dialog, *request, err); status != ExitSuccess)
        return status;
    // The values that made the model, recorded in the file.
    const QString recipe = modelRecipe(*request->model, *dialog, input ? request->input : QString());

    TerminalProgress progress(err, QLatin1String(request->model->objectName),
                              request->progress.value_or(isatty(fileno(err)) == 1));
    // Is given a pointer to progress, so it is declared after it and destroyed before it; it spans
    // both the build and the write.
    const WorkScope scope(&progress);
    // The file is begun while the plug-in still adds the last surfels.
    PlyEarlyWriter writer(request->output, QLatin1String(request->model->objectName), {recipe});
    // input is null once moved here, so the recipe, which tests it, has to be made earlier.
    const Object* created = pressCreate(*dialog, *request, std::move(input), progress, err);
    if (!created)
        return ExitFailure;
    const bool written = writer.write(*created, error, reportWriting);
    progress.clear();
    if (!written) {
        reportError(err, error);
        return ExitFailure;
    }
    reportWritten(*created, request->output, streamOutput, out, err);
    return ExitSuccess;
}

// The fixed text goes out first because it needs no plug-in: when the library cannot be loaded,
// the reader still has it, and only the model list is missing, with ExitFailure as the result.
int printUsage(std::FILE* out, std::FILE* err, const QString& pluginPath)
{
    std::fprintf(out,
                 "Usage:\n"
                 "  genesor [FILE.ply ...]                     open the main window, with those files read in\n"
                 "  genesor create MODEL [OPTIONS] -o FILE.ply  build a model and save it as PLY\n"
                 "  genesor normals IN.ply -o OUT.ply [OPTIONS] estimate and orient the normals of a point cloud\n"
                 "  genesor --list-plugins                     the plug-ins found (name, description, file) and the libraries skipped\n"
                 "  genesor --version                          the version of the program and of its host libraries\n"
                 "  genesor --screenshot FILE.png [--colour-mode object|normal|front-back] [FILE.ply ...]\n"
                 "                                             picture of the window with those files, or the default sphere, edge and block\n"
                 "  genesor --benchmark-frames N [--surfels M] time N frames of M surfels (default 1000000)\n"
                 "\n"
                 "Options of create:\n"
                 "  -o, --output FILE.ply  the file to write (required)\n"
                 "  --plugin PATH          the Genesor plug-in library whose dialog builds the model, for one built elsewhere\n"
                 "                         (default: %s); other authors' plug-ins run in the window, not here\n"
                 "  --progress, --no-progress  show a progress line on standard error, or not (default: on a terminal only)\n"
                 "\n"
                 "Plug-ins of the window and of --list-plugins: every *.so file in these folders, searched in this order:\n"
                 "%s"
                 "\n",
                 qUtf8Printable(pluginPath), qUtf8Printable(searchFolderLines()));
    printNormalsUsage(out);
    std::fprintf(out, "\nModels and their options (ranges and defaults from the plug-in's dialog):\n");
    QString error;
    QDialog* dialog = openPluginDialog(pluginPath, error);
    if (!dialog) {
        reportError(err, error);
        return ExitFailure;
    }
    for (const DialogModel& model : dialogModels()) {
        const auto* group = dialog->findChild<QGroupBox*>(QLatin1String(model.group));
        std::fprintf(out, "  %s%s  (\"%s\")\n", model.command, model.model == Model::Block ? " (or block)" : "",
                     group ? qUtf8Printable(group->title()) : "");
        for (const DialogOption& option : model.options) {
            const QSpinBox* spinBox = dialogSpinBox(*dialog, option);
            if (!spinBox)
                continue;
            // value() is the default here, as the dialog has just been opened and nothing on this
            // path sets a spin box.
            std::fprintf(out, "    --%-18s %-20s %d to %d, default %d\n", option.option,
                         qUtf8Printable(dialogSpinBoxLabel(*spinBox)), spinBox->minimum(), spinBox->maximum(), spinBox->value());
        }
        if (model.model == Model::Copy)
            std::fprintf(out, "    --%-18s %s\n", "input FILE.ply", "the point cloud to copy (required)");
    }
    return ExitSuccess;
}

} // namespace cli
