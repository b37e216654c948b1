/*
 * Loads the built plug-in with dlopen, looks up its entry points by name and drives the objects it
 * creates through PluginInterface. One library handle serves the whole process and is not closed,
 * so the tests share the plug-in's static state. The dialogs are not handed out by the plug-in:
 * they are found among the application's top-level widgets. The last test expects no dialog before
 * its first execute(), so nothing run earlier in the same process may have opened one.
 */
#include "DialogTable.h"
#include "Genesor_Plugin.h"

#include <QApplication>
#include <QDialog>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The built plug-in, opened as a host opens it.
void* pluginLibrary()
{
    // The static makes dlopen run once, on the first call. RTLD_NOW resolves all function symbols
    // at load, so a missing one shows as a null handle here and not at some later call.
    static void* handle = dlopen(GENESOR_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function>
Function entry(const char* name)
{
    // dlsym knows nothing of types: Function has to match the real signature.
    return reinterpret_cast<Function>(dlsym(pluginLibrary(), name));
}

QList<QDialog*> genesorDialogs()
{
    QList<QDialog*> dialogs;
    // inherits() compares class names through the meta-object, so the dialog's own class need not
    // be declared here. Hidden windows are listed too.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("Genesor_DialogImpl"))
            dialogs << static_cast<QDialog*>(widget);
    return dialogs;
}

// The Plane group's first spin box, found as a host finds it.
QSpinBox* planeXPoints(const QDialog& dialog)
{
    return dialogSpinBox(dialog, *findDialogOption(dialogModel(Model::Plane), QStringLiteral("x-points")));
}

} // namespace

TEST(PluginLibrary, ExportsTheEntryPointsUnderPlainNames)
{
    ASSERT_NE(pluginLibrary(), nullptr) << dlerror();
    const auto name = entry<GetPluginNameFunction>("getPluginName");
    const auto description = entry<GetPluginDescriptionFunction>("getPluginDescription");
    ASSERT_NE(entry<CreatePluginFunction>("createPlugin"), nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(name(), "Genesor ...");
    EXPECT_STREQ(description(), "This is a Genesor plugin<ul><li>Enter here a short description of this plugin</li>"
                                "<li>You may even use simple <i>HTML formated</i> text</li></ul>");
    EXPECT_EQ(name(), name()); // static text, the same every time
    // The dialog factory is internal.
    EXPECT_EQ(dlsym(pluginLibrary(), "_Z17getDialogInstancev"), nullptr);
}

TEST(PluginLibrary, ExportsNothingButTheEntryPointsAndThePluginClasses)
{
    // -D reads the dynamic symbol table, which is what a host can link to; c++filt turns the
    // mangled names into the text compared below.
    FILE* pipe = popen("nm -D --defined-only " GENESOR_PLUGIN_FILE " | c++filt", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        text.erase(text.find_last_not_of('\n') + 1);
        // In "0000000000001139 T createPlugin" the second space is at 18, so the name starts at
        // 19. Searching from the front keeps names that contain spaces whole, such as "vtable for
        // Genesor_Plugin".
        const auto space = text.find(' ', text.find(' ') + 1); // after the address and the type
        exported.insert(text.substr(space + 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected{
        "createPlugin", "getPluginName", "getPluginDescription",
        "PluginInterface::PluginInterface()", "PluginInterface::PluginInterface(PluginInterface const&)",
        "PluginInterface::operator=(PluginInterface const&)",
        "vtable for PluginInterface", "typeinfo for PluginInterface", "typeinfo name for PluginInterface",
        "Genesor_Plugin::Genesor_Plugin()", "Genesor_Plugin::~Genesor_Plugin()", "Genesor_Plugin::execute()",
        "Genesor_Plugin::isAvailable() const",
        "vtable for Genesor_Plugin", "typeinfo for Genesor_Plugin", "typeinfo name for Genesor_Plugin",
        "_edata", "_end", "__bss_start"};
    for (const std::string& symbol : exported)
        EXPECT_TRUE(expected.count(symbol)) << "unexpected export: " << symbol;
    // The names with a leading underscore come from the linker: they are allowed but not required.
    for (const std::string& symbol : expected)
        if (symbol.front() != '_') {
            EXPECT_TRUE(exported.count(symbol)) << "missing export: " << symbol;
        }
}

TEST(PluginLibrary, PluginObjectsShareOneDialogThatOutlivesThem)
{
    const auto create = entry<CreatePluginFunction>("createPlugin");
    ASSERT_NE(create, nullptr);
    PluginInterface* first = create();
    PluginInterface* second = create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->isAvailable());
    EXPECT_TRUE(genesorDialogs().isEmpty()); // none before the first execute

    first->execute(); // through the interface's first slot
    ASSERT_EQ(genesorDialogs().size(), 1);
    QDialog* dialog = genesorDialogs().first();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    // The 7 marks this dialog, so the check after the second execute() shows that its state
    // survived closing.
    planeXPoints(*dialog)->setValue(7);

    dialog->close(); // closing only hides it
    second->execute();
    ASSERT_EQ(genesorDialogs().size(), 1);
    EXPECT_EQ(genesorDialogs().first(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(planeXPoints(*dialog)->value(), 7);
    EXPECT_TRUE(second->isAvailable());

    delete static_cast<Genesor_Plugin*>(first); // through the virtual destructor
    // The dialog was opened through the first object, yet deleting that object neither destroys
    // nor hides it.
    EXPECT_EQ(genesorDialogs().size(), 1);
    EXPECT_TRUE(dialog->isVisible());
    delete static_cast<Genesor_Plugin*>(second);
}
