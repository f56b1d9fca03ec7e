// The command loads libsndfile only when it opens a sound file. Stand-in for a machine
// without it: a broken libsndfile.so.1 first on the loader's path. Every command that
// reads or writes a sound file must then fail with a message that names the package, and
// every other command must run as if nothing were missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/host/command_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

struct BrokenLibraryDir {
  fs::path path;
  BrokenLibraryDir() {
    char t[] = "/tmp/sondrel-nosndfile-XXXXXX";
    path = mkdtemp(t);
    std::ofstream(path / "libsndfile.so.1") << "not a library";
    std::ofstream(path / "room.wav") << "RIFF";
  }
  ~BrokenLibraryDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  BrokenLibraryDir(const BrokenLibraryDir&) = delete;
  BrokenLibraryDir& operator=(const BrokenLibraryDir&) = delete;
};

// Sets an environment variable of the commands this process starts, while it lives (the
// process's own loader read its path at start-up and is not affected).
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LibraryLoading, WithoutLibsndfileOnlySoundFilesFailAndTheyNameThePackage) {
  const BrokenLibraryDir dir;
  const ScopedEnvironment path("LD_LIBRARY_PATH", dir.path.string());
  const std::string reason = "libsndfile cannot be loaded: " + (dir.path / "libsndfile.so.1").string() +
                             ": file too short (sound files need Debian's package libsndfile1)";
  const std::string wav = (dir.path / "room.wav").string();

  struct Case {
    std::string what, args, stdin_text;
    int status;
    std::string err_part;  // "" : standard error stays empty
  };
  const Case cases[] = {
      {"reading a design's impulse responses", "design " + wav + " --out " + (dir.path / "d").string(), "", 1,
       "error: cannot read " + wav + ": " + reason},
      {"writing the test signals", "signals --out " + (dir.path / "s").string(), "", 1, reason},
      {"a routine reading a room file", "call Rprobe --room " + wav, "[[[0,0],[0,0]],4,48000]", 1, reason},
      {"the version", "--version", "", 0, ""},
      {"a routine on its inputs", "call db", "[[1,10]]", 0, ""},
      {"the example settings", "settings", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::CommandResult r = test::run_sondrel(c.args, c.stdin_text);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err_part.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace sondrel
