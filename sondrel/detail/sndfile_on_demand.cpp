#include "sondrel/detail/sndfile_on_demand.h"

#include <dlfcn.h>
#include <sndfile.h>

namespace sondrel {

namespace {

// libsndfile's functions that the library calls, with libsndfile's own signatures.
struct SndfileLibrary {
  decltype(&::sf_open) open = nullptr;
  decltype(&::sf_close) close = nullptr;
  decltype(&::sf_strerror) strerror = nullptr;
  decltype(&::sf_readf_double) readf_double = nullptr;
  decltype(&::sf_writef_float) writef_float = nullptr;
  std::string failure;  // "" when every function was found
};

template <typename Function>
bool look_up(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

SndfileLibrary load() {
  SndfileLibrary lib;
  const std::string mend = std::string(" (sound files need Debian's package ") + sndfile_package + ")";
  // Local and lazily bound: only these five functions are ever looked up in it.
  void* handle = dlopen(sndfile_file, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    lib.failure = "libsndfile cannot be loaded: " + std::string(why ? why : sndfile_file) + mend;
    return lib;
  }
  const char* missing = !look_up(handle, "sf_open", lib.open)                   ? "sf_open"
                        : !look_up(handle, "sf_close", lib.close)               ? "sf_close"
                        : !look_up(handle, "sf_strerror", lib.strerror)         ? "sf_strerror"
                        : !look_up(handle, "sf_readf_double", lib.readf_double) ? "sf_readf_double"
                        : !look_up(handle, "sf_writef_float", lib.writef_float) ? "sf_writef_float"
                                                                                : nullptr;
  if (missing) {
    lib = SndfileLibrary{};
    lib.failure = "libsndfile cannot be loaded: " + std::string(sndfile_file) + " has no " + missing + mend;
  }
  return lib;
}

const SndfileLibrary& sndfile() {
  static const SndfileLibrary lib = load();
  return lib;
}

}  // namespace

const std::string& sndfile_load_failure() { return sndfile().failure; }

}  // namespace sondrel

// The wrapped entry points (see the header): each passes its call on to libsndfile. Without
// the library, no file opens, and the failure's text is the error of every null handle.
extern "C" {

SNDFILE* __wrap_sf_open(const char* path, int mode, SF_INFO* info) {
  const auto& lib = sondrel::sndfile();
  return lib.open ? lib.open(path, mode, info) : nullptr;
}

int __wrap_sf_close(SNDFILE* file) {
  const auto& lib = sondrel::sndfile();
  return lib.close ? lib.close(file) : SF_ERR_UNRECOGNISED_FORMAT;
}

const char* __wrap_sf_strerror(SNDFILE* file) {
  const auto& lib = sondrel::sndfile();
  return lib.strerror ? lib.strerror(file) : lib.failure.c_str();
}

sf_count_t __wrap_sf_readf_double(SNDFILE* file, double* frames, sf_count_t count) {
  const auto& lib = sondrel::sndfile();
  return lib.readf_double ? lib.readf_double(file, frames, count) : 0;
}

sf_count_t __wrap_sf_writef_float(SNDFILE* file, const float* frames, sf_count_t count) {
  const auto& lib = sondrel::sndfile();
  return lib.writef_float ? lib.writef_float(file, frames, count) : 0;
}

}  // extern "C"
