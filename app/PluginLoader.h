#pragma once

#include "PluginInterface.h"

#include <QString>
#include <QStringList>

#include <cstdio>

// A plug-in library loaded through its three entry points. The library stays
// loaded and the plug-in object alive for the rest of the process.
struct LoadedPlugin
{
    QString path;
    QString name;
    QString description; // HTML
    PluginInterface* plugin = nullptr;
};

// Loads the library at path and creates its plug-in object. On failure
// returns false and says why in error; nothing stays loaded.
bool loadPlugin(const QString& path, LoadedPlugin& loaded, QString& error);

// Folders searched for plug-ins: the plug-in folder beside the program
// (../lib/genesor/plugins), then those of GENESOR_PLUGIN_PATH.
QStringList pluginSearchFolders();

// The plug-in libraries (*.so) in the search folders, each path once.
QStringList findPluginLibraries();

// Where the Genesor plug-in is installed beside this program: in its plug-in folder.
QString defaultGenesorPluginPath();

// `genesor --list-plugins`: loads every library found and writes one
// tab-separated line each, "plugin NAME DESCRIPTION FILE" (the description as
// plain text) or "skipped FILE REASON". Makes a headless QApplication if
// there is none (plug-ins may create widgets); returns 0.
int listPlugins(std::FILE* out);
