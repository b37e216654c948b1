#pragma once

#include <QStringList>

#include <cstdio>

namespace cli {

// `genesor create MODEL [OPTIONS] -o FILE.ply`: builds one model headless by
// driving the plug-in's own dialog, then writes the new object as PLY.
// arguments are those after "create". Returns the process exit status.
int runCreateCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

// `genesor --help` and `genesor create --help`: the models and their options,
// with ranges and defaults read from the dialog. Returns the exit status.
int printUsage(std::FILE* out, std::FILE* err, const QString& pluginPath);

} // namespace cli
