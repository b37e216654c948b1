#pragma once

#include <QStringList>

class QDialog;

#include <cstdio>

// `genesor create MODEL [OPTIONS] -o FILE.ply`: builds one model headless by
// driving the plug-in's own dialog, then writes the new object as PLY.
// arguments are those after "create". Returns the process exit status.
int runCreateCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

// `genesor --help` and `genesor create --help`: the models and their options,
// with ranges and defaults read from the dialog. Returns the exit status.
int printUsage(std::FILE* out, std::FILE* err, const QString& pluginPath);

// The Genesor plug-in's dialog once a plug-in has shown it; null before.
QDialog* visibleGenesorDialog();

// Writes "genesor: message" as one line to err.
void reportError(std::FILE* err, const QString& message);

// Exit statuses of the command line.
enum ExitStatus { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2 };
