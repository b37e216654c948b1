#pragma once

// What the soak test keeps: its record of what the window should show, its
// seeded choices and the log of its steps, and the user's hand on a progress
// dialog's Cancel button.

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTest>

#include <random>
#include <sstream>
#include <string>
#include <vector>

// One row of the scene panel as the actions imply it.
struct Row
{
    QString name;
    int surfels = 0;
    bool visible = true;
};

// The scene after each step of the undo history, and the step's text.
class SceneRecord
{
public:
    const std::vector<Row>& rows() const { return history[std::size_t(index)].rows; }
    int index = 0;
    int steps() const { return int(history.size()) - 1; }
    QString undoText() const { return index > 0 ? history[std::size_t(index)].text : QString(); }
    QString redoText() const { return index < steps() ? history[std::size_t(index) + 1].text : QString(); }

    // A new step: the steps that could be redone are gone.
    void push(const QString& text, std::vector<Row> rows)
    {
        history.resize(std::size_t(index) + 1);
        history.push_back({text, std::move(rows)});
        ++index;
    }

private:
    struct Step
    {
        QString text;
        std::vector<Row> rows;
    };
    std::vector<Step> history{Step{}};
};

// Clicks the Cancel button of the work's progress dialog as soon as it shows.
class CancelWhenShown : public QObject
{
public:
    CancelWhenShown() { qApp->installEventFilter(this); }
    ~CancelWhenShown() override { qApp->removeEventFilter(this); }
    bool clicked = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("workProgress") && !clicked)
            if (auto* cancel = watched->findChild<QPushButton*>()) {
                clicked = true;
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
        return false;
    }
};

inline int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// Seeded choices, and what each step did.
class SeededSteps
{
public:
    std::mt19937 random;
    std::vector<std::string> log; // one entry per step

    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T& pick(const std::vector<T>& items) { return items[std::size_t(below(int(items.size())))]; }

    // Adds to what the current step did.
    void note(const QString& what) { log.back() += (log.back().empty() ? "" : "; ") + what.toStdString(); }

    // The steps so far, numbered, one a line.
    std::string steps() const
    {
        std::ostringstream text;
        for (std::size_t i = 0; i < log.size(); ++i)
            text << "  " << i + 1 << ". " << log[i] << '\n';
        return text.str();
    }
};
