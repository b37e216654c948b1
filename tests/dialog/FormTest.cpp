/*
 * Pins the dialog's form to a table of expected widgets and checks the behaviour around it. The
 * table feeds one parameterized test per widget, and further tests reuse it for creation order and
 * translated texts. Others cover the dialog's own settings, the meta-objects of the base and
 * derived class, the warning each button of the base form gives, and the table through which the
 * program finds groups, buttons and spin boxes. A change to the form needs the matching row
 * changed too, and a row's position counts among its siblings.
 */
#include "DialogTable.h"
#include "Genesor_DialogBase.h"
#include "Genesor_DialogImpl.h"

#include <QGroupBox>
#include <QLabel>
#include <QMetaMethod>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <optional>

namespace {

// One expected widget. Rows of the same parent must stand in creation order, because the order
// test compares them with the parent's child list.
struct WidgetRow
{
    // Finds the widget and also names its test case, so it has to be unique and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    // Compared with the widget's own meta-object, so a subclass with its own meta-object would not
    // match.
    const char* className;
    const char* parent; // object name of the parent; null for the dialog
    // Position within the parent, not within the dialog, and size.
    QRect geometry;
    // Null for spin boxes, which makes the tests skip the text comparison.
    const char* text;   // title, label text or button text
    int minimum, maximum, value; // spin boxes only
};

// The form, widget by widget, in creation order.
const WidgetRow formRows[] = {
    {"GroupBox2", "QGroupBox", nullptr, {165, 5, 155, 130}, "Edge", 0, 0, 0},
    {"edgeStraightPointsSpinBox", "QSpinBox", "GroupBox2", {105, 45, 40, 21}, nullptr, 0, 999, 50},
    {"TextLabel1_3_2", "QLabel", "GroupBox2", {10, 45, 95, 20}, "Straight Points", 0, 0, 0},
    {"TextLabel1_3_2_2", "QLabel", "GroupBox2", {10, 70, 95, 20}, "Mutliplicity", 0, 0, 0},
    {"edgeRoundPointsSpinBox", "QSpinBox", "GroupBox2", {105, 20, 40, 21}, nullptr, 0, 99, 20},
    {"TextLabel1_3", "QLabel", "GroupBox2", {10, 20, 95, 20}, "Rounded Points", 0, 0, 0},
    {"PushButton1_2", "QPushButton", "GroupBox2", {10, 95, 60, 26}, "Create", 0, 0, 0},
    {"edgeMultiplicitySpinBox", "QSpinBox", "GroupBox2", {105, 70, 40, 21}, nullptr, 0, 999, 75},
    {"GroupBox1", "QGroupBox", nullptr, {5, 5, 155, 130}, "Sphere", 0, 0, 0},
    {"TextLabel1_2", "QLabel", "GroupBox1", {10, 45, 85, 20}, "Bumps Scale", 0, 0, 0},
    {"TextLabel1", "QLabel", "GroupBox1", {10, 20, 95, 20}, "Subdivision Levels", 0, 0, 0},
    {"PushButton1", "QPushButton", "GroupBox1", {9, 98, 60, 26}, "Create", 0, 0, 0},
    {"TextLabel1_2_2", "QLabel", "GroupBox1", {10, 70, 90, 20}, "Bumps Frequency", 0, 0, 0},
    {"subdivisionLevelsSpinBox", "QSpinBox", "GroupBox1", {110, 20, 40, 21}, nullptr, 1, 20, 6},
    {"bumpsScaleSpinBox", "QSpinBox", "GroupBox1", {110, 45, 40, 21}, nullptr, 0, 999, 3},
    {"bumpsFrequencySpinBox", "QSpinBox", "GroupBox1", {110, 70, 40, 21}, nullptr, 1, 999, 4},
    {"GroupBox3", "QGroupBox", nullptr, {5, 140, 155, 130}, "Plane", 0, 0, 0},
    {"TextLabel1_3_3_2", "QLabel", "GroupBox3", {10, 45, 95, 20}, "#Points in Y", 0, 0, 0},
    {"planeYPointsSpinBox", "QSpinBox", "GroupBox3", {105, 45, 40, 21}, nullptr, 1, 999, 50},
    {"planeXPointsSpinBox", "QSpinBox", "GroupBox3", {105, 20, 40, 21}, nullptr, 1, 999, 50},
    {"TextLabel1_3_3", "QLabel", "GroupBox3", {10, 20, 95, 20}, "#Points in X", 0, 0, 0},
    {"PushButton1_2_2", "QPushButton", "GroupBox3", {10, 95, 60, 26}, "Create", 0, 0, 0},
    {"GroupBox4", "QGroupBox", nullptr, {165, 140, 155, 130}, "Cube", 0, 0, 0},
    {"TextLabel1_3_3_3", "QLabel", "GroupBox4", {15, 20, 95, 20}, "#Points in X", 0, 0, 0},
    {"TextLabel1_3_3_3_2_2", "QLabel", "GroupBox4", {15, 70, 95, 20}, "#Points in Z", 0, 0, 0},
    {"TextLabel1_3_3_3_2", "QLabel", "GroupBox4", {15, 45, 95, 20}, "#Points in Y", 0, 0, 0},
    {"cubeZPointsSpinBox", "QSpinBox", "GroupBox4", {100, 70, 45, 21}, nullptr, 1, 9999, 20},
    {"cubeYPointsSpinBox", "QSpinBox", "GroupBox4", {100, 45, 45, 21}, nullptr, 1, 9999, 100},
    {"cubeXPointsSpinBox", "QSpinBox", "GroupBox4", {100, 20, 45, 21}, nullptr, 1, 9999, 40},
    {"PushButton4", "QPushButton", "GroupBox4", {10, 95, 60, 26}, "Create", 0, 0, 0},
    {"GroupBox5", "QGroupBox", nullptr, {325, 5, 155, 130}, "Cylinder", 0, 0, 0},
    {"cylLengthPointsSpinBox", "QSpinBox", "GroupBox5", {105, 20, 40, 21}, nullptr, 1, 999, 50},
    {"cylDiameterPointsSpinBox", "QSpinBox", "GroupBox5", {105, 45, 40, 21}, nullptr, 1, 999, 50},
    {"TextLabel1_3_3_4_2", "QLabel", "GroupBox5", {15, 45, 85, 20}, "#Points Diameter", 0, 0, 0},
    {"TextLabel1_3_3_4", "QLabel", "GroupBox5", {15, 20, 80, 20}, "#Points Length", 0, 0, 0},
    {"PushButton5", "QPushButton", "GroupBox5", {10, 95, 60, 26}, "Create", 0, 0, 0},
    {"GroupBox6", "QGroupBox", nullptr, {325, 140, 151, 130}, "From Active", 0, 0, 0},
    {"PushButton6", "QPushButton", "GroupBox6", {10, 95, 60, 26}, "Create", 0, 0, 0},
};

// GoogleTest finds this overload through the namespace of WidgetRow and prints the name instead of
// the raw bytes of the row.
void PrintTo(const WidgetRow& row, std::ostream* os)
{
    *os << row.name;
}

// Runs once per table row. The cases share one form, so a test of this fixture must only read it;
// a changed value or size would carry over to the rows that follow.
class FormWidget : public testing::TestWithParam<WidgetRow>
{
protected:
    static Genesor_DialogBase& form()
    {
        // Built on the first call from a running test rather than during static initialization,
        // because a widget needs the application object to exist first.
        static Genesor_DialogBase dialog;
        return dialog;
    }
};

// Gives no value for a widget of another class, which keeps "has no text" apart from an empty
// text. An empty optional never equals a QString, so a row that expects text fails on such a
// widget.
std::optional<QString> textOf(const QWidget* widget)
{
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->title();
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<const QPushButton*>(widget))
        return button->text();
    return std::nullopt;
}

