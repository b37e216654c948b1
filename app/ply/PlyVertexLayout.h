#pragma once

#include "PlyFormat.h"
#include "SurfelInterface.h"

#include <string>
#include <vector>

namespace ply {

// Where each property of the vertex element goes in the surfel record: its
// slot 0..11 is x y z nx ny nz ux uy uz vx vy vz.
struct VertexLayout
{
    std::vector<int> slotOfProperty; // per property of the vertex element: 0..11, or -1 when skipped
    bool hasNormals = false;
    bool hasAxes = false;
};

// Lays out the vertex element of the header, and adds to warnings what no
// surfel holds (other properties and elements, an incomplete normal) and
// that the points have no normals. On failure returns false and says in
// error which property is missing, repeated or a list.
bool layoutVertices(const Header& header, const Element& vertex, VertexLayout& layout,
                    std::vector<std::string>& warnings, std::string& error);

// One float of the surfel record, by its slot 0..11.
inline float& slot(SurfelRecord& record, int s)
{
    Vector3D* const vectors[4] = {&record.position, &record.normal, &record.axisOne, &record.axisTwo};
    return (*vectors[s / 3])[s % 3];
}

} // namespace ply
