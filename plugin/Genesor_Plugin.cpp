/*
 * Ties the plug-in objects a host creates to the single dialog of the process. createPlugin hands
 * out a fresh object on each call, but execute on any of them goes through getDialogInstance and
 * so reaches the same dialog.
 */
#include "Genesor_Plugin.h"

#include "Genesor_DialogImpl.h"

#include <new>

namespace {
// Set once and never deleted: the dialog lives until the process ends.
Genesor_DialogImpl* dialogInstance = nullptr;
}

Genesor_DialogImpl* getDialogInstance()
{
    // After a failed allocation the pointer is still null, so the next call tries again.
    if (!dialogInstance)
        dialogInstance = new (std::nothrow) Genesor_DialogImpl(nullptr, nullptr, false, {});
    return dialogInstance;
}

Genesor_Plugin::Genesor_Plugin() = default;

Genesor_Plugin::~Genesor_Plugin() = default;

void Genesor_Plugin::execute()
{
    Genesor_DialogImpl* dialog = getDialogInstance();
    if (!dialog)
        return;
    dialog->show();
    dialog->raise();
}

bool Genesor_Plugin::isAvailable() const
{
    return true;
}

extern "C" {

PluginInterface* createPlugin()
{
    return new (std::nothrow) Genesor_Plugin;
}

const char* getPluginName()
{
    return "Genesor ...";
}

const char* getPluginDescription()
{
    return "This is a Genesor plugin<ul><li>Enter here a short description of this plugin</li>"
           "<li>You may even use simple <i>HTML formated</i> text</li></ul>";
}
}
