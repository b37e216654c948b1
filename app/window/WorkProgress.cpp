#include "WorkProgress.h"

#include "DialogTable.h"
#include "Scene.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QWindow>

#include <algorithm>

namespace {

QString phaseText(WorkPhase phase)
{
    switch (phase) {
    case WorkPhase::Normals:
        return QCoreApplication::translate("WorkProgress", "Estimating normals");
    case WorkPhase::Surfels:
        return QCoreApplication::translate("WorkProgress", "Making surfels");
    case WorkPhase::Adding:
        return QCoreApplication::translate("WorkProgress", "Adding to the scene");
    case WorkPhase::Reading:
        return QCoreApplication::translate("WorkProgress", "Reading");
    case WorkPhase::Writing:
        return QCoreApplication::translate("WorkProgress", "Writing");
    case WorkPhase::Busy:
        break;
    }
    return QCoreApplication::translate("WorkProgress", "Working");
}

// Close counts as input, so a window cannot be closed under the running work. Paint and timer
// events are not listed and pass.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Close:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Whether watched is top, a widget inside it, its window, or an object that
// belongs to one of them (the Escape shortcut of a progress dialog).
bool isInside(QObject* watched, const QWidget* top)
{
    if (!top)
        return false;
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window == top->windowHandle();
    for (QObject* object = watched; object; object = object->parent())
        if (object == top)
            return true;
    return false;
}

bool isEscape(const QEvent* event)
{
    return (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
           && static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape;
}

} // namespace

WorkProgress::WorkProgress(QWidget* window_) : QObject(window_), window(window_) {}

WorkProgress::~WorkProgress()
{
    if (filtering)
        qApp->removeEventFilter(this);
}

void WorkProgress::watchDialog(QDialog* dialog)
{
    if (!dialog)
        return;
    for (const DialogModel& model : dialogModels()) {
        QPushButton* button = dialogCreateButton(*dialog, model.model);
        if (!button || watched.contains(button))
            continue;
        watched.insert(button);
        const QString what = tr("Creating the %1").arg(QLatin1String(model.objectName));
        const QString name = QLatin1String(model.objectName);
        // The press comes before the plug-in's slot, which runs on release;
        // this connection to released() is made after the plug-in's own, so
        // it runs once the slot has returned.
        connect(button, &QPushButton::pressed, this, [this, what] { begin(what); });
        connect(button, &QPushButton::released, this, [this, name] {
            if (!scope)
                return;
            end();
            if (!failed.isEmpty() && !cancelled)
                QMessageBox::warning(window, tr("Creating new models..."),
                                     tr("Not enough memory to create the %1: %2.").arg(name, failed));
            if (auto* main = qobject_cast<QMainWindow*>(window); main && cancelled)
                main->statusBar()->showMessage(tr("Creating the %1 was cancelled").arg(name));
        });
    }
}

bool WorkProgress::run(const QString& whatNow, const std::function<void()>& work)
{
    begin(whatNow);
    work::report(WorkPhase::Busy, 0, 0); // shows the dialog at once
    work();
    end();
    return !cancelled && failed.isEmpty();
}

void WorkProgress::begin(const QString& whatNow)
{
    if (scope)
        end();
    what = whatNow;
    cancelled = false;
    failed.clear();
    Scene* scene = Scene::getInstance();
    activeBefore = scene->getActiveObject();
    added.clear();
    addedConnections = {connect(scene, &Scene::objectAdded, this, [this](Object* object) { added.push_back(object); }),
                        connect(scene, &Scene::objectRemoved, this,
                                [this](Object* object) {
                                    added.erase(std::remove(added.begin(), added.end(), object), added.end());
                                    if (activeBefore == object)
                                        activeBefore = nullptr;
                                })};
    for (QWidget* widget : std::as_const(stillWidgets))
        if (widget)
            widget->setUpdatesEnabled(false);
    scope.emplace(this);
}

void WorkProgress::end()
{
    if (filtering) {
        // Input that arrived while the work ran, and is still queued, is
        // dropped here rather than run now; a click on Cancel or an Escape
        // among it still cancels.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    cancelled = work::cancelled();
    failed = work::failure();
    for (const QMetaObject::Connection& connection : addedConnections)
        disconnect(connection);
    if (cancelled)
        takeBackAdded();
    added.clear();
    if (bar) {
        bar->hide();
        bar->deleteLater();
        bar = nullptr;
    }
    if (filtering) {
        // The dialog leaves the screen now, not after the view has drawn
        // what arrived: a Cancel that stays up then would look ignored.
        QCoreApplication::processEvents();
        qApp->removeEventFilter(this);
        filtering = false;
    }
    scope.reset();
    for (QWidget* widget : std::as_const(stillWidgets))
        if (widget)
            widget->setUpdatesEnabled(true);
    Q_EMIT workEnded();
}

void WorkProgress::takeBackAdded()
{
    Scene* scene = Scene::getInstance();
    for (auto object = added.rbegin(); object != added.rend(); ++object)
        scene->deleteObject(*object);
    if (!added.empty())
        scene->setActiveObject(activeBefore);
}

void WorkProgress::progress(const WorkStatus& status)
{
    if (!bar) {
        bar = new QProgressDialog(window);
        bar->setObjectName(QStringLiteral("workProgress"));
        bar->setWindowTitle(tr("Genesor"));
        bar->setAutoClose(false);
        bar->setAutoReset(false);
        bar->setMinimumDuration(0);
        bar->setMinimumWidth(420);
        connect(bar, &QProgressDialog::canceled, this, [] { work::cancel(); });
        qApp->installEventFilter(this);
        filtering = true;
        bar->show();
    }
    const QLocale locale;
    QString line = phaseText(status.phase);
    if (status.total > 0) {
        bar->setRange(0, 1000);
        bar->setValue(int(std::min<std::uint64_t>(1000, status.done * 1000 / status.total)));
        const bool bytes = status.phase == WorkPhase::Reading || status.phase == WorkPhase::Writing;
        line += bytes ? tr(": %1 of %2 MB").arg(locale.toString(double(status.done) / 1e6, 'f', 1),
                                                locale.toString(double(status.total) / 1e6, 'f', 1))
                      : tr(": %1 of %2").arg(locale.toString(qulonglong(status.done)),
                                             locale.toString(qulonglong(status.total)));
    } else {
        bar->setRange(0, 0); // busy: the host cannot measure this phase
    }
    if (work::cancelled())
        line = tr("Cancelling");
    bar->setLabelText(tr("%1\n%2 (%3 s)").arg(what, line, locale.toString(status.elapsedSeconds, 'f', 1)));
    Q_EMIT reported(status);
    QCoreApplication::processEvents();
}

bool WorkProgress::aimedAtAllowedWindow(QObject* watched) const
{
    if (isInside(watched, bar))
        return true;
    // A message box the work itself opens (a plug-in's refusal) must be answerable.
    QWidget* modal = QApplication::activeModalWidget();
    // The main window is left out even if it is the modal one, since its input is what must wait.
    return modal && modal != window && isInside(watched, modal);
}

bool WorkProgress::eventFilter(QObject* watched, QEvent* event)
{
    if (!filtering)
        return false;
    // A message box of the work (a refusal) replaces the progress dialog.
    if (event->type() == QEvent::Show && bar && watched != bar && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->isModal())
        bar->hide();
    if (!isInput(event->type()))
        return false;
    // Escape cancels wherever the focus is. It is taken at its shortcut
    // override, before any shortcut (the progress dialog's own among them)
    // can take the key. A message box of the work keeps its own Escape.
    const QWidget* modal = QApplication::activeModalWidget();
    if (isEscape(event) && (!modal || modal == bar)) {
        work::cancel();
        event->accept();
        return true;
    }
    return !aimedAtAllowedWindow(watched);
}
