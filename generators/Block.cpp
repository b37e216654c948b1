#include "Block.h"

#include <algorithm>

int blockSurfelCount(const BlockParameters& parameters)
{
    // A count of zero or less skips every loop it bounds, as zero would.
    const double x = std::max(double(float(parameters.xPoints)), 0.0);
    const double y = std::max(double(float(parameters.yPoints)), 0.0);
    const double z = std::max(double(float(parameters.zPoints)), 0.0);
    return int(((y + x) * z + y * x) * 2);
}
