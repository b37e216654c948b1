#pragma once

#include "CurrentWork.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class Object;
class QDialog;

class QWidget;

// Long work in the window (a plug-in's slot from the press of Create until it
// returns, a file read or written) under a progress dialog that Cancel or
// Escape, wherever the focus is, stops. Input not aimed at the dialog (or at
// a message box of the work) is dropped, also what is queued when it ends, so
// no slot re-enters; no object of cancelled work stays in the scene.
class WorkProgress : public QObject, public WorkObserver
{
    Q_OBJECT
public:
    explicit WorkProgress(QWidget* window);
    ~WorkProgress() override;

    // Watches the Create buttons of the Genesor dialog, once per button.
    void watchDialog(QDialog* dialog);
    // A widget that is not repainted while work runs (the 3D view: the new
    // object is drawn once the work is over, not inside it).
    void holdStill(QWidget* widget) { stillWidgets.append(widget); }
    // Runs work under the progress display; false if it was cancelled or
    // the host failed (failure() says why).
    bool run(const QString& what, const std::function<void()>& work);

    // What stopped the last work: whether it was cancelled, and the host's failure.
    bool wasCancelled() const { return cancelled; }
    QString failure() const { return failed; }
    // The progress dialog while work is shown, else null.
    QProgressDialog* progressDialog() const { return bar; }

Q_SIGNALS:
    // Work has ended (after its queued input was dropped).
    void workEnded();
    // The progress dialog shows status, before it handles the events queued since the last report.
    void reported(const WorkStatus& status);

protected:
    void progress(const WorkStatus& status) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void begin(const QString& what);
    void end();
    bool aimedAtAllowedWindow(QObject* watched) const;

    // Takes the objects that this work added out of the scene again.
    void takeBackAdded();

    QWidget* window;
    QSet<QObject*> watched; // buttons whose connections end with this object
    QList<QPointer<QWidget>> stillWidgets;
    std::vector<Object*> added;   // objects that joined the scene during the work and are still in it
    Object* activeBefore = nullptr;
    std::vector<QMetaObject::Connection> addedConnections;
    std::optional<WorkScope> scope;
    QPointer<QProgressDialog> bar;
    QString what;
    bool filtering = false;
    bool cancelled = false;
    QString failed;
};
