#include "host/formats/staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "host/formats/result_json.h"
#include "host/interrupt.h"
#include "sondrel/calibration/errors.h"

namespace sondrel::host {

namespace fs = std::filesystem;

namespace {

// A result.json larger than this is no calibration's (a calibration's is well below 1 MB).
constexpr std::uintmax_t largest_result_json = 64u << 20;

const char* const fixed_names[] = {"result.json",      "impulse.wav", "camilladsp.yml",
                                   "equalizerapo.txt", "bank.txt",    "report.html"};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Whether `entry` is ".NAME" + `kind` + digits: a staging or set-aside directory of ours.
bool is_ours(std::string_view entry, const std::string& name, std::string_view kind) {
  const std::string prefix = "." + name + std::string(kind);
  return entry.size() > prefix.size() && entry.substr(0, prefix.size()) == prefix &&
         all_digits(entry.substr(prefix.size()));
}

std::string errno_text(int e) { return std::strerror(e); }

// A fresh name beside `parent`: ".NAME" + kind + six digits, not taken.
fs::path fresh_name(const fs::path& parent, const std::string& name, const char* kind) {
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(random() % 1000000));
    const fs::path p = parent / ("." + name + kind + digits);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
  throw OutputError("cannot find a free name beside " + (parent / name).string());
}

// Flushes a file or directory to the disk; a failure only costs durability over a crash.
void flush(const fs::path& p, bool directory) {
  const int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Flushes every regular file of `dir` but those named in `done`.
void flush_files(const fs::path& dir, const std::set<std::string>& done) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file(ec) && !done.count(e.path().filename().string())) flush(e.path(), false);
}

bool force_rename_aside() {
  const char* v = std::getenv("SONDREL_TEST_NO_EXCHANGE");
  return v && std::string(v) == "1";
}

// The file system cannot exchange two names (or the kernel lacks the call).
bool exchange_unsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }

bool result_is_calibration(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > largest_result_json) return false;
  // The fast reader first (a calibration's result.json is over a megabyte); the document
  // reader for what it refuses but JSON allows (integers beyond 64 bits).
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.load(path.string()).get(doc) == simdjson::SUCCESS) {
    simdjson::dom::object fields;
    if (doc.get_object().get(fields) != simdjson::SUCCESS) return false;
    // A repeated key counts once, its last value standing, as the document reader takes it.
    bool is_calibration = false;
    for (const auto field : fields)
      if (field.key == "schema")
        is_calibration = field.value.is_string() && field.value.get_string().value_unsafe() == result_schema;
    return is_calibration;
  }
  std::ifstream in(path, std::ios::binary);
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return false;
  const auto schema = j.find("schema");
  return schema != j.end() && schema->is_string() && schema->get<std::string>() == result_schema;
}

}  // namespace

