#pragma once

#include "PluginInterface.h"

// The "Add noise" plug-in: shows its dialog, which copies the scene's active
// object with Gaussian noise on the positions.
class NoisePlugin : public PluginInterface
{
public:
    // Shows and raises the dialog, creating it on the first call; returns at once.
    void execute() override;
    bool isAvailable() const override { return true; }
};
