// What a path names when it is no regular file, for the readers that must refuse it before
// opening: a FIFO would block the open until a writer came, a directory or a device is no
// file to read.
#pragma once

#include <sys/stat.h>

#include <string>

namespace sondrel::detail {

// "a directory", "a FIFO", "a device", "a socket" or "not a regular file"; "" for a
// regular file or one that cannot be examined (the open then reports why).
inline std::string not_regular(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

}  // namespace sondrel::detail