bool is_calibration_file(std::string_view name) {
  for (const char* f : fixed_names)
    if (name == f) return true;
  // The report's plots: report-NAME.svg, NAME of lower-case letters and dashes.
  const std::string_view plot = "report-";
  if (name.size() > plot.size() + 4 && name.substr(0, plot.size()) == plot && name.substr(name.size() - 4) == ".svg") {
    const std::string_view figure = name.substr(plot.size(), name.size() - plot.size() - 4);
    if (std::all_of(figure.begin(), figure.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
      return true;
  }
  for (std::string_view channel : {"correction-left-", "correction-right-"})
    if (name.size() > channel.size() + 4 && name.substr(0, channel.size()) == channel &&
        name.substr(name.size() - 4) == ".wav" &&
        all_digits(name.substr(channel.size(), name.size() - channel.size() - 4)))
      return true;
  return false;
}

OutputDirectory::OutputDirectory(const fs::path& dir, std::string shown) : shown_(std::move(shown)) {
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // "out/cal/" is "out/cal"
  // A link is followed: the directory it names is the one replaced.
  p = fs::weakly_canonical(p, ec);
  if (ec || !p.has_filename() || p == p.root_path())
    throw OutputError("--out: " + shown_ + " cannot be replaced; choose a directory below it");
  dir_ = p;
  parent_ = p.parent_path();
  name_ = p.filename().string();

  // The nearest existing ancestor must be a directory before the parents can be made.
  for (fs::path a = parent_; !a.empty(); a = a.parent_path()) {
    const fs::file_status st = fs::status(a, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(st))
        throw OutputError("--out: " + shown_ + " cannot be made: " + a.string() + " is not a directory");
      break;
    }
    if (a == a.root_path()) break;
  }
  fs::create_directories(parent_, ec);
  if (ec) throw OutputError("--out: cannot write beside " + shown_ + ": " + ec.message());

  lock();
  try {
    sweep();
    check();
  } catch (...) {
    ::unlink(lock_path_.c_str());
    ::close(lock_fd_);
    lock_fd_ = -1;
    throw;
  }
  existed_ = fs::exists(fs::symlink_status(dir_ / "result.json", ec));
}

void OutputDirectory::flush_soon(const fs::path& file) {
  const std::lock_guard<std::mutex> hold(flushing_mutex_);
  try {
    flushing_.push_back(start_async([file] { flush(file, false); }));
    flushed_.insert(file.filename().string());
  } catch (const std::system_error&) {
    // No thread to be had: the file is flushed with the others at the swap.
  }
}

void OutputDirectory::flush_soon_directory() {
  const std::lock_guard<std::mutex> hold(flushing_mutex_);
  const fs::path dir = staging_;
  try {
    flushing_.push_back(start_async([dir] { flush(dir, true); }));
  } catch (const std::system_error&) {
    flush(dir, true);
  }
}

void OutputDirectory::wait_for_flushes() noexcept {
  const std::lock_guard<std::mutex> hold(flushing_mutex_);
  for (auto& f : flushing_) f.wait();
}

void OutputDirectory::discard() noexcept {
  wait_for_flushes();
  std::error_code ec;
  if (!staging_.empty() && !published_) fs::remove_all(staging_, ec);
}

OutputDirectory::~OutputDirectory() {
  discard();
  if (lock_fd_ >= 0) {
    // Removed while still held, so that a run that opens the same name afterwards makes
    // a new lock file (it checks that the one it locked is still the one of that name).
    ::unlink(lock_path_.c_str());
    ::close(lock_fd_);
  }
}

void OutputDirectory::lock() {
  lock_path_ = parent_ / ("." + name_ + ".lock");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw OutputError("--out: cannot write beside " + shown_ + ": " + errno_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      char pid[32] = {0};
      const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
      ::close(fd);
      if (e != EWOULDBLOCK) throw OutputError("--out: cannot lock " + lock_path_.string() + ": " + errno_text(e));
      std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string();
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      throw OutputError("--out: " + shown_ + " is in use by another run" +
                        (all_digits(holder) ? " (process " + holder + ")" : std::string()) +
                        "; wait for it to end or choose another directory");
    }
    // The file locked must still be the one of that name: a run that ended meanwhile
    // removed it, and a third run may have made a new one.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
      lock_fd_ = fd;
      return;
    }
    ::close(fd);
  }
  throw OutputError("--out: cannot lock " + lock_path_.string());
}

void OutputDirectory::sweep() {
  std::error_code ec;
  std::vector<fs::path> staged, aside;
  for (const auto& e : fs::directory_iterator(parent_, ec)) {
    // Only real directories: a file or a link of such a name is not ours.
    if (e.is_symlink(ec) || !e.is_directory(ec)) continue;
    const std::string entry = e.path().filename().string();
    if (is_ours(entry, name_, ".partial-")) staged.push_back(e.path());
    if (is_ours(entry, name_, ".old-")) aside.push_back(e.path());
  }
  // A staging directory holds an unpublished calibration, or, after an exchange, the
  // earlier one: both are done with.
  for (const auto& p : staged) fs::remove_all(p, ec);
  for (const auto& p : aside) {
    // Set aside and not yet replaced: the earlier calibration is the one to keep.
    if (!fs::exists(fs::symlink_status(dir_, ec))) {
      fs::rename(p, dir_, ec);
      if (!ec) continue;
    }
    fs::remove_all(p, ec);
  }
}

