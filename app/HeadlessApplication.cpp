#include "HeadlessApplication.h"

#include <QApplication>

#include <cstdio>

namespace {

// The toolkit's own remarks about the headless session are noise on a
// terminal; everything else is passed on.
void headlessMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("XDG_RUNTIME_DIR")) || message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, message)));
}

} // namespace

void ensureHeadlessApplication()
{
    if (qApp)
        return;
    static int argc = 1;
    static char name[] = "genesor";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(headlessMessages);
    new QApplication(argc, argv);
}
