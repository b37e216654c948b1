#pragma once

// What the benchmark programs share: the cores, the clocks, where output
// files go, and a launcher that runs the program as a child of its own (for
// the child's peak memory), timed less its start-up.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Cores this process may run on.
inline unsigned int usableCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

inline double clockSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline std::string outputFolder()
{
    const char* folder = std::getenv("GENESOR_BENCH_DIR");
    return folder && *folder ? folder : ".";
}

// A small process, forked before the benchmark grows, that starts the
// program for it: a child's peak memory counts the memory of the process
// that started it, so the benchmark cannot start the program itself.
struct Launcher
{
    int requests = -1, answers = -1;

    void start(const std::string& program)
    {
        int toLauncher[2], fromLauncher[2];
        if (pipe(toLauncher) != 0 || pipe(fromLauncher) != 0)
            return;
        if (fork() == 0) {
            close(toLauncher[1]);
            close(fromLauncher[0]);
            serve(program, toLauncher[0], fromLauncher[1]);
            _exit(0);
        }
        close(toLauncher[0]);
        close(fromLauncher[1]);
        requests = toLauncher[1];
        answers = fromLauncher[0];
    }

    // Runs the program with arguments; its wall seconds and peak RSS in bytes.
    bool run(const std::vector<std::string>& arguments, double& seconds, double& peakBytes) const
    {
        std::string line;
        for (const std::string& a : arguments)
            line += a + '\n';
        line += '\n';
        double answer[3] = {};
        if (requests < 0 || write(requests, line.data(), line.size()) != ssize_t(line.size())
            || read(answers, answer, sizeof answer) != ssize_t(sizeof answer))
            return false;
        seconds = answer[0];
        peakBytes = answer[1];
        return answer[2] == 0;
    }

private:
    static void serve(const std::string& program, int in, int out)
    {
        FILE* requests = fdopen(in, "r");
        char buffer[4096];
        std::vector<std::string> arguments;
        while (requests && std::fgets(buffer, sizeof buffer, requests)) {
            std::string argument(buffer);
            argument.pop_back();
            if (!argument.empty()) {
                arguments.push_back(argument);
                continue;
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            double answer[3] = {0, 0, 1};
            const double begin = clockSeconds(CLOCK_MONOTONIC);
            const pid_t child = fork();
            if (child == 0) {
                const int quiet = open("/dev/null", O_WRONLY);
                dup2(quiet, 1);
                execv(program.c_str(), argv.data());
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            if (child > 0 && wait4(child, &status, 0, &usage) == child) {
                answer[0] = clockSeconds(CLOCK_MONOTONIC) - begin;
                answer[1] = double(usage.ru_maxrss) * 1024;
                answer[2] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
            }
            if (write(out, answer, sizeof answer) != ssize_t(sizeof answer))
                return;
            arguments.clear();
        }
    }
};
// A run of the program, and the file it writes, removed before and after.
struct ProgramRun
{
    std::vector<std::string> arguments;
    std::string output;
};

// Each iteration: the median of pairs whole - startUp run back to back, so
// that one disturbed pair does not make the figure, each run writing a new
// file; counters: the peak memory and each one's median.
inline void timeLessStartUp(benchmark::State& state, const Launcher& launcher, const ProgramRun& startUp,
                            const ProgramRun& whole, std::size_t pairs)
{
    const auto median = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    double peak = 0;
    std::vector<double> startUps, wholes;
    for (auto _ : state) {
        std::vector<double> differences;
        for (std::size_t k = 0; k < pairs; ++k) {
            double small = 0, large = 0, bytes = 0;
            std::remove(startUp.output.c_str());
            if (!launcher.run(startUp.arguments, small, bytes)) {
                state.SkipWithError("the start-up run of the program failed");
                break;
            }
            std::remove(whole.output.c_str());
            if (!launcher.run(whole.arguments, large, bytes)) {
                state.SkipWithError("the program failed");
                break;
            }
            startUps.push_back(small);
            wholes.push_back(large);
            differences.push_back(large - small);
            peak = std::max(peak, bytes);
        }
        if (differences.size() < pairs)
            break;
        state.SetIterationTime(std::max(1e-6, median(differences)));
    }
    std::remove(startUp.output.c_str());
    std::remove(whole.output.c_str());
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["start_up_s"] = startUps.empty() ? 0 : median(startUps);
    state.counters["whole_s"] = wholes.empty() ? 0 : median(wholes);
}

} // namespace bench
