/*
 * Carries one model build from the wait cursor to an object in the scene. A caller has the memory
 * admitted, creates the object, reserves, adds surfels and finishes. Until finish() this class
 * owns the object, and both refuse() and the destructor delete it and restore the cursor.
 */
#include "CreationSequence.h"

#include "MemoryBudget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <new>

namespace {
// Every generator's surfels carry position, normal and the two tangent axes.
constexpr int generatedPropertyDescriptor = 2083; // 0x823
}

CreationSequence::CreationSequence(QWidget* window_) : window(window_)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorPushed = true;
    theScene = Scene::getInstance();
}

CreationSequence::~CreationSequence()
{
    delete object;
    restoreCursor();
}

void CreationSequence::restoreCursor()
{
    // Qt keeps override cursors on a stack; the flag lets refuse() and the destructor both call
    // this while popping just one entry.
    if (cursorPushed) {
        QApplication::restoreOverrideCursor();
        cursorPushed = false;
    }
}

bool CreationSequence::admit(const QString& model, std::uint64_t peakBytes)
{
    const QString refusal = memoryRefusal(model, peakBytes, availableMemoryBytes());
    if (refusal.isEmpty())
        return true;
    refuse(refusal);
    return false;
}

bool CreationSequence::createObject(const QString& name)
{
    object = new (std::nothrow) Object(name, SurfelInterface::BaseSurfel_PropertyDescriptor);
    if (!object) {
        refuse(QStringLiteral("Not enough memory to create the %1.").arg(name));
        return false;
    }
    surfels = object->getSurfelCollection();
    surfels->setPropertyDescriptor(generatedPropertyDescriptor, true);
    return true;
}

void CreationSequence::reserve(int count)
{
    surfels->reserve(count);
}

void CreationSequence::finish()
{
    theScene->addObject(object, true, true);
    // With the pointer cleared, the destructor's delete does nothing and the scene keeps the
    // object.
    object = nullptr;
    surfels = nullptr;
}

void CreationSequence::refuse(const QString& message)
{
    delete object;
    object = nullptr;
    surfels = nullptr;
    // The message box blocks until it is dismissed, so the wait cursor has to go first.
    restoreCursor();
    QMessageBox::warning(window, QCoreApplication::translate("Genesor_DialogImpl", "Creating new models..."), message);
}
