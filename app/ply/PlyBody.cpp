#include "PlyBody.h"

namespace ply {

std::string Place::describe() const
{
    std::string text = "element " + shown(element->name) + ", " + (element->name == "vertex" ? "vertex" : "item")
                       + " index " + number(item) + " of " + number(element->count);
    if (property)
        text += ", property " + shown(property->name);
    return text;
}

} // namespace ply
