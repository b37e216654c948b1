#pragma once

#include "PluginExport.h"

// What a host knows of a plug-in: it runs it and asks whether it can run.
// There is no virtual destructor: the host keeps its plug-in objects for the
// life of the process.
class GENESOR_PLUGIN_EXPORT PluginInterface
{
public:
    PluginInterface();
    PluginInterface(const PluginInterface& other);
    PluginInterface& operator=(const PluginInterface& other);

    virtual void execute() = 0;
    virtual bool isAvailable() const = 0;
};

// The plug-in library's entry points, looked up by these plain names.
extern "C" {
// A new plug-in object on every call, owned by the caller; null if it cannot be allocated.
GENESOR_PLUGIN_EXPORT PluginInterface* createPlugin();
// The name under which the host lists the plug-in.
GENESOR_PLUGIN_EXPORT const char* getPluginName();
// A short HTML description of the plug-in.
GENESOR_PLUGIN_EXPORT const char* getPluginDescription();
}

// The signatures of the entry points, for hosts that resolve them at run time.
using CreatePluginFunction = PluginInterface* (*)();
using GetPluginNameFunction = const char* (*)();
using GetPluginDescriptionFunction = const char* (*)();
