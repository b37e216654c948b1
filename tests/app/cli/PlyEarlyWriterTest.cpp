// The early writer, begun while an object is being filled, gives the very
// file that writePly gives for the object as it ends up; a cancel leaves the
// old file and no temporary file.

#include "Object.h"
#include "PlyEarlyWriter.h"
#include "PlyWriter.h"
#include "Scene.h"
#include "TestSeams.h"
#include "../UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

using cli::PlyEarlyWriter;

namespace {

// How an object is made under an early writer, as a plug-in would make it.
struct Filling
{
    const char* what;
    int reserve, count;
    QString name = QStringLiteral("Made");
    bool changedAfterward = false; // a walk moves the first surfel once all are added
};

std::unique_ptr<Object> fill(const Filling& f)
{
    auto object = std::make_unique<Object>(f.name, SurfelInterface::BaseSurfel_PropertyDescriptor);
    SurfelCollection* surfels = object->getSurfelCollection();
    Scene* scene = Scene::getInstance();
    surfels->reserve(f.reserve);
    for (int i = 0; i < f.count; ++i) {
        SurfelInterface* surfel = surfels->addSurfel(false);
        scene->setSurfelPosition(surfel, Vector3D(float(i), 1, 2), false);
        scene->setSurfelNormalTangentAxesSystem(surfel, Vector3D(0, 0, 1), Vector3D(1, 0, 0), Vector3D(0, float(i), 1), false);
    }
    if (f.changedAfterward)
        scene->setSurfelPosition(surfels->getFirstSurfel(), Vector3D(-1, -1, -1), false);
    return object;
}

} // namespace

TEST(PlyEarlyWriter, WritesTheFileOfTheObjectAsItEndsUp)
{
    // 400,000 surfels fill many of the early writer's synced steps before the
    // end; 100,000 (4.8 MB) fill steps of a sixteenth of the file, which end
    // inside a surfel.
    const Filling fillings[] = {
        {"small, written whole at the end", 1000, 1000},
        {"a few MB, in steps smaller than 1 MiB", 100'000, 100'000},
        {"large, written while filled", 400'000, 400'000},
        {"fewer surfels than reserved", 400'000, 399'999},
        {"more surfels than reserved: the storage moves", 200'000, 400'000},
        {"a surfel changed after all were added", 400'000, 400'000, QStringLiteral("Made"), true},
        {"another name than foreseen", 400'000, 400'000, QStringLiteral("Renamed")},
    };
    for (const Filling& f : fillings) {
        SCOPED_TRACE(f.what);
        io::testSeams().namedTemporary = true;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("made.ply"));
        ASSERT_NO_FATAL_FAILURE(writeOldFile(path, "old"));
        const QStringList comments{QStringLiteral("genesor test")};

        PlyEarlyWriter writer(path, QStringLiteral("Made"), comments);
        const std::unique_ptr<Object> object = fill(f);
        // Until the write ends, the old file stays as it was beside the temporary one.
        EXPECT_EQ(contents(path), QByteArray("old"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QString error;
        std::vector<std::uint64_t> reported;
        ASSERT_TRUE(writer.write(*object, error, [&](std::uint64_t written, std::uint64_t) {
            reported.push_back(written);
            return true;
        })) << qPrintable(error);
        io::testSeams().namedTemporary = false;

        const QString expected = folder.filePath(QStringLiteral("expected.ply"));
        ASSERT_TRUE(ply::writePly(expected, *object, comments, error)) << qPrintable(error);
        EXPECT_TRUE(contents(path) == contents(expected));
        EXPECT_EQ(reported.back(), std::uint64_t(QFileInfo(path).size()));
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"expected.ply", "made.ply"}));
    }
}

// 72 MB against syncs slowed down to 40 ms each: the writes run 64 MiB ahead
// of the syncs and wait for them there, and the file still comes out whole.
TEST(PlyEarlyWriter, WritesThatRunAheadOfSlowSyncsWaitForThem)
{
    io::testSeams().earlySyncDelayMs = 40;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("made.ply"));
    PlyEarlyWriter writer(path, QStringLiteral("Made"), {});
    const std::unique_ptr<Object> object = fill({"", 1'500'000, 1'500'000});
    QString error;
    ASSERT_TRUE(writer.write(*object, error)) << qPrintable(error);
    io::testSeams().earlySyncDelayMs = 0;
    const QString expected = folder.filePath(QStringLiteral("expected.ply"));
    ASSERT_TRUE(ply::writePly(expected, *object, {}, error)) << qPrintable(error);
    EXPECT_TRUE(contents(path) == contents(expected));
}

TEST(PlyEarlyWriter, ACancelLeavesTheOldFileAndNoTemporaryFile)
{
    for (const char* named : {"", "1"}) {
        for (int count : {1000, 400'000}) {
            SCOPED_TRACE(testing::Message() << count << " surfels, named temporary: " << named);
            io::testSeams().namedTemporary = *named != '\0';
            QTemporaryDir folder;
            const QString path = folder.filePath(QStringLiteral("kept.ply"));
            ASSERT_NO_FATAL_FAILURE(writeOldFile(path, "precious"));

            PlyEarlyWriter writer(path, QStringLiteral("Made"), {});
            const std::unique_ptr<Object> object = fill({"", count, count});
            QString error;
            EXPECT_FALSE(writer.write(*object, error, [](std::uint64_t, std::uint64_t) { return false; }));
            EXPECT_EQ(error, QStringLiteral("writing %1 was cancelled").arg(path));
            EXPECT_EQ(contents(path), QByteArray("precious"));
            EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
            io::testSeams().namedTemporary = false;
        }
    }
}
