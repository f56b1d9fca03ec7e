#include "host/formats/outputs.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/formats/report_data.h"
#include "host/formats/result_json.h"
#include "host/interrupt.h"
#include "host/report/report.h"
#include "sondrel/calibration/errors.h"
#include "sondrel/calibration/exports.h"
#include "sondrel/calibration/output_files.h"
#include "sondrel/frame/started_thread.h"

namespace sondrel::host {

namespace fs = std::filesystem;

namespace {

// A step of the writing on its own thread.
template <typename Step>
auto started(Step&& step) {
  return start_async(std::forward<Step>(step));
}

// A text file written in parts, under a temporary name beside its own until finish()
// renames it (as write_text_file writes one): result.json is written curve by curve while
// the rest of it and of the calibration is made, its bulk flushed on a helper thread, and
// only its end is left to write and flush after.
class FileInParts {
 public:
  explicit FileInParts(fs::path path)
      : path_(std::move(path)),
        temporary_(path_.parent_path() / ("." + path_.filename().string() + ".partial-" + std::to_string(::getpid()))) {
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);  // as a stream makes it
    if (fd_ < 0) throw OutputError("cannot write " + path_.string() + ": the file cannot be created");
  }
  FileInParts(const FileInParts&) = delete;
  FileInParts& operator=(const FileInParts&) = delete;
  ~FileInParts() {
    if (fd_ >= 0) ::close(fd_);
    if (!finished_) ::unlink(temporary_.c_str());
  }

  void append(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw OutputError("cannot write " + path_.string() + ": disk full or I/O error");
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The name it is written under until finish().
  const fs::path& temporary() const noexcept { return temporary_; }
  void finish() {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throw OutputError("cannot write " + path_.string() + ": disk full or I/O error");
    std::error_code ec;
    fs::rename(temporary_, path_, ec);
    if (ec) throw OutputError("cannot write " + path_.string() + ": " + ec.message());
    finished_ = true;
  }

 private:
  fs::path path_, temporary_;
  int fd_ = -1;
  bool finished_ = false;
};

}  // namespace

OutputSummary write_outputs(OutputDirectory& dir, const Settings& s, const std::string& source, const Measurement* m,
                            const Design& d, const std::vector<std::string>& warnings, const Verification* v) {
  const ParallelBank& left = d.left.bank;
  const ParallelBank& right = d.right.bank;
  left.check("left");
  right.check("right");
  const int rate = static_cast<int>(d.rate.hz());
  const fs::path staging = dir.stage();
  // Each thread that allocates would otherwise get a heap of its own (several MB more at
  // the peak for the dozen threads below); a few shared heaps cost them no time. Large
  // blocks (the FIRs, the texts) come from those heaps too and stay there when freed, for
  // the next to reuse: a block mapped and unmapped on its own costs a page fault per page
  // each time, and each unmapping stalls every thread's faults.
  (void)::mallopt(M_ARENA_MAX, 4);
  (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  (void)::mallopt(M_TOP_PAD, 8 << 20);
  const auto written = [&dir](const fs::path& p) { dir.flush_soon(p); };
  // The files are independent of each other but for the few that name others (the
  // EqualizerAPO file the FIRs, result.json all of them), so they are written side by side,
  // each flushed to the disk as soon as it is complete: the report, the longest, first;
  // result.json's bulk and the FIRs on threads of their own; impulse.wav and the engine
  // files that need no FIR on this thread meanwhile. The steps' errors are raised in the
  // order the steps have when written one after another: impulse.wav, the FIRs, the engine
  // files, the report, result.json. The futures are waited for before the locals they use go.
  auto report = started([&] {
    ReportData rd = report_data(s, source, m, d, v);
    rd.warnings = warnings;
    std::vector<std::string> figures;
    write_report(staging, rd, &figures, written);
    return figures;
  });
  std::string result;
  JsonWriter result_writer(result, 1);
  std::optional<FileInParts> result_file;
  auto result_bulk = started([&] {
    result_file.emplace(staging / "result.json");
    // Each curve goes to the file as soon as the text has reached it; the bulk is flushed
    // while the rest is made (the swap waits for that flush and flushes the whole file).
    const std::function<void()> put_in = [&] {
      result_file->append(result);
      result.clear();
    };
    begin_result_json(result_writer, s, source, m, d, v, put_in);
    put_in();
    std::string().swap(result);  // its memory too: the bulk is on its way to the disk
    written(result_file->temporary());
  });
  const auto taps = static_cast<std::size_t>(s.exports.fir_taps);
  auto fir = [&](const char* channel, const ParallelBank& bank) {
    return started([&, channel] {
      FirFile f = write_fir_wav(staging, channel, bank, taps);
      written(f.path);
      return f;
    });
  };
  auto left_fir = fir("left", left);
  auto right_fir = fir("right", right);

  const fs::path impulse_path = staging / "impulse.wav";
  write_atomically(impulse_path, [&](const fs::path& tmp) {
    const std::span<const double> pair[] = {d.impulse_responses.left, d.impulse_responses.right};
    sondrel::write_wav(tmp.string(), pair, rate);
  });
  written(impulse_path);
  // The engine files that need no FIR, their errors kept for their place after the FIRs'.
  std::exception_ptr engine_error;
  try {
    written(write_camilladsp(staging, left, right));
  } catch (...) {
    engine_error = std::current_exception();
  }
  ExportedFiles files{left_fir.get(), right_fir.get(), {}};
  if (engine_error) std::rethrow_exception(engine_error);
  OutputSummary summary;
  summary.left_tail_db = files.left_fir.tail_db;
  summary.right_tail_db = files.right_fir.tail_db;
  written(write_equalizerapo(staging, files.left_fir, files.right_fir));
  written(write_bank_text(staging, left, right, d.coefficients));
  files.report_figures = report.get();
  result_bulk.get();
  end_result_json(result_writer, d, v, files, warnings);
  result.push_back('\n');
  result_file->append(result);
  result_file->finish();
  written(staging / "result.json");
  // The last point at which an interruption leaves everything as it was.
  pause_for_test("staged");
  if (interrupted()) throw Cancelled();
  dir.publish();
  return summary;
}

}  // namespace sondrel::host
