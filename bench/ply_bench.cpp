// Reading (our layout and other tools'), copying through the host and writing
// 10 million points (GENESOR_BENCH_POINTS), each against fread or fwrite of the
// same bytes in the same iteration ("ratio"). The writer syncs before its
// rename, so its baseline is fwrite + fdatasync; bare fwrite is shown beside.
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

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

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
        if (!ply::writePly(cloudPath, *cloud, {}, error))
            std::fprintf(stderr, "%s\n", qUtf8Printable(error)), std::exit(1);
        fileBytes = std::uint64_t(QFile(cloudPath).size());
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// The layouts of other tools, each the fixture's positions and normals.
enum class Layout { Floats, Doubles, Ascii };

std::string layoutHeader(const char* format, const char* type, int count)
{
    std::string header = std::string("ply\nformat ") + format + " 1.0\nelement vertex " + std::to_string(count) + '\n';
    for (const char* name : {"x", "y", "z", "nx", "ny", "nz"})
        header += std::string("property ") + type + ' ' + name + '\n';
    return header + "end_header\n";
}

// The fixture's cloud in the layout, written once to its own file.
const QString& layoutFile(Layout layout)
{
    static std::map<Layout, QString> paths;
    if (const auto found = paths.find(layout); found != paths.end())
        return found->second;
    Fixture& f = fixture();
    const SurfelCollection& surfels = *f.cloud->getSurfelCollection();
    const int n = surfels.getNofSurfels();
    const QString path = f.folder.filePath(QStringLiteral("layout%1.ply").arg(int(layout)));
    std::FILE* file = std::fopen(qUtf8Printable(path), "wb");
    const char* format = layout == Layout::Ascii ? "ascii" : "binary_little_endian";
    const std::string header = layoutHeader(format, layout == Layout::Doubles ? "double" : "float", n);
    std::fwrite(header.data(), 1, header.size(), file);
    for (int i = 0; i < n; ++i) {
        const SurfelRecord& r = surfels.at(i);
        const float values[6] = {r.position.x, r.position.y, r.position.z, r.normal.x, r.normal.y, r.normal.z};
        if (layout == Layout::Floats) {
            std::fwrite(values, sizeof(float), 6, file);
        } else if (layout == Layout::Doubles) {
            // Doubles that float rounds, as most of Open3D's are.
            const double wide[6] = {values[0] * 0.1, values[1] * 0.1, values[2] * 0.1, 0.6, values[4] * 0.1, 1};
            std::fwrite(wide, sizeof(double), 6, file);
        } else {
            char line[128];
            char* end = line;
            for (float v : values) {
                end = std::to_chars(end, line + sizeof line, v).ptr;
                *end++ = ' ';
            }
            end[-1] = '\n';
            std::fwrite(line, 1, std::size_t(end - line), file);
        }
    }
    std::fclose(file);
    return paths[layout] = path;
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

void report(benchmark::State& state, double ours, double theirs, const char* baselineName, std::uint64_t fileBytes)
{
    const Fixture& f = fixture();
    state.SetBytesProcessed(std::int64_t(state.iterations() * fileBytes));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * f.cloud->getSurfelCollection()->getNofSurfels());
    state.counters[baselineName] = benchmark::Counter(theirs / double(state.iterations()));
    state.counters["ratio"] = ours / theirs;
}

// Reads the file at path, against fread of it, in each iteration.
void readAndCompare(benchmark::State& state, const QString& path)
{
    const auto bytes = std::uint64_t(QFile(path).size());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        theirs += freadSeconds(path, bytes);
        const Clock::time_point start = Clock::now();
        QString error;
        std::unique_ptr<Object> object = ply::readPly(path, error);
        const double elapsed = seconds(start);
        if (!object)
            state.SkipWithError(qPrintable(error));
        ours += elapsed;
        state.SetIterationTime(elapsed);
        object.reset();
    }
    report(state, ours, theirs, "fread_s", bytes);
}

void readPlyFile(benchmark::State& state) { readAndCompare(state, fixture().cloudPath); }

void readOtherLayouts(benchmark::State& state)
{
    const auto layout = Layout(state.range(0));
    state.SetLabel(layout == Layout::Floats ? "floats" : layout == Layout::Doubles ? "doubles" : "ascii");
    readAndCompare(state, layoutFile(layout));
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
        const bool written = ply::writePly(f.outputPath, *f.cloud, {QStringLiteral("genesor bench")}, error);
        const double elapsed = seconds(start);
        if (!written)
            state.SkipWithError(qPrintable(error));
        ours += elapsed;
        state.SetIterationTime(elapsed);
        QFile::remove(f.outputPath);
    }
    report(state, ours, theirs, "fwrite_fdatasync_s", f.fileBytes);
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
    report(state, ours, theirs, "fread_s", f.fileBytes);
}

} // namespace

BENCHMARK(readPlyFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(readOtherLayouts)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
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
