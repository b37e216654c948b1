// The writer's progress and cancel, and reading cancelled through the host's
// current work: a cancelled or failed save leaves the old file and no
// temporary file, a cancelled read gives no object.

#include "CurrentWork.h"
#include "Object.h"
#include "PlyBytes.h"
#include "PlyReader.h"
#include "PlyWriter.h"
#include "TestSeams.h"
#include "../UserFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Enough surfels for several of the writer's 8 MiB blocks.
std::unique_ptr<Object> largeObject()
{
    auto object = std::make_unique<Object>(QStringLiteral("Large"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    // At the 48 bytes a surfel takes in the file, 500,000 records make a body of 24,000,000 bytes,
    // so blocks of 8,388,608 bytes give two full ones and a shorter third.
    std::vector<SurfelRecord> records(500'000);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i].position = Vector3D(float(i), 1, 2);
    object->getSurfelCollection()->assign(std::move(records));
    return object;
}

} // namespace

TEST(PlyWriter, ReportsBytesUpToTheFileSizeAndACancelOrAFailedSyncLeavesTheOldFile)
{
    const std::unique_ptr<Object> large = largeObject();
    const Object& object = *large;
    for (const char* named : {"", "1"}) {
        // The seam is global to the process, so it stays set for all three saves of a pass and is
        // put back after the loop for the tests that follow.
        io::testSeams().namedTemporary = *named != '\0';
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("kept.ply"));
        ASSERT_NO_FATAL_FAILURE(writeOldFile(path, "precious"));

        // Cancelled after the second block.
        std::vector<std::uint64_t> reported;
        QString error;
        EXPECT_FALSE(ply::writePly(path, object, {}, error, [&](std::uint64_t written, std::uint64_t) {
            reported.push_back(written);
            // The first report comes before any block, with 0 bytes written. The sizes seen here
            // are therefore 1, 2 and 3, and the third call, after block two, returns false and
            // stops the save.
            return reported.size() < 3;
        }));
        EXPECT_EQ(error, QStringLiteral("writing %1 was cancelled").arg(path));
        EXPECT_EQ(contents(path), QByteArray("precious"));
        // Hidden files are listed too, so that a temporary file whose name starts with a dot would
        // also show up as a leftover.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});

        // The disk fails the sync that comes before the rename.
        io::testSeams().failFinalSync = true;
        EXPECT_FALSE(ply::writePly(path, object, {}, error));
        io::testSeams().failFinalSync = false;
        EXPECT_EQ(error, QStringLiteral("cannot write %1: input/output error").arg(path));
        EXPECT_EQ(contents(path), QByteArray("precious"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});

        // The cancelled save left its values here. Since each save starts again from 0, keeping
        // them would break the sorted check below.
        reported.clear();
        std::uint64_t total = 0;
        ASSERT_TRUE(ply::writePly(path, object, {}, error, [&](std::uint64_t written, std::uint64_t all) {
            reported.push_back(written);
            total = all;
            return true;
        })) << qPrintable(error);
        EXPECT_EQ(total, std::uint64_t(QFileInfo(path).size()));
        EXPECT_EQ(reported.front(), 0u);
        EXPECT_EQ(reported.back(), total);
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        // A full save reports 0 and then once after each of the three blocks, so at least four
        // values are expected.
        EXPECT_GT(reported.size(), 3u);
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.ply"});
    }
    io::testSeams().namedTemporary = false;
}

TEST(PlyWriter, AReadCancelledAtItsFirstReportGivesNoObject)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cloud.ply"));
    QString error;
    ASSERT_TRUE(ply::writePly(path, *largeObject(), {}, error)) << qPrintable(error);

    // A local struct cannot use the test's own local variables, so the observer carries its own
    // copy of the path, which must be set before the read starts.
    struct CancelAtFirstRead : WorkObserver
    {
        int reports = 0;
        void progress(const WorkStatus& status) override
        {
            ++reports;
            EXPECT_EQ(status.phase, WorkPhase::Reading);
            EXPECT_EQ(status.total, std::uint64_t(QFileInfo(path).size()));
            // Cancelling from inside the report lets the test check that the reader stops at once:
            // a second report would make the count below 2.
            work::cancel();
        }
        QString path;
    } observer;
    observer.path = path;
    {
        // The scope ends before the last read of this test. That read must succeed, which shows
        // that neither the observer nor its cancel outlasts the scope.
        const WorkScope scope(&observer);
        EXPECT_EQ(ply::readPly(path, error), nullptr);
    }
    EXPECT_EQ(observer.reports, 1);
    EXPECT_TRUE(error.contains(QLatin1String("reading was cancelled"))) << qPrintable(error);
    EXPECT_NE(ply::readPly(path, error), nullptr) << qPrintable(error);
}

// The size of a file is counted in 64 bits: for the most surfels an object
// holds it is far past 2^31 bytes, and the header names the count in full.
TEST(PlyWriter, TheFileOfTheMostSurfelsAnObjectHoldsIsSizedPast2To31Bytes)
{
    Object object(QStringLiteral("Large"), SurfelInterface::BaseSurfel_PropertyDescriptor);
    // The first count is the smallest to pass the limit: 44739243 * 48 is 2147483664, 16 more than
    // 2^31. The second gives 103079215056 bytes.
    for (const int count : {44739243, std::numeric_limits<int>::max()}) { // 44739243 * 48 > 2^31
        // The count is passed separately from the collection, so the object can stay empty and no
        // gigabytes of surfels are needed.
        ply::PlyBytes bytes(*object.getSurfelCollection(), object.getName(), {}, count);
        EXPECT_TRUE(bytes.headerBytes().contains("element vertex " + QByteArray::number(count) + '\n'));
        // The count is widened before it is multiplied, as the product would overflow an int.
        EXPECT_EQ(bytes.total(), std::uint64_t(bytes.headerBytes().size()) + std::uint64_t(count) * 48u) << count;
    }
}