// The class's own slots in declaration order, and the access of each.
std::vector<std::string> slotSignatures(const QMetaObject& meta, std::vector<QMetaMethod::Access>* access = nullptr)
{
    std::vector<std::string> signatures;
    // methodCount() includes the inherited methods and methodOffset() is the index of the first
    // one the class declares itself, so the loop passes over everything from the base classes.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Slot) {
            signatures.push_back(method.methodSignature().toStdString());
            if (access)
                access->push_back(method.access());
        }
    }
    return signatures;
}

} // namespace

TEST_P(FormWidget, HasItsClassParentGeometryTextAndRange)
{
    const WidgetRow row = GetParam();
    // The search goes through all levels, so it also finds widgets inside the group boxes; the
    // parent is checked separately below.
    const auto* widget = form().findChild<QWidget*>(QLatin1String(row.name));
    ASSERT_NE(widget, nullptr) << row.name;
    EXPECT_STREQ(widget->metaObject()->className(), row.className);
    // A row without a parent belongs to the dialog, which carries its class name as object name
    // when it is built without one.
    EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(row.parent ? row.parent : "Genesor_DialogBase"));
    EXPECT_EQ(widget->geometry(), row.geometry);
    if (row.text) {
        EXPECT_EQ(textOf(widget), QString::fromUtf8(row.text));
    }
    // The cast gives null for the other classes, so the zeros in their rows are never compared.
    if (auto* spinBox = qobject_cast<const QSpinBox*>(widget)) {
        EXPECT_EQ(spinBox->minimum(), row.minimum);
        EXPECT_EQ(spinBox->maximum(), row.maximum);
        EXPECT_EQ(spinBox->value(), row.value);
        EXPECT_EQ(spinBox->singleStep(), 1);
        EXPECT_TRUE(spinBox->prefix().isEmpty() && spinBox->suffix().isEmpty() && spinBox->specialValueText().isEmpty());
    }
}

