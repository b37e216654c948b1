#pragma once

#include "PluginInterface.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <vector>

// A plug-in library loaded through its three entry points. The library stays
// loaded and the plug-in object alive for the rest of the process.
struct LoadedPlugin
{
    QString path;
    QString name;
    QString description; // HTML
    PluginInterface* plugin = nullptr;
};

// Loads the library at path, with every symbol resolved now, and creates its
// plug-in object. On failure (a library that does not load, lacks a symbol
// or an entry point) returns false and says why in error; nothing stays loaded.
bool loadPlugin(const QString& path, LoadedPlugin& loaded, QString& error);

// One library found in the search folders: loaded, or skipped and why.
struct PluginLibrary
{
    QString path;
    LoadedPlugin plugin; // plugin.plugin is null when skipped
    QString reason;      // why it was skipped
    bool loaded() const { return plugin.plugin != nullptr; }
};

// Tries every library at the given paths, in order.
std::vector<PluginLibrary> loadPluginLibraries(const QStringList& paths);

// The per-user plug-in folder: $XDG_DATA_HOME/genesor/plugins, or
// ~/.local/share/genesor/plugins when XDG_DATA_HOME is unset or not absolute.
QString userPluginFolder();

// Folders searched for plug-ins, in order: the plug-in folder beside the
// program (../lib/genesor/plugins), the per-user folder, then those of
// GENESOR_PLUGIN_PATH (colon-separated).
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
