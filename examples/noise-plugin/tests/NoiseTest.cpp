// The noise's statistics and repeatability, and the plug-in run as a host
// runs it: loaded by file name, its dialog driven like a user would.
#include "AddNoise.h"
#include "PluginInterface.h"
#include "Scene.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLibrary>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace {

// n surfels spread evenly over the unit sphere (a Fibonacci lattice), with
// outward normals and tangent axes, built through the host's operations.
std::unique_ptr<Object> sphereCloud(int n)
{
    // Returned through a unique_ptr, so a check that fails and leaves the test early still frees
    // the cloud, unless it was released to the scene.
    auto object = std::make_unique<Object>(QStringLiteral("Cloud"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object->getSurfelCollection();
    surfels->reserve(n);
    // The golden angle, about 2.39996 radians or 137.5 degrees: turning by it from one surfel to
    // the next keeps them from lining up in columns.
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        // Heights are the midpoints of n equal slices of [-1, 1], and equal slices of a sphere
        // have equal area. For n = 1000 they run from 0.999 down to -0.999, so no surfel sits on a
        // pole and r stays above 0.
        const double z = 1.0 - 2.0 * (i + 0.5) / n;
        const double r = std::sqrt(1.0 - z * z);
        const Vector3D p(float(r * std::cos(golden * i)), float(r * std::sin(golden * i)), float(z));
        Vector3D a, b;
        p.getTwoOrthogonals(a, b);
        SurfelInterface* surfel = surfels->addSurfel(false);
        Scene::getInstance()->setSurfelPosition(surfel, p, false);
        // On a unit sphere centred at the origin a point is its own outward normal, so p serves as
        // both.
        Scene::getInstance()->setSurfelNormalTangentAxesSystem(surfel, p, a, b, false);
    }
    return object;
}

// Copies the records into a byte array of its own, so a snapshot taken before a call can be
// compared afterwards. Comparing two results covers positions, normals and tangent axes at once,
// bit for bit.
QByteArray bytesOf(const Object& object)
{
    const SurfelCollection* surfels = object.getSurfelCollection();
    return QByteArray(reinterpret_cast<const char*>(surfels->data()),
                      qsizetype(surfels->getNofSurfels() * sizeof(SurfelRecord)));
}

// Mean and standard deviation of values.
struct Spread
{
    double mean = 0, deviation = 0;
};
// Takes two passes, the mean first, and divides by n - 1 because the mean comes from the same
// samples. Needs at least two values: {1, 2, 3} gives mean 2 and deviation sqrt(2 / 2) = 1.
Spread spreadOf(const std::vector<double>& values)
{
    double sum = 0, squares = 0;
    for (double v : values)
        sum += v;
    const double mean = sum / double(values.size());
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return {mean, std::sqrt(squares / double(values.size() - 1))};
}

// The square root is 200, so the mean may be off by 4 * 0.01 / 200 = 0.0002, which is 2% of the
// noise size.
constexpr int count = 40000;
constexpr double size = 0.01;
// Four standard errors: the mean of n samples, and (roughly) their deviation.
const double meanTolerance = 4 * size / std::sqrt(double(count));
// About 0.00014. The seeds in the tests are fixed, so a result within the tolerances does not
// drift out of them from run to run.
const double deviationTolerance = 4 * size / std::sqrt(2.0 * count);

} // namespace

// Qt Test runs each private slot as one test. They share the one Scene instance, so the test that
// adds objects to it also clears it.
class NoiseTest : public QObject
{
    Q_OBJECT

private slots:
    void sameSeedGivesTheSameBytesAndLeavesTheSourceAlone()
    {
        const auto source = sphereCloud(1000);
        const QByteArray before = bytesOf(*source);
        for (NoiseDirection direction : {NoiseDirection::AlongNormal, NoiseDirection::EveryDirection}) {
            const std::unique_ptr<Object> first(makeNoisyCopy(*source, {size, direction, 7}));
            const std::unique_ptr<Object> second(makeNoisyCopy(*source, {size, direction, 7}));
            const std::unique_ptr<Object> other(makeNoisyCopy(*source, {size, direction, 8}));
            QCOMPARE(first->getName(), QStringLiteral("Cloud + noise"));
            QCOMPARE(first->getPropertyDescriptor(), source->getPropertyDescriptor());
            QCOMPARE(bytesOf(*first), bytesOf(*second));
            QVERIFY(bytesOf(*first) != bytesOf(*other));
            // Without this, a copy that ignored the size and added no noise would still match its
            // twin.
            QVERIFY(bytesOf(*first) != before);
        }
        QCOMPARE(bytesOf(*source), before);
    }

    void alongTheNormalTheOffsetHasTheSizeAskedForAndNoSidewaysPart()
    {
        auto source = sphereCloud(count);
        // A surfel without a normal has no direction to move in.
        SurfelInterface* still = source->getSurfelCollection()->addSurfel(false);
        Scene::getInstance()->setSurfelPosition(still, {1, 2, 3}, false);
        const std::unique_ptr<Object> copy(makeNoisyCopy(*source, {size, NoiseDirection::AlongNormal, 3}));
        QCOMPARE(copy->getSurfelCollection()->getNofSurfels(), count + 1);
        std::vector<double> along;
        double sideways = 0;
        // Stops before the surfel without a normal, whose zero offset does not belong in the
        // statistics.
        for (int i = 0; i < count; ++i) {
            const SurfelRecord& from = source->getSurfelCollection()->at(i);
            const SurfelRecord& to = copy->getSurfelCollection()->at(i);
            QVERIFY(to.normal == from.normal && to.axisOne == from.axisOne && to.axisTwo == from.axisTwo);
            const Vector3D offset = to.position - from.position;
            // The normal has unit length, so the dot product is the signed distance moved along
            // it.
            const double a = Vector3D::dotProduct(offset, from.normal);
            along.push_back(a);
            const Vector3D rest = offset - from.normal * float(a);
            // Keeps the largest sideways distance, not an average, so a single stray surfel fails
            // the test.
            sideways = std::max(sideways, std::sqrt(Vector3D::dotProduct(rest, rest)));
        }
        const Spread spread = spreadOf(along);
        QVERIFY2(std::abs(spread.mean) < meanTolerance, qPrintable(QString::number(spread.mean)));
        QVERIFY2(std::abs(spread.deviation - size) < deviationTolerance, qPrintable(QString::number(spread.deviation)));
        // Only the rounding of positions near 1 to float is left sideways.
        QVERIFY2(sideways < 1e-6, qPrintable(QString::number(sideways)));
        QVERIFY(copy->getSurfelCollection()->at(count).position == Vector3D(1, 2, 3));
    }