// Each case is named after its widget, so a failure shows up as
// Form/FormWidget.HasItsClassParentGeometryTextAndRange/PushButton4, for example.
INSTANTIATE_TEST_SUITE_P(Form, FormWidget, testing::ValuesIn(formRows),
                         [](const testing::TestParamInfo<WidgetRow>& info) { return std::string(info.param.name); });

// Order is checked among siblings only; how the creation of one group's widgets interleaves with
// another's stays open. An extra widget in the dialog or in a group fails too, because the
// complete child lists are compared.
TEST(Form, WidgetsAreCreatedInTableOrderAndNothingElse)
{
    Genesor_DialogBase dialog;
    // Siblings keep their creation order in their parent's child list.
    std::map<QString, QStringList> expected;
    // Appending in table order gives one list per parent: seven in all, for the dialog and its six
    // groups.
    for (const WidgetRow& row : formRows)
        expected[QLatin1String(row.parent ? row.parent : "Genesor_DialogBase")] << QLatin1String(row.name);
    for (const auto& [parent, names] : expected) {
        // The two branches have unrelated pointer types, so one is cast to QObject* to give the
        // expression a common type.
        const QObject* parentObject = parent == QLatin1String("Genesor_DialogBase")
                                          ? static_cast<QObject*>(&dialog)
                                          : dialog.findChild<QGroupBox*>(parent);
        QStringList actual;
        // Child lists can also hold objects that are not widgets; those have no row and are left
        // out.
        for (const QObject* child : parentObject->children())
            if (child->isWidgetType())
                actual << child->objectName();
        EXPECT_EQ(actual, names) << qPrintable(parent);
    }
}

TEST(Form, DialogSettings)
{
    Genesor_DialogBase unnamed;
    EXPECT_EQ(unnamed.objectName(), QLatin1String("Genesor_DialogBase"));
    EXPECT_EQ(unnamed.size(), QSize(481, 276));
    EXPECT_EQ(unnamed.minimumSize(), QSize(200, 200));
    EXPECT_EQ(unnamed.maximumSize(), QSize(600, 400));
    EXPECT_EQ(unnamed.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(unnamed.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(unnamed.windowTitle(), QLatin1String("Creating new models..."));
    EXPECT_FALSE(unnamed.isSizeGripEnabled());
    EXPECT_FALSE(unnamed.isModal());
    // Each direction is clamped on its own: the width of 100 rises to the minimum of 200, and the
    // height of 1000 drops to the maximum of 400.
    unnamed.resize(100, 1000);
    EXPECT_EQ(unnamed.size(), QSize(200, 400));

    // The second argument replaces the default object name and the third makes the dialog modal.
    Genesor_DialogBase named(nullptr, "models", true);
    EXPECT_EQ(named.objectName(), QLatin1String("models"));
    EXPECT_TRUE(named.isModal());
}

namespace {
// Brackets every text asked for in the form's own context, and nothing else.
class BracketingTranslator : public QTranslator
{
public:
    // No translation file is loaded, so the base class would report this translator as empty
    // although it does answer.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // A null string means "no translation here", and Qt then falls back to the source text. A
        // text looked up in a wrong context thus stays without brackets and fails the comparison.
        if (qstrcmp(context, "Genesor_DialogBase") != 0)
            return {};
        return QLatin1Char('[') + QString::fromUtf8(sourceText) + QLatin1Char(']');
    }
};
} // namespace

// The caption and every title, label and button text are translated in the
// form's context; object names are not.
TEST(Form, UserVisibleTextsAreTranslatedInTheFormsContext)
{
    BracketingTranslator translator;
    // The translator is installed only while the dialog is constructed, so the texts checked below
    // are those fetched in the constructor, and later tests get plain texts again.
    QCoreApplication::installTranslator(&translator);
    Genesor_DialogBase dialog;
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(dialog.windowTitle(), QLatin1String("[Creating new models...]"));
    EXPECT_EQ(dialog.objectName(), QLatin1String("Genesor_DialogBase"));
    int texts = 0;
    for (const WidgetRow& row : formRows) {
        const auto* widget = dialog.findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(widget, nullptr) << row.name;
        if (row.text) {
            EXPECT_EQ(textOf(widget), QLatin1Char('[') + QString::fromUtf8(row.text) + QLatin1Char(']')) << row.name;
            ++texts;
        }
    }
    // Counts the compared rows, so a row whose text became null by mistake is not passed over
    // silently. The 13 spin boxes have no text; with these 25 they make up the 38 rows.
    EXPECT_EQ(texts, 6 + 13 + 6); // group titles, labels, buttons
}

TEST(Form, MetaObjectsNameTheClassesAndTheirSlotsInOrder)
{
    const QMetaObject& base = Genesor_DialogBase::staticMetaObject;
    const QMetaObject& impl = Genesor_DialogImpl::staticMetaObject;
    EXPECT_STREQ(base.className(), "Genesor_DialogBase");
    EXPECT_STREQ(base.superClass()->className(), "QDialog");
    EXPECT_STREQ(impl.className(), "Genesor_DialogImpl");
    EXPECT_STREQ(impl.superClass()->className(), "Genesor_DialogBase");

    // The derived class declares the same six slots again, in a different order and privately, so
    // both the signatures and the access are compared per class.
    std::vector<QMetaMethod::Access> baseAccess, implAccess;
    EXPECT_EQ(slotSignatures(base, &baseAccess),
              (std::vector<std::string>{"handleCreateCube()", "handleCreateCylinder()", "handleCreateEdge()",
                                        "handleCreatePlane()", "handleCreateSphere()", "handleCreateFromActive()"}));
    EXPECT_EQ(baseAccess, std::vector<QMetaMethod::Access>(6, QMetaMethod::Public));
    EXPECT_EQ(slotSignatures(impl, &implAccess),
              (std::vector<std::string>{"handleCreateSphere()", "handleCreateEdge()", "handleCreatePlane()",
                                        "handleCreateCube()", "handleCreateCylinder()", "handleCreateFromActive()"}));
    EXPECT_EQ(implAccess, std::vector<QMetaMethod::Access>(6, QMetaMethod::Private));
    for (const QMetaObject* meta : {&base, &impl}) {
        EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 6); // no signals
        // Count equal to offset means the class adds nothing of that kind to what it inherits.
        EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());
        EXPECT_EQ(meta->enumeratorCount(), meta->enumeratorOffset());
        EXPECT_EQ(meta->classInfoCount(), meta->classInfoOffset());
    }
}

