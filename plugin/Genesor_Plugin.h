#pragma once

#include "PluginInterface.h"

class Genesor_DialogImpl;

// The Genesor plug-in: opens the one "Creating new models..." dialog.
class GENESOR_PLUGIN_EXPORT Genesor_Plugin : public PluginInterface
{
public:
    Genesor_Plugin();
    // Leaves the dialog alone: it is shared by every plug-in object.
    virtual ~Genesor_Plugin();

    // Shows and raises the dialog, creating it on the first call; returns at once.
    void execute() override;
    bool isAvailable() const override;
};

// The dialog of the process, created on the first call; null if it cannot be allocated.
Genesor_DialogImpl* getDialogInstance();
