// The output directory of one run: claimed before any work, written whole into a staging
// directory beside it, and swapped in whole at the end, so that a reader sees the earlier
// calibration or the new one, never parts of both, and no file of an earlier run stays.
//
//   OutputDirectory out("out/cal", "out/cal");   // lock, checks and sweep: before measuring
//   const std::filesystem::path staging = out.stage();
//   ... write every file into staging ...
//   out.publish();                                // the swap; the earlier calibration goes
//
// Claiming. DIR must be missing (its parents are made), an empty directory, or an earlier
// calibration's directory: a result.json whose "schema" is "sondrel-calibration" beside
// only files a calibration writes (is_calibration_file). A symbolic link is followed: the
// directory it names is replaced, the link stays. Refusals (OutputError), with DIR as the
// user gave it:
//   "--out: DIR is not a directory; choose an empty directory or an earlier calibration's"
//   "--out: DIR cannot be made: PATH is not a directory"
//   "--out: DIR holds files that are not a calibration (result.json missing); choose an
//    empty directory or an earlier calibration's"
//   "--out: DIR holds files that are not a calibration (its result.json is not a
//    calibration's); choose an empty directory or an earlier calibration's"
//   "--out: DIR holds NAME, which no calibration writes; move it away or choose another
//    directory"
//   "--out: DIR is a mount point; choose a directory inside it"
//   "--out: cannot write beside DIR: REASON"
// The lock: ".NAME.lock" beside DIR, held (flock) for the object's lifetime, so a second run
// into the same DIR is refused at once: "--out: DIR is in use by another run (process PID);
// wait for it to end or choose another directory". The lock file is removed at the end.
// The sweep, under the lock: staging directories of killed runs (".NAME.partial-N") are
// removed; an earlier calibration that a killed run had moved aside (".NAME.old-N", only
// where the file system cannot exchange two directories) is put back when DIR is missing,
// else removed.
//
// Publishing exchanges the staging directory with DIR in one step (renameat2 with
// RENAME_EXCHANGE) and then removes the earlier calibration, now under the staging name.
// Where the file system cannot exchange, DIR is renamed aside first, the staging directory
// renamed to DIR, and only then the earlier calibration removed. Every file is flushed to
// the disk before the swap (those handed to flush_soon on helper threads while the run
// goes on, the others at the swap); the new directory takes the permission bits of the one
// it replaces.
//
// Test hooks (environment): SONDREL_TEST_NO_EXCHANGE=1 takes the rename-aside path even
// where the file system can exchange; SONDREL_TEST_PAUSE_AT=exchanged (after the swap,
// before the earlier calibration is removed) and =aside (after the rename aside, before
// the new directory is in place) pause there (host/interrupt.h).
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sondrel/frame/started_thread.h"

namespace sondrel::host {

// Whether a calibration writes a file of this name: result.json, impulse.wav,
// correction-left-RATE.wav, correction-right-RATE.wav, camilladsp.yml, equalizerapo.txt,
// bank.txt, report.html, report-NAME.svg (the report's plots).
bool is_calibration_file(std::string_view name);

class OutputDirectory {
 public:
  // Claims `dir` as described above; `shown` is how the messages name it (the option's
  // text). Raises OutputError.
  OutputDirectory(const std::filesystem::path& dir, std::string shown);
  // Removes a staging directory that was not published and releases the lock.
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  // The directory as the messages name it.
  const std::string& shown() const noexcept { return shown_; }
  // Whether DIR held an earlier calibration when claimed.
  bool existed() const noexcept { return existed_; }

  // A fresh, empty staging directory beside DIR (".NAME.partial-NNNNNN"); one per run.
  // OutputError when it cannot be made.
  std::filesystem::path stage();

  // Starts flushing a finished file of the staging directory to the disk on a helper
  // thread, so that the swap need not wait for it; publish() waits for every such flush
  // first. Safe to call from any thread.
  void flush_soon(const std::filesystem::path& file);

  // Checks DIR once more as claiming did (a file put into it meanwhile is not lost), then
  // swaps the staged directory in and removes the earlier one. OutputError "cannot replace
  // DIR: REASON" leaves DIR as it was.
  void publish();

  // Removes the staging directory now, unpublished (the destructor does it too).
  void discard() noexcept;

 private:
  std::filesystem::path dir_, parent_;
  std::string name_, shown_;
  std::filesystem::path staging_;
  bool existed_ = false, published_ = false;
  int lock_fd_ = -1;
  std::filesystem::path lock_path_;
  std::mutex flushing_mutex_;
  std::vector<Started<void>> flushing_;  // the flushes flush_soon started
  std::set<std::string> flushed_;        // the names they flush

  void flush_soon_directory();
  void wait_for_flushes() noexcept;

  void lock();
  void sweep();
  void check() const;
};

}  // namespace sondrel::host