void OutputDirectory::check() const {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(dir_, ec);
  if (!fs::exists(st)) return;
  if (!fs::is_directory(st))
    throw OutputError("--out: " + shown_ +
                      " is not a directory; choose an empty directory or an earlier calibration's");
  struct stat self {
  }, above{};
  if (::stat(dir_.c_str(), &self) == 0 && ::stat(parent_.c_str(), &above) == 0 && self.st_dev != above.st_dev)
    throw OutputError("--out: " + shown_ + " is a mount point; choose a directory inside it");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_, ec)) names.push_back(e.path().filename().string());
  if (ec) throw OutputError("--out: cannot read " + shown_ + ": " + ec.message());
  if (names.empty()) return;
  const std::string choose = "; choose an empty directory or an earlier calibration's";
  if (!fs::exists(fs::symlink_status(dir_ / "result.json", ec)))
    throw OutputError("--out: " + shown_ + " holds files that are not a calibration (result.json missing)" + choose);
  if (!result_is_calibration(dir_ / "result.json"))
    throw OutputError("--out: " + shown_ +
                      " holds files that are not a calibration (its result.json is not a calibration's)" + choose);
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (!is_calibration_file(n) || !fs::is_regular_file(fs::symlink_status(dir_ / n, ec)))
      throw OutputError("--out: " + shown_ + " holds " + n +
                        ", which no calibration writes; move it away or choose another directory");
}

fs::path OutputDirectory::stage() {
  if (!staging_.empty()) throw OutputError("the output directory " + shown_ + " is staged already");
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = fresh_name(parent_, name_, ".partial-");
    if (fs::create_directory(p, ec)) {
      staging_ = p;
      return staging_;
    }
    if (ec && ec != std::errc::file_exists) throw OutputError("cannot write beside " + shown_ + ": " + ec.message());
  }
  throw OutputError("cannot make a staging directory beside " + shown_);
}

void OutputDirectory::publish() {
  if (staging_.empty() || published_) throw OutputError("nothing staged for " + shown_);
  check();
  // The directory's entries are all there: it is flushed while the files' flushes end.
  flush_soon_directory();
  wait_for_flushes();
  flush_files(staging_, flushed_);
  const auto fail = [&](int e) { throw OutputError("cannot replace " + shown_ + ": " + errno_text(e)); };
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir_, ec))) {
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_NOREPLACE) != 0) {
      if (!exchange_unsupported(errno)) fail(errno);
      if (::rename(staging_.c_str(), dir_.c_str()) != 0) fail(errno);
    }
    published_ = true;
    flush(parent_, true);
    return;
  }
  // The new directory takes the permissions of the one it replaces (a shared group's, say).
  struct stat earlier {};
  if (::stat(dir_.c_str(), &earlier) == 0) (void)::chmod(staging_.c_str(), earlier.st_mode & 07777);
  if (!force_rename_aside()) {
    if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) == 0) {
      published_ = true;
      flush(parent_, true);
      pause_for_test("exchanged");
      // The staging name holds the earlier calibration now.
      fs::remove_all(staging_, ec);
      return;
    }
    if (!exchange_unsupported(errno)) fail(errno);
  }
  // No exchange here: the earlier calibration aside first, removed once the new is in place.
  const fs::path aside = fresh_name(parent_, name_, ".old-");
  if (::rename(dir_.c_str(), aside.c_str()) != 0) fail(errno);
  pause_for_test("aside");
  if (::rename(staging_.c_str(), dir_.c_str()) != 0) {
    const int e = errno;
    (void)::rename(aside.c_str(), dir_.c_str());
    fail(e);
  }
  published_ = true;
  flush(parent_, true);
  fs::remove_all(aside, ec);
}

}  // namespace sondrel::host
