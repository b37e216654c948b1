#include "PlyVertexLayout.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace ply {

namespace {

constexpr std::string_view slotNames[12] = {"x", "y", "z", "nx", "ny", "nz", "ux", "uy", "uz", "vx", "vy", "vz"};

// The property index of each slot, or -1; per slot from first to last.
using Slots = int[12];

std::string where(const Element& vertex)
{
    return "header line " + number(std::uint64_t(vertex.line)) + ": element 'vertex' ";
}

// The properties named like a slot; a name given twice is an error.
bool findSlots(const Element& vertex, Slots propertyOfSlot, std::string& error)
{
    std::fill(propertyOfSlot, propertyOfSlot + 12, -1);
    for (std::size_t p = 0; p < vertex.properties.size(); ++p)
        for (int s = 0; s < 12; ++s)
            if (vertex.properties[p].name == slotNames[s]) {
                if (propertyOfSlot[s] >= 0) {
                    error = where(vertex) + "has the property " + shown(slotNames[s]) + " twice";
                    return false;
                }
                propertyOfSlot[s] = int(p);
            }
    return true;
}

// The Point Cloud Library names the normal normal_x, normal_y, normal_z:
// when the file has none of nx, ny, nz and each of those once, they are the
// normal; otherwise they are other properties.
void findNormalAliases(const Element& vertex, Slots propertyOfSlot)
{
    if (propertyOfSlot[3] >= 0 || propertyOfSlot[4] >= 0 || propertyOfSlot[5] >= 0)
        return;
    constexpr std::string_view normalAliases[3] = {"normal_x", "normal_y", "normal_z"};
    int aliasOf[3] = {-1, -1, -1};
    int found = 0;
    for (std::size_t p = 0; p < vertex.properties.size(); ++p)
        for (int s = 0; s < 3; ++s)
            if (vertex.properties[p].name == normalAliases[s]) {
                found += 1;
                aliasOf[s] = int(p);
            }
    if (found == 3 && aliasOf[0] >= 0 && aliasOf[1] >= 0 && aliasOf[2] >= 0)
        std::copy(std::begin(aliasOf), std::end(aliasOf), propertyOfSlot + 3);
}

int present(const Slots propertyOfSlot, int first, int last)
{
    int n = 0;
    for (int s = first; s <= last; ++s)
        n += propertyOfSlot[s] >= 0;
    return n;
}

// A point needs x, y and z; a normal needs all three of its properties or none.
bool checkSlots(const Element& vertex, const Slots propertyOfSlot, std::string& error)
{
    for (int s = 0; s < 3; ++s)
        if (propertyOfSlot[s] < 0) {
            error = where(vertex) + "has no property " + shown(slotNames[s]) + ": a point needs x, y and z";
            return false;
        }
    const int normals = present(propertyOfSlot, 3, 5);
    if (normals != 0 && normals != 3) {
        for (int s = 3; s < 6; ++s)
            if (propertyOfSlot[s] < 0)
                error = where(vertex) + "has no property " + shown(slotNames[s]) + ": a normal needs nx, ny and nz";
        return false;
    }
    return true;
}

} // namespace

bool layoutVertices(const Element& vertex, VertexLayout& layout, std::string& error)
{
    Slots propertyOfSlot;
    if (!findSlots(vertex, propertyOfSlot, error))
        return false;
    findNormalAliases(vertex, propertyOfSlot);
    if (!checkSlots(vertex, propertyOfSlot, error))
        return false;
    layout.hasNormals = present(propertyOfSlot, 3, 5) == 3;
    layout.hasAxes = present(propertyOfSlot, 6, 11) == 6; // otherwise any of them are other properties
    layout.slotOfProperty.assign(vertex.properties.size(), -1);
    for (int s = 0; s < 12; ++s) {
        if (propertyOfSlot[s] < 0 || (s >= 3 && s < 6 && !layout.hasNormals) || (s >= 6 && !layout.hasAxes))
            continue;
        const Property& property = vertex.properties[std::size_t(propertyOfSlot[s])];
        if (property.isList || !isFloating(property.type)) {
            error = where(vertex) + "property " + shown(property.name) + " is "
                    + (property.isList ? std::string("a list") : typeName(property.type))
                    + ": positions, normals and axes must be float or double";
            return false;
        }
        layout.slotOfProperty[std::size_t(propertyOfSlot[s])] = s;
    }
    return true;
}

} // namespace ply
