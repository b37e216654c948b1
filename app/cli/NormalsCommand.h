#pragma once

#include <QStringList>

#include <cstdio>

namespace cli {

// `genesor normals IN.ply -o OUT.ply [--neighbours K] [--orient RULE]`:
// reads a point cloud, estimates one normal per point from its K nearest
// neighbours with the host's estimator, turns them by the rule (consistent,
// centroid, +z or a viewpoint X,Y,Z) and writes the cloud as PLY with
// tangent axes. arguments are those after "normals". Returns the exit status.
int runNormalsCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

// The lines of `genesor --help` that describe normals.
void printNormalsUsage(std::FILE* out);

} // namespace cli
