#pragma once

#include <QString>

namespace io {

// One line, lower-case, for a failed system call's errno.
QString errnoText(int error);

} // namespace io
