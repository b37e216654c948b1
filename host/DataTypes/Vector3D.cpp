#include "Vector3D.h"

// getTwoOrthogonals is inline in the header; this emits the library's
// exported copy, for hosts and plug-ins that call it out of line.
[[gnu::used]] static void (Vector3D::*const exportedTwoOrthogonals)(Vector3D&, Vector3D&) const =
    &Vector3D::getTwoOrthogonals;
