#pragma once

#include <QApplication>
#include <QCursor>

#include <vector>

// Depth of the application's override-cursor stack, measured by popping it
// and pushed back afterwards.
inline int overrideCursorDepth()
{
    std::vector<QCursor> cursors;
    while (const QCursor* cursor = QApplication::overrideCursor()) {
        cursors.push_back(*cursor);
        QApplication::restoreOverrideCursor();
    }
    for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
        QApplication::setOverrideCursor(*it);
    return int(cursors.size());
}
