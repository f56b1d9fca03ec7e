// The start-up of the command as a whole process: spawning `sondrel`, the dynamic loader
// mapping and relocating its libraries, the static initialisation, building the command
// line, and a trivial action. Goal: `sondrel --version` and a `sondrel call` of a routine
// that does almost nothing each within a few ms of a bare C++ program's start (under 4 ms
// on this machine, where /bin/true takes about 1 ms and a bare C++ program about 1.8 ms).
// Every command pays this before its own work, so it is a floor under every whole-command
// figure of bench/time_commands.sh.
//
//   build/bench/bench_startup --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// The command is build/sondrel beside this benchmark's folder; SONDREL_COMMAND=PATH times
// another build of it (e.g. a reference build, side by side in the same minute).
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "sondrel/routine_table.h"

extern char** environ;

namespace {

// The command: SONDREL_COMMAND, else ../sondrel from this benchmark's own folder.
std::string command_path() {
  if (const char* path = std::getenv("SONDREL_COMMAND"); path && *path) return path;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "sondrel").string();
}

// A file holding `text`, for a run's standard input; removed at exit.
class InputFile {
 public:
  explicit InputFile(const std::string& text) {
    char name[] = "/tmp/sondrel-startup-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("cannot write a temporary file");
    close(fd);
    path_ = name;
  }
  ~InputFile() { std::remove(path_.c_str()); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `argv` to its end with standard input from `input` ("" = /dev/null) and standard
// output and error to /dev/null; fails the benchmark unless it exits with status 0.
bool run_once(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    state.SkipWithError(("cannot start " + argv[0]).c_str());
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError((argv[0] + " did not exit with status 0").c_str());
    return false;
  }
  return true;
}

void time_runs(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input = "") {
  for (auto _ : state)
    if (!run_once(state, argv, input)) break;
}

// The floor: a process that does nothing.
void BM_TrueProcess(benchmark::State& state) { time_runs(state, {"/bin/true"}); }
BENCHMARK(BM_TrueProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loading, initialisation and the command line, and one line out.
void BM_Version(benchmark::State& state) { time_runs(state, {command_path(), "--version"}); }
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole `sondrel call` path on a routine that does almost nothing: the routine table,
// the JSON reader and writer, the device stand-in.
void BM_CallTiny(benchmark::State& state) {
  static const InputFile input("[[1,10]]");
  time_runs(state, {command_path(), "call", "db"}, input.path());
}
BENCHMARK(BM_CallTiny)->Unit(benchmark::kMillisecond)->UseRealTime();

// In-process, the two pieces of the start-up that are the command's own work: the table of
// routines behind `sondrel call` (each subsystem's registration and the sort by name) and
// the command line with every subcommand and option (main.cpp's CLI11 application).
void BM_RoutineTableRegistration(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<sondrel::RoutineEntry> table;
    sondrel::register_signals(table);
    sondrel::register_probe(table);
    sondrel::register_measure(table);
    sondrel::register_analysis(table);
    sondrel::register_correction(table);
    std::sort(table.begin(), table.end(),
              [](const sondrel::RoutineEntry& a, const sondrel::RoutineEntry& b) { return a.name < b.name; });
    benchmark::DoNotOptimize(table.data());
  }
}
BENCHMARK(BM_RoutineTableRegistration)->Unit(benchmark::kMicrosecond);

void BM_CommandLineConstruction(benchmark::State& state) {
  for (auto _ : state) {
    CLI::App app{"sondrel"};
    std::vector<sondrel::host::Action> actions = sondrel::host::add_commands(app);
    benchmark::DoNotOptimize(actions.data());
  }
}
BENCHMARK(BM_CommandLineConstruction)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
