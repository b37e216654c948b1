/*
 * Turns an errno value into message text, with fixed wording for four errors and the system's own
 * text for the rest.
 */
#include "ErrnoText.h"

#include <cerrno>
#include <cstring>

namespace io {

QString errnoText(int error)
{
    switch (error) {
    case ENOSPC:
        return QStringLiteral("no space left on device");
    case EFBIG:
        return QStringLiteral("the file would exceed the file-size limit (ulimit -f)");
    case EDQUOT:
        return QStringLiteral("the disk quota is exceeded");
    case EPIPE:
        return QStringLiteral("the reading end of the pipe was closed");
    default: {
        QString text = QString::fromLocal8Bit(std::strerror(error));
        // An empty string has no first character to change, hence the check.
        if (!text.isEmpty())
            text[0] = text[0].toLower();
        return text;
    }
    }
}

} // namespace io
