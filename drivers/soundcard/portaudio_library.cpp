#include "drivers/soundcard/portaudio_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace sondrel::soundcard {

namespace {

std::runtime_error cannot_load(const std::string& why) {
  return std::runtime_error("PortAudio cannot be loaded: " + why + " (the sound card needs Debian's package " +
                            portaudio_package + ")");
}

// The function `name` of the library `handle` (and of the libraries it loaded), or nullptr.
template <typename Function>
void look_up(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
}

template <typename Function>
void require(void* handle, const std::string& file, const char* name, Function& function) {
  look_up(handle, name, function);
  if (!function) throw cannot_load(file + " has no " + name);
}

}  // namespace

PortAudioLibrary load_portaudio_library(const std::string& file) {
  // Global, as when linked at start-up: the libraries beneath PortAudio load plug-ins of
  // their own that may look for its symbols. Bound at once, so that a broken library
  // fails here with the loader's text rather than in the middle of a pass.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = dlerror();
    throw cannot_load(why ? why : file + ": cannot be opened");
  }
  PortAudioLibrary pa;
  require(handle, file, "Pa_Initialize", pa.Initialize);
  require(handle, file, "Pa_Terminate", pa.Terminate);
  require(handle, file, "Pa_GetErrorText", pa.GetErrorText);
  require(handle, file, "Pa_GetLastHostErrorInfo", pa.GetLastHostErrorInfo);
  require(handle, file, "Pa_GetDeviceCount", pa.GetDeviceCount);
  require(handle, file, "Pa_GetDefaultInputDevice", pa.GetDefaultInputDevice);
  require(handle, file, "Pa_GetDefaultOutputDevice", pa.GetDefaultOutputDevice);
  require(handle, file, "Pa_GetDeviceInfo", pa.GetDeviceInfo);
  require(handle, file, "Pa_GetHostApiInfo", pa.GetHostApiInfo);
  require(handle, file, "Pa_OpenStream", pa.OpenStream);
  require(handle, file, "Pa_GetStreamInfo", pa.GetStreamInfo);
  require(handle, file, "Pa_StartStream", pa.StartStream);
  require(handle, file, "Pa_IsStreamActive", pa.IsStreamActive);
  require(handle, file, "Pa_AbortStream", pa.AbortStream);
  require(handle, file, "Pa_CloseStream", pa.CloseStream);
  look_up(handle, "PaJack_SetClientName", pa.JackSetClientName);
  look_up(handle, "snd_lib_error_set_handler", pa.AlsaSetErrorHandler);
  look_up(handle, "jack_set_error_function", pa.JackSetErrorFunction);
  look_up(handle, "jack_set_info_function", pa.JackSetInfoFunction);
  return pa;
}

const PortAudioLibrary& portaudio() {
  static const PortAudioLibrary library = load_portaudio_library(portaudio_file);
  return library;
}

}  // namespace sondrel::soundcard