    void inEveryDirectionEachAxisHasTheSizeAskedFor()
    {
        const auto source = sphereCloud(count);
        const std::unique_ptr<Object> copy(makeNoisyCopy(*source, {size, NoiseDirection::EveryDirection, 5}));
        std::vector<double> axes[4]; // x, y, z and along the normal
        for (int i = 0; i < count; ++i) {
            const SurfelRecord& from = source->getSurfelCollection()->at(i);
            const Vector3D offset = copy->getSurfelCollection()->at(i).position - from.position;
            for (int axis = 0; axis < 3; ++axis)
                axes[axis].push_back(offset[axis]);
            // Independent noise of equal size on three axes has that same deviation along any unit
            // vector, so the fourth list must pass the same limits. It would fail if the axes were
            // correlated.
            axes[3].push_back(Vector3D::dotProduct(offset, from.normal));
        }
        for (const std::vector<double>& values : axes) {
            const Spread spread = spreadOf(values);
            QVERIFY2(std::abs(spread.mean) < meanTolerance, qPrintable(QString::number(spread.mean)));
            QVERIFY2(std::abs(spread.deviation - size) < deviationTolerance, qPrintable(QString::number(spread.deviation)));
        }
    }

    void theHostLoadsThePluginAndItsDialogAddsTheNoisyCopy()
    {
        QLibrary library(QStringLiteral(NOISE_PLUGIN_FILE));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        const auto create = reinterpret_cast<CreatePluginFunction>(library.resolve("createPlugin"));
        const auto name = reinterpret_cast<GetPluginNameFunction>(library.resolve("getPluginName"));
        const auto description = reinterpret_cast<GetPluginDescriptionFunction>(library.resolve("getPluginDescription"));
        QVERIFY(create && name && description);
        QCOMPARE(QString::fromUtf8(name()), QStringLiteral("Add noise"));
        // Destroying the QLibrary at the end of the test does not unload it, so the plug-in's code
        // stays valid for this pointer and for the dialog.
        static PluginInterface* plugin = create(); // kept to the end, as a host keeps it
        QVERIFY(plugin && plugin->isAvailable());
        plugin->execute();
        QDialog* dialog = nullptr;
        // execute() returns nothing, so the dialog is looked up by object name among the
        // application's top-level windows.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("noiseDialog") && widget->isVisible())
                dialog = static_cast<QDialog*>(widget);
        QVERIFY(dialog);
        auto* add = dialog->findChild<QPushButton*>(QStringLiteral("addNoiseButton"));
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("noiseStatus"));
        QVERIFY(add && status);

        Scene* scene = Scene::getInstance();
        scene->clear();
        // click() runs the connected handler before it returns, so the outcome can be checked at
        // once. The cleared scene has no active object, which leads to the refusal.
        add->click();
        QCOMPARE(scene->getNofObjects(), 0);
        QVERIFY(status->text().startsWith(QLatin1String("No active object")));

        auto source = sphereCloud(2000);
        // Computed while source still owns the cloud, with the same settings the dialog is given
        // below.
        const std::unique_ptr<Object> expected(makeNoisyCopy(*source, {0.05, NoiseDirection::EveryDirection, 42}));
        // release() empties source, so this plain pointer keeps the cloud reachable while the
        // scene owns it.
        Object* active = source.get();
        scene->addObject(source.release(), true, true);
        // 0.05 fits the spin box's six decimals, so the dialog passes on the same number as the
        // direct call above.
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("noiseSize"))->setValue(0.05);
        dialog->findChild<QComboBox*>(QStringLiteral("noiseDirection"))->setCurrentIndex(1);
        dialog->findChild<QSpinBox*>(QStringLiteral("noiseSeed"))->setValue(42);
        add->click();
        QCOMPARE(scene->getNofObjects(), 2);
        const Object* copy = scene->getObject(1);
        // The copy is now the active object, so another click would add noise to the copy, not to
        // the original cloud.
        QCOMPARE(scene->getActiveObject(), copy);
        QCOMPARE(copy->getSurfelCollection()->getNofSurfels(), active->getSurfelCollection()->getNofSurfels());
        QCOMPARE(bytesOf(*copy), bytesOf(*expected));
        // Matching expected is not enough, since both come from the same function: this shows that
        // every surfel really moved.
        int moved = 0;
        for (int i = 0; i < 2000; ++i)
            moved += !(copy->getSurfelCollection()->at(i).position == active->getSurfelCollection()->at(i).position);
        QCOMPARE(moved, 2000);
        QCOMPARE(status->text(), QStringLiteral("Added %1: 2000 surfels.").arg(copy->getName()));
        scene->clear();
    }
};

QTEST_MAIN(NoiseTest)
#include "NoiseTest.moc"
