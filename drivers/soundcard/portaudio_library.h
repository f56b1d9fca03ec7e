// PortAudio, loaded when the sound card is first used instead of at every start of the
// command: the driver calls it through the table of functions here, which `portaudio()`
// fills from libportaudio.so.2 on its first call (dlopen, then dlsym of each function).
// A command that never chooses the sound card never loads PortAudio nor the sound
// libraries beneath it (ALSA, JACK, Berkeley DB), which would otherwise cost every
// start-up a few milliseconds of the dynamic loader's work.
//
//   const PortAudioLibrary& pa = portaudio();   // raises when PortAudio is missing
//   if (pa.Initialize() == paNoError) { ... pa.Terminate(); }
//
// The library is never unloaded: PortAudio and the libraries beneath it keep threads and
// exit handlers.
#pragma once

#include <portaudio.h>

#include <string>

namespace sondrel::soundcard {

// The file the driver loads, and the Debian package that installs it.
inline constexpr const char* portaudio_file = "libportaudio.so.2";
inline constexpr const char* portaudio_package = "libportaudio2";

// PortAudio's functions that the driver uses, each with PortAudio's own signature, and
// the optional ones of the libraries beneath it that quieten their probing chatter.
struct PortAudioLibrary {
  decltype(&::Pa_Initialize) Initialize = nullptr;
  decltype(&::Pa_Terminate) Terminate = nullptr;
  decltype(&::Pa_GetErrorText) GetErrorText = nullptr;
  decltype(&::Pa_GetLastHostErrorInfo) GetLastHostErrorInfo = nullptr;
  decltype(&::Pa_GetDeviceCount) GetDeviceCount = nullptr;
  decltype(&::Pa_GetDefaultInputDevice) GetDefaultInputDevice = nullptr;
  decltype(&::Pa_GetDefaultOutputDevice) GetDefaultOutputDevice = nullptr;
  decltype(&::Pa_GetDeviceInfo) GetDeviceInfo = nullptr;
  decltype(&::Pa_GetHostApiInfo) GetHostApiInfo = nullptr;
  decltype(&::Pa_OpenStream) OpenStream = nullptr;
  decltype(&::Pa_GetStreamInfo) GetStreamInfo = nullptr;
  decltype(&::Pa_StartStream) StartStream = nullptr;
  decltype(&::Pa_IsStreamActive) IsStreamActive = nullptr;
  decltype(&::Pa_AbortStream) AbortStream = nullptr;
  decltype(&::Pa_CloseStream) CloseStream = nullptr;

  // Optional (nullptr when absent): PortAudio's JACK client name; ALSA's error handler
  // (snd_lib_error_set_handler); JACK's error and information printers.
  using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
  using JackPrinter = void (*)(const char* text);
  PaError (*JackSetClientName)(const char* name) = nullptr;
  int (*AlsaSetErrorHandler)(AlsaErrorHandler handler) = nullptr;
  void (*JackSetErrorFunction)(JackPrinter printer) = nullptr;
  void (*JackSetInfoFunction)(JackPrinter printer) = nullptr;
};

// PortAudio, loaded on the first call (thread-safe). Raises std::runtime_error when
// libportaudio.so.2 cannot be loaded or lacks a function, with the text of
// `load_portaudio_library`.
const PortAudioLibrary& portaudio();

// Loads the library `file` (a name the dynamic loader searches for, or a path) and looks
// up every function; the library stays loaded. Raises std::runtime_error:
//   "PortAudio cannot be loaded: DLERROR (the sound card needs Debian's package libportaudio2)"
//   "PortAudio cannot be loaded: FILE has no NAME (the sound card needs Debian's package libportaudio2)"
// where DLERROR is the loader's own text (it names the file) and NAME the first missing
// function. Absent optional functions are left nullptr.
PortAudioLibrary load_portaudio_library(const std::string& file);

}  // namespace sondrel::soundcard
