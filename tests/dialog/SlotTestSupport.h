#pragma once

// What the dialog's slot tests share: a dialog and a clean scene per test,
// a click on a group's button, the override-cursor depth and a log of the
// host calls a click makes.

#include "DialogTable.h"
#include "Genesor_DialogImpl.h"
#include "HostCallRecorder.h"
#include "MemoryBudget.h"
#include "Scene.h"
#include "../OverrideCursor.h"

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Records the host calls while it lives, each prefixed with "wait " while the
// wait cursor is on top of the override-cursor stack. shorten, when given,
// rewrites each call first (to drop per-surfel values, say).
struct CallLog
{
    std::vector<std::string> calls;
    explicit CallLog(std::function<std::string(const std::string&)> shorten = {})
    {
        setHostCallRecorder([this, shorten](const std::string& call) {
            const QCursor* cursor = QApplication::overrideCursor();
            calls.push_back((cursor && cursor->shape() == Qt::WaitCursor ? "wait " : "")
                            + (shorten ? shorten(call) : call));
        });
    }
    ~CallLog() { setHostCallRecorder({}); }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
};

// A fixture base (testing::Test or testing::TestWithParam<...>) with a fresh
// dialog; the scene is emptied and the real memory budget restored after each test.
template <typename Base = testing::Test>
class SlotTest : public Base
{
protected:
    Genesor_DialogImpl dialog;
    Scene* scene = Scene::getInstance();

    void TearDown() override
    {
        scene->clear();
        setMemoryBudgetForTesting(std::nullopt);
    }
    // Presses and releases a model's "Create" button.
    void click(Model model) { QTest::mouseClick(dialogCreateButton(dialog, model), Qt::LeftButton); }
    // Sets a model's spin box, named by its command-line option.
    void set(Model model, const char* option, int value)
    {
        dialogSpinBox(dialog, *findDialogOption(dialogModel(model), QLatin1String(option)))->setValue(value);
    }
};
