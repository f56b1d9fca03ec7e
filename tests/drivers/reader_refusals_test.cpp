// The readers refuse a path that is no regular file before opening it: a FIFO never
// blocks them, a directory is named as one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "drivers/simroom/simroom.h"
#include "sondrel/calibration/errors.h"
#include "sondrel/calibration/impulse_responses.h"

namespace {

// Gives every test here a directory of its own holding a FIFO that nobody writes to. Opening such
// a FIFO for reading would hang, so a test that returns at all shows that the path was checked
// first.
class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("sondrel-readers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    fifo_ = (dir_ / "ir.wav").string();
    // A fatal failure in SetUp skips the test body, so no reader is tried without the FIFO.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  // The directory's name depends on the process alone, so two tests in one process share it: a
  // FIFO left behind would make the next mkfifo fail.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string fifo_;
};

TEST_F(SpecialFiles, TheImpulseResponseReaderRefusesThemByName) {
  const std::string dir = dir_.string();
  const struct {
    std::string path, text;
  } cases[] = {
      {fifo_, "cannot read " + fifo_ + ": it is a FIFO, not a regular file"},
      {dir, "cannot read " + dir + ": it is a directory, not a regular file"},
      {"/dev/null", "cannot read /dev/null: it is a device, not a regular file"},
  };
  for (const auto& c : cases) {
    try {
      (void)sondrel::read_wav(c.path);
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const sondrel::InputFileError& e) {
      // The whole text is compared, path and kind of file included.
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

TEST_F(SpecialFiles, TheRoomReaderRefusesThemByName) {
  try {
    (void)sondrel::simroom::room_from_wav(fifo_, sondrel::simroom::own_rate);
    ADD_FAILURE() << "no error for the FIFO";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "the room file " + fifo_ + " is a FIFO, not a regular file");
  }
}

}  // namespace
