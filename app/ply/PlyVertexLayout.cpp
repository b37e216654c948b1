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

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty())
            text += separator;
        text += item;
    }
    return text;
}

// The names of the slots first to last that the file has (or has not).
std::string slotNamesWhere(const Slots propertyOfSlot, int first, int last, bool has)
{
    std::vector<std::string> names;
    for (int s = first; s <= last; ++s)
        if ((propertyOfSlot[s] >= 0) == has)
            names.emplace_back(slotNames[s]);
    return joined(names, " ");
}

// Says when the points have no normals, and why.
void warnAboutNormals(const Slots propertyOfSlot, std::vector<std::string>& warnings)
{
    const int normals = present(propertyOfSlot, 3, 5);
    if (normals == 0)
        warnings.push_back("has no normals (nx ny nz): its points have zero normals");
    else if (normals < 3)
        warnings.push_back("has " + slotNamesWhere(propertyOfSlot, 3, 5, true) + " but no "
                           + slotNamesWhere(propertyOfSlot, 3, 5, false)
                           + ": the normals are incomplete, so its points have zero normals");
}

// Names, once, the vertex properties and the elements that no surfel holds;
// an incomplete normal has a warning of its own.
void warnAboutSkipped(const Header& header, const Element& vertex, const Slots propertyOfSlot,
                      const VertexLayout& layout, std::vector<std::string>& warnings)
{
    std::vector<std::string> properties, elements;
    for (std::size_t p = 0; p < vertex.properties.size(); ++p) {
        const bool partOfNormal = std::find(propertyOfSlot + 3, propertyOfSlot + 6, int(p)) != propertyOfSlot + 6;
        if (layout.slotOfProperty[p] < 0 && !partOfNormal)
            properties.push_back(shown(vertex.properties[p].name));
    }
    for (const Element& element : header.elements)
        if (&element != &vertex)
            elements.push_back(shown(element.name) + " (" + counted(element.count, "item", "items") + ")");
    if (properties.empty() && elements.empty())
        return;
    std::string text = "has data that is left out because a surfel cannot hold it: ";
    if (!properties.empty())
        text += (properties.size() == 1 ? "the vertex property " : "the vertex properties ") + joined(properties, " ");
    if (!properties.empty() && !elements.empty())
        text += " and ";
    if (!elements.empty())
        text += (elements.size() == 1 ? "the element " : "the elements ") + joined(elements, ", ");
    warnings.push_back(text);
}

} // namespace

bool layoutVertices(const Header& header, const Element& vertex, VertexLayout& layout,
                    std::vector<std::string>& warnings, std::string& error)
{
    Slots propertyOfSlot;
    if (!findSlots(vertex, propertyOfSlot, error))
        return false;
    findNormalAliases(vertex, propertyOfSlot);
    for (int s = 0; s < 3; ++s)
        if (propertyOfSlot[s] < 0) {
            error = where(vertex) + "has no property " + shown(slotNames[s]) + ": a point needs x, y and z";
            return false;
        }
    layout.hasNormals = present(propertyOfSlot, 3, 5) == 3; // an incomplete normal is skipped
    layout.hasAxes = present(propertyOfSlot, 6, 11) == 6;   // otherwise any of them are other properties
    layout.slotOfProperty.assign(vertex.properties.size(), -1);
    for (int s = 0; s < 12; ++s) {
        if (propertyOfSlot[s] < 0 || (s >= 3 && s < 6 && !layout.hasNormals) || (s >= 6 && !layout.hasAxes))
            continue;
        const Property& property = vertex.properties[std::size_t(propertyOfSlot[s])];
        if (property.isList) {
            error = where(vertex) + "property " + shown(property.name)
                    + " is a list: positions, normals and axes must be single numbers";
            return false;
        }
        layout.slotOfProperty[std::size_t(propertyOfSlot[s])] = s;
    }
    warnAboutSkipped(header, vertex, propertyOfSlot, layout, warnings);
    warnAboutNormals(propertyOfSlot, warnings);
    return true;
}

} // namespace ply
