#pragma once

// The window tests' fixture: a main window on the xcb platform with Mesa's
// software renderer, and ways to drive the plug-in's dialog through the
// program's table.
#include "DialogTable.h"
#include "MainWindow.h"
#include "MessageBoxReader.h"
#include "Scene.h"
#include "ScenePanel.h"
#include "SurfelView.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

inline const QColor background(31, 33, 38); // the view's clear colour, 0.12 0.13 0.15

inline bool isBackground(const QColor& pixel)
{
    return std::abs(pixel.red() - background.red()) <= 2 && std::abs(pixel.green() - background.green()) <= 2
           && std::abs(pixel.blue() - background.blue()) <= 2;
}

// The pixels of a picture of the view that are not background.
inline int drawnPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += !isBackground(image.pixelColor(x, y));
    return count;
}

inline QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// An ascii PLY file with the given float properties, one row per vertex.
inline QString writeAsciiPly(const QString& path, const QStringList& properties, const std::vector<std::vector<float>>& rows)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray text = "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(qsizetype(rows.size())) + '\n';
    for (const QString& property : properties)
        text += "property float " + property.toUtf8() + '\n';
    text += "end_header\n";
    for (const std::vector<float>& row : rows) {
        for (const float value : row)
            text += QByteArray::number(value, 'g', 9) + ' ';
        text += '\n';
    }
    file.write(text);
    return path;
}

// Points on a sphere of the given radius and centre (a Fibonacci lattice),
// with outward unit normals.
inline std::vector<std::vector<float>> spherePoints(int count, float radius, float cx, bool normals)
{
    std::vector<std::vector<float>> rows;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double ring = std::sqrt(1.0 - z * z);
        const double x = ring * std::cos(golden * i), y = ring * std::sin(golden * i);
        std::vector<float> row{float(cx + radius * x), float(radius * y), float(radius * z)};
        if (normals)
            row.insert(row.end(), {float(x), float(y), float(z)});
        rows.push_back(row);
    }
    return rows;
}

class WindowTest : public testing::Test
{
protected:
    Scene* scene = Scene::getInstance();
    std::unique_ptr<MainWindow> window;

    void SetUp() override
    {
        if (!qApp)
            GTEST_SKIP() << "no DISPLAY: the window tests need an X server with OpenGL (run them under xvfb-run)";
    }
    void TearDown() override
    {
        if (QDialog* dialog = visibleGenesorDialog())
            dialog->hide();
        window.reset();
        scene->clear();
    }
    // Opens the window with the given plug-in libraries and waits until it is on screen.
    void open(const QStringList& libraries = {QStringLiteral(GENESOR_PLUGIN_FILE)})
    {
        window = std::make_unique<MainWindow>(libraries);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_EQ(window->surfelView()->openGLError(), QString());
    }
    // Runs the plug-in from the menu and returns the dialog it shows.
    QDialog* pluginDialog()
    {
        QAction* genesor = actionNamed(window->pluginMenu(), QStringLiteral("Genesor ..."));
        if (!genesor)
            return nullptr;
        genesor->trigger();
        return visibleGenesorDialog();
    }
    // Runs the plug-in from the menu and presses a Create button of its dialog.
    void create(Model model)
    {
        QDialog* dialog = pluginDialog();
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialogCreateButton(*dialog, model), Qt::LeftButton);
    }
    QAction* actionWithShortcut(const QKeySequence& keys) const
    {
        for (QAction* action : window->findChildren<QAction*>())
            if (action->shortcuts().contains(keys))
                return action;
        return nullptr;
    }
    QImage frame() const { return window->surfelView()->grabFramebuffer(); }
    QListWidget* list() const { return window->scenePanel()->list(); }
};


// The window tests that read and write files, in a folder of their own.
class WindowFileTest : public WindowTest
{
protected:
    QTemporaryDir folder;
    QString path(const QString& name) const { return folder.filePath(name); }
    QString activeName() const { return scene->getActiveObject() ? scene->getActiveObject()->getName() : QString(); }
};
