// Reading a PLY file, copying the active object through the host, and
// writing a PLY file, for a cloud of 10 million points (GENESOR_BENCH_POINTS
// sets another count). Each is timed against fread or fwrite of the same
// bytes in the same iteration; the counter "ratio" is our time over theirs.
// The writer syncs the file to the disk before it renames it into place, so
// its baseline is fwrite followed by fdatasync; bare fwrite, which leaves the
// data in the page cache, is reported beside it.
#include "DialogTable.h"
#include "Genesor_DialogImpl.h"
#include "Object.h"
#include "PlyReader.h"
#include "PlyWriter.h"
#include "Scene.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int pointCount()
{
    const char* text = std::getenv("GENESOR_BENCH_POINTS");
    return text ? std::atoi(text) : 10'000'000;
}

// The cloud, in the scene as its active object, its file, and a second path
// for writing, made once.
struct Fixture
{
    QTemporaryDir folder;
    QString cloudPath = folder.filePath(QStringLiteral("cloud.ply"));
    QString outputPath = folder.filePath(QStringLiteral("out.ply"));
    Object* cloud = nullptr; // owned by the scene
    std::uint64_t fileBytes = 0;

    Fixture()
    {
        const int n = pointCount();
        std::vector<SurfelRecord> surfels(std::size_t(n), SurfelRecord{});
        for (int i = 0; i < n; ++i) {
            const float t = float(i);
            surfels[std::size_t(i)] = {{t, -t, t * 0.5f}, {0.6f, 0.8f * float(i % 3), 1}, {1, 0, 0}, {0, 1, 0}};
        }
        cloud = new Object(QStringLiteral("cloud"), SurfelInterface::BaseSurfel_PropertyDescriptor);
        cloud->getSurfelCollection()->assign(std::move(surfels));
        Scene::getInstance()->addObject(cloud, true, true);
        QString error;
        if (!writePly(cloudPath, *cloud, {}, error))
            std::fprintf(stderr, "%s\n", qUtf8Printable(error)), std::exit(1);
        fileBytes = std::uint64_t(QFile(cloudPath).size());
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// fread of the whole file into fresh memory, as a reader of it would.
double freadSeconds(const QString& path, std::uint64_t bytes)
{
    const Clock::time_point start = Clock::now();
    std::unique_ptr<char[]> buffer(new char[bytes]);
    std::FILE* file = std::fopen(qUtf8Printable(path), "rb");
    const std::size_t got = std::fread(buffer.get(), 1, bytes, file);
    std::fclose(file);
    benchmark::DoNotOptimize(buffer.get());
    if (got != bytes)
        std::exit(1);
    return seconds(start);
}

// fwrite of the bytes to a new file; durable, when asked, as the writer is:
// it syncs its data to the disk before it renames the file into place.
double fwriteSeconds(const QString& path, const char* data, std::uint64_t bytes, bool durable)
{
    const Clock::time_point start = Clock::now();
    std::FILE* file = std::fopen(qUtf8Printable(path), "wb");
    const std::size_t put = std::fwrite(data, 1, bytes, file);
    std::fflush(file);
    if (durable)
        ::fdatasync(fileno(file));
    std::fclose(file);
    if (put != bytes)
        std::exit(1);
    return seconds(start);
}

void report(benchmark::State& state, double ours, double theirs, const char* baselineName)
{
    const Fixture& f = fixture();
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.fileBytes));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * f.cloud->getSurfelCollection()->getNofSurfels());
    state.counters[baselineName] = benchmark::Counter(theirs / double(state.iterations()));
    state.counters["ratio"] = ours / theirs;
}

void readPlyFile(benchmark::State& state)
{
    Fixture& f = fixture();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        theirs += freadSeconds(f.cloudPath, f.fileBytes);
        const Clock::time_point start = Clock::now();
        QString error;
        std::unique_ptr<Object> object = readPly(f.cloudPath, error);
        const double elapsed = seconds(start);
        if (!object)
            state.SkipWithError(qPrintable(error));
        ours += elapsed;
        state.SetIterationTime(elapsed);
        object.reset();
    }
    report(state, ours, theirs, "fread_s");
}

void writePlyFile(benchmark::State& state)
{
    Fixture& f = fixture();
    const SurfelCollection& surfels = *f.cloud->getSurfelCollection();
    const char* bytes = reinterpret_cast<const char*>(surfels.data());
    double ours = 0, theirs = 0, theirsToCache = 0;
    for (auto _ : state) {
        // Each write starts with no dirty pages left by the one before, so
        // that none is slowed down by another's write-back.
        ::sync();
        theirs += fwriteSeconds(f.outputPath, bytes, f.fileBytes, true);
        QFile::remove(f.outputPath);
        ::sync();
        theirsToCache += fwriteSeconds(f.outputPath, bytes, f.fileBytes, false);
        QFile::remove(f.outputPath);
        ::sync();
        const Clock::time_point start = Clock::now();
        QString error;
        const bool written = writePly(f.outputPath, *f.cloud, {QStringLiteral("genesor bench")}, error);
        const double elapsed = seconds(start);
        if (!written)
            state.SkipWithError(qPrintable(error));
        ours += elapsed;
        state.SetIterationTime(elapsed);
        QFile::remove(f.outputPath);
    }
    report(state, ours, theirs, "fwrite_fdatasync_s");
    state.counters["fwrite_s"] = theirsToCache / double(state.iterations());
    state.counters["ratio_to_fwrite"] = ours / theirsToCache;
}

// The "From Active" button's slot, with the cloud as the active object.
void copyActiveObject(benchmark::State& state)
{
    Fixture& f = fixture();
    Scene* scene = Scene::getInstance();
    Object* source = f.cloud;
    scene->setActiveObject(source);
    Genesor_DialogImpl dialog;
    QPushButton* button = dialogCreateButton(dialog, Model::Copy);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        theirs += freadSeconds(f.cloudPath, f.fileBytes);
        const Clock::time_point start = Clock::now();
        button->click();
        const double elapsed = seconds(start);
        ours += elapsed;
        state.SetIterationTime(elapsed);
        if (scene->getActiveObject() == source)
            state.SkipWithError("no copy was made");
        scene->deleteObject(scene->getActiveObject());
        scene->setActiveObject(source);
    }
    report(state, ours, theirs, "fread_s");
}

} // namespace

BENCHMARK(readPlyFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(copyActiveObject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(writePlyFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
