#include "PluginInterface.h"

// Out of line so that the library exports them with the class. Every plug-in
// library defines them once: this file is compiled into the Genesor plug-in,
// and installed with the CMake package, where genesor_add_plugin compiles it
// into each plug-in built with it.
PluginInterface::PluginInterface() = default;
PluginInterface::PluginInterface(const PluginInterface&) = default;
PluginInterface& PluginInterface::operator=(const PluginInterface&) = default;
