// libsndfile, loaded when a sound file is first opened instead of at every start of the
// command. libsndfile brings seven codec libraries with it (FLAC, Vorbis, Opus, Ogg, MPEG
// audio, LAME), whose loading costs every process about a millisecond; `sondrel call`,
// `sondrel settings` and `--version` never read or write a WAV file.
//
// How: the programs built in this tree are linked with `--wrap=sf_open` (and the four other
// functions below), so the library's calls of sf_open reach __wrap_sf_open in
// sndfile_on_demand.cpp, which loads libsndfile.so.1 on its first call and passes the call
// on. The calling code is unchanged and still includes <sndfile.h>. A program linked
// without the wrapping (an installed consumer of the library) links libsndfile as before.
//
//   SNDFILE* f = sf_open(path, SFM_READ, &info);      // loads libsndfile the first time
//   if (!f) std::puts(sf_strerror(nullptr));         // also says why it could not load
//
// When libsndfile.so.1 cannot be loaded, sf_open returns nullptr and sf_strerror(nullptr)
// returns "libsndfile cannot be loaded: DLERROR (sound files need Debian's package
// libsndfile1)", so every reader and writer reports it in its own message. The library is
// never unloaded.
#pragma once

#include <string>

namespace sondrel {

// The file loaded, and the Debian package that installs it.
inline constexpr const char* sndfile_file = "libsndfile.so.1";
inline constexpr const char* sndfile_package = "libsndfile1";

// "" when libsndfile is loaded (loading it on the first call), else why it could not be.
const std::string& sndfile_load_failure();

}  // namespace sondrel