namespace {
// A Qt message handler is a plain function and cannot capture a local list, so the test passes its
// list through this pointer. Null means nothing is being collected.
QStringList* capturedWarnings = nullptr;
// While installed, it replaces the previous handler completely: messages other than warnings are
// dropped, not passed on.
void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg && capturedWarnings)
        *capturedWarnings << message;
}
} // namespace

TEST(Form, EachButtonOfTheBareFormWarnsOnceThroughItsSlot)
{
    Genesor_DialogBase dialog;
    const std::pair<const char*, const char*> buttons[] = {
        {"PushButton1", "handleCreateSphere"},  {"PushButton1_2", "handleCreateEdge"},
        {"PushButton1_2_2", "handleCreatePlane"}, {"PushButton4", "handleCreateCube"},
        {"PushButton5", "handleCreateCylinder"}, {"PushButton6", "handleCreateFromActive"},
    };
    for (const auto& [button, slot] : buttons) {
        // Each button gets a fresh list, so the comparison shows exactly one warning per click.
        // The pointer is set before the handler is installed and cleared after it is removed,
        // because the list dies with the loop pass.
        QStringList warnings;
        capturedWarnings = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler(captureWarning);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
        qInstallMessageHandler(previous);
        capturedWarnings = nullptr;
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Genesor_DialogBase::%1(): Not implemented yet!").arg(QLatin1String(slot))})
            << button;
    }
}

// The program drives the dialog through its table: every group, button and
// spin box it names is on the form, each in its own group.
TEST(Form, TheProgramsDialogTableNamesTheFormsWidgetsInTheirGroups)
{
    Genesor_DialogImpl dialog;
    for (const DialogModel& row : dialogModels()) {
        // Found independently of the button and spin boxes, so each can be checked to sit directly
        // in this group and not under a neighbour's.
        const auto* group = dialog.findChild<QGroupBox*>(QLatin1String(row.group));
        ASSERT_NE(group, nullptr) << row.command;
        QPushButton* button = dialogCreateButton(dialog, row.model);
        ASSERT_NE(button, nullptr) << row.command;
        EXPECT_EQ(button->parentWidget(), group) << row.command;
        for (const DialogOption& option : row.options) {
            const QSpinBox* spinBox = dialogSpinBox(dialog, option);
            ASSERT_NE(spinBox, nullptr) << option.spinBox;
            EXPECT_EQ(spinBox->parentWidget(), group) << option.spinBox;
        }
    }
}
