// A plug-in that is not Genesor's, written from PluginInterface.h alone. Built
// twice: as a working plug-in whose execute shows no dialog, and, without
// DEFINES_PLUGIN_INTERFACE, as the naive one that leaves PluginInterface's
// out-of-line members undefined, so that it cannot load with every symbol bound.
#include "PluginInterface.h"

#ifdef DEFINES_PLUGIN_INTERFACE
PluginInterface::PluginInterface() = default;
PluginInterface::PluginInterface(const PluginInterface&) = default;
PluginInterface& PluginInterface::operator=(const PluginInterface&) = default;
#endif

namespace {
class OtherPlugin : public PluginInterface
{
public:
    void execute() override {}
    bool isAvailable() const override { return true; }
};
} // namespace

extern "C" {
GENESOR_PLUGIN_EXPORT PluginInterface* createPlugin()
{
    return new OtherPlugin;
}
GENESOR_PLUGIN_EXPORT const char* getPluginName()
{
    return "Other plug-in";
}
GENESOR_PLUGIN_EXPORT const char* getPluginDescription()
{
    return "A plug-in that is <i>not</i> Genesor's";
}
}
