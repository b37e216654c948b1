#pragma once

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QStringList>

// While it lives, reads and dismisses every message box the application
// shows, as a user would read and close it. Headless runs use it to turn a
// plug-in's message into a line on the terminal.
class MessageBoxReader : public QObject
{
public:
    MessageBoxReader() { qApp->installEventFilter(this); }
    ~MessageBoxReader() override { qApp->removeEventFilter(this); }
    MessageBoxReader(const MessageBoxReader&) = delete;
    MessageBoxReader& operator=(const MessageBoxReader&) = delete;

    QStringList messages;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                messages << box->text();
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
            }
        return false;
    }
};
