#include "PluginInterface.h"

// Out of line so that the library exports them with the class.
PluginInterface::PluginInterface() = default;
PluginInterface::PluginInterface(const PluginInterface&) = default;
PluginInterface& PluginInterface::operator=(const PluginInterface&) = default;
