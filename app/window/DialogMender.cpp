/*
 * Adjusts a finished dialog from outside, through its widgets, signals and events. mend() works
 * once on each dialog: it picks the font size, relays the press and release of the Create buttons,
 * and fills createOf, where eventFilter() later looks up the button that Enter belongs to. The
 * position is restored in mend() and stored by the filter, so setRememberPosition() has to be
 * called before mend().
 */
#include "DialogMender.h"

#include <QDialog>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>

namespace {

const QString positionKey = QStringLiteral("dialog/position");

// A QLineEdit keeps this many pixels free on each side of its text.
constexpr qreal lineEditMargin = 2.0;

} // namespace

DialogMender::DialogMender(QObject* parent) : QObject(parent) {}

bool DialogMender::everythingFits(const QDialog& dialog, const QFont& font)
{
    const QFontMetricsF metrics(font);
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        const QRect room = label->contentsRect();
        if (metrics.horizontalAdvance(label->text()) > room.width() || metrics.height() > room.height())
            return false;
    }
    for (const QSpinBox* spinBox : dialog.findChildren<QSpinBox*>()) {
        const QLineEdit* field = spinBox->findChild<QLineEdit*>();
        if (!field)
            continue;
        const QMargins margins = field->textMargins();
        // What the field leaves for text: one 60 pixels wide without text margins has 56.
        const qreal room = field->contentsRect().width() - margins.left() - margins.right() - 2 * lineEditMargin;
        const QString widest = spinBox->prefix() + QString::number(spinBox->maximum()) + spinBox->suffix();
        if (metrics.horizontalAdvance(widest) > room || metrics.height() > field->contentsRect().height())
            return false;
    }
    return true;
}

qreal DialogMender::fittingPointSize(const QDialog& dialog)
{
    QFont font = dialog.font();
    // pointSizeF() is -1 for a font set in pixels; the search then starts at 9 points.
    qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    // Sizes are tried downwards, so the first that fits is the largest: if 9 and 8.75 are too big
    // and 8.5 fits, 8.5 is returned. 4 is the floor, used when nothing above it fits.
    for (; size > 4.0; size -= 0.25) {
        font.setPointSizeF(size);
        if (everythingFits(dialog, font))
            break;
    }
    return size;
}

void DialogMender::mend(QDialog* dialog)
{
    if (!dialog || mended.contains(dialog))
        return;
    mended << dialog;
    // A later dialog may be created at the same address; with the old pointer still listed it
    // would pass for mended.
    connect(dialog, &QObject::destroyed, this, [this, dialog] { mended.removeAll(dialog); });

    QFont font = dialog->font();
    font.setPointSizeF(fittingPointSize(*dialog));
    dialog->setFont(font);

    for (const DialogModel& model : dialogModels()) {
        QPushButton* create = dialogCreateButton(*dialog, model.model);
        if (!create)
            continue;
        // Connected after the form's own connections, so released reaches
        // the window once the plug-in's slot has made the object.
        const Model which = model.model;
        connect(create, &QPushButton::pressed, this, [this, which] { Q_EMIT createPressed(which); });
        connect(create, &QPushButton::released, this, [this, which] { Q_EMIT createReleased(which); });
        for (const DialogOption& option : model.options) {
            QSpinBox* spinBox = dialogSpinBox(*dialog, option);
            if (!spinBox)
                continue;
            spinBox->setToolTip(tr("%1: %2 to %3").arg(dialogSpinBoxLabel(*spinBox)).arg(spinBox->minimum()).arg(spinBox->maximum()));
            // Both the spin box and its inner field are entered, so Enter is caught whichever of
            // them receives the key.
            createOf.insert(spinBox, create);
            spinBox->installEventFilter(this);
            if (QLineEdit* field = spinBox->findChild<QLineEdit*>()) {
                createOf.insert(field, create);
                field->installEventFilter(this);
            }
        }
    }

    if (rememberPosition) {
        const QPoint position = QSettings().value(positionKey).toPoint();
        // A missing key reads as (0, 0), hence the contains() test. The point 20 pixels in from
        // the corner must lie on a screen, or a dialog last used on a monitor now gone would open
        // out of sight.
        if (QSettings().contains(positionKey) && QGuiApplication::screenAt(position + QPoint(20, 20)))
            dialog->move(position);
        dialog->installEventFilter(this);
    }
}

bool DialogMender::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QPushButton* create = createOf.value(watched);
        if (create && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // The value typed so far counts, as it would on leaving the field.
            QObject* box = watched;
            while (box && !qobject_cast<QSpinBox*>(box))
                box = box->parent();
            if (auto* spinBox = qobject_cast<QSpinBox*>(box))
                spinBox->interpretText();
            // click() emits pressed and released as the mouse does, so createPressed and
            // createReleased go out for Enter too.
            create->click();
            // Consuming the key keeps the dialog from pressing its default button as well.
            return true;
        }
    } else if ((event->type() == QEvent::Move || event->type() == QEvent::Hide) && rememberPosition) {
        // Spin boxes and their fields share this filter; the cast keeps their own moves out of the
        // stored position.
        if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && mended.contains(dialog))
            QSettings().setValue(positionKey, dialog->pos());
    }
    return false;
}
