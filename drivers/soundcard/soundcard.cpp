/*
 * Answers a protocol of control requests by playing and recording on a sound card through
 * PortAudio. A caller opens the device, asks for its id, initialises, hands over both buffers,
 * starts, polls the status and releases; `Impl` keeps the stage and refuses buffers, starts and
 * queries that come out of order. `Pass` moves the samples on PortAudio's callback thread, while
 * `Stream` owns the stream and judges from the pass's atomic counters whether it has ended, failed
 * or stalled. The latency is pinned in the settings or measured with a looped-back click. Card
 * failures travel as `CardError` and leave `control` as a debug message and false.
 */
#include "drivers/soundcard/soundcard.h"

#include <portaudio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "drivers/soundcard/pass.h"
#include "drivers/soundcard/portaudio_library.h"
#include "sondrel/frame/reporter.h"
#include "sondrel/probe/sync_run.h"

namespace sondrel::soundcard {

namespace {

// ---- PortAudio's lifetime ---------------------------------------------------------------

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}
// Installed once initialisation is over, so that JACK's later errors are seen again.
void jack_to_stderr(const char* text) { std::fprintf(stderr, "%s\n", text); }

// Loads PortAudio (the first time) and initialises it for the lifetime of the object.
// While PortAudio looks for devices, the sound libraries beneath it would print a line
// for every device they probe and cannot open (every absent ALSA card, a JACK server
// that is not running); those lines are silenced for the initialisation only.
class PortAudioSession {
 public:
  // PortAudio takes the JACK client name only before it is initialised, and the probing happens
  // inside Initialize, so the name and the quiet handlers go first. The handlers are put back
  // before the error check, so a throw does not leave the errors silenced.
  PortAudioSession() : pa_(portaudio()) {
    if (pa_.JackSetClientName) pa_.JackSetClientName("sondrel");
    if (pa_.AlsaSetErrorHandler) pa_.AlsaSetErrorHandler(&quiet_alsa);
    if (pa_.JackSetErrorFunction) pa_.JackSetErrorFunction(&quiet_jack);
    if (pa_.JackSetInfoFunction) pa_.JackSetInfoFunction(&quiet_jack);
    const PaError err = pa_.Initialize();
    if (pa_.AlsaSetErrorHandler) pa_.AlsaSetErrorHandler(nullptr);  // the library's own handler again
    if (pa_.JackSetErrorFunction) pa_.JackSetErrorFunction(&jack_to_stderr);
    // JACK's information lines stay quiet after the initialisation too; only its error lines come
    // back.
    if (pa_.JackSetInfoFunction) pa_.JackSetInfoFunction(&quiet_jack);
    if (err != paNoError) throw std::runtime_error(std::string("PortAudio cannot start: ") + pa_.GetErrorText(err));
  }
  // Runs only after a successful Initialize, because a constructor that throws gets no destructor
  // call. PortAudio wants exactly this pairing: one Terminate for each Initialize that succeeded.
  ~PortAudioSession() { pa_.Terminate(); }
  PortAudioSession(const PortAudioSession&) = delete;
  PortAudioSession& operator=(const PortAudioSession&) = delete;

 private:
  const PortAudioLibrary& pa_;
};

// PortAudio's functions; loaded by the first PortAudioSession, which every use follows.
const PortAudioLibrary& pa() { return portaudio(); }

// A failure of the sound card, with the message that names it.
struct CardError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The host's own text is added only for paUnanticipatedHostError, since the last host error may
// otherwise belong to some earlier call. An absent or empty host text adds nothing, so no empty
// brackets appear.
std::string error_text(PaError err) {
  std::string text = pa().GetErrorText(err);
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = pa().GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText) text += std::string(" (") + host->errorText + ")";
  }
  return text;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters for bytes above 127, as in UTF-8 names: std::tolower is
  // undefined for a negative char other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- finding the device -----------------------------------------------------------------

struct Devices {
  PaDeviceIndex input = paNoDevice;
  PaDeviceIndex output = paNoDevice;
  std::string label;  // how the messages name the card
};

// Gives "?" for an index without information or without a name, so the messages and the name
// search never handle a null pointer.
std::string device_name(PaDeviceIndex index) {
  const PaDeviceInfo* info = pa().GetDeviceInfo(index);
  return info && info->name ? info->name : "?";
}

// Turns the wanted text into an input and an output index, trying in turn the exact name, the
// index and a part of the name; the first kind that matches decides. Empty text means the two
// defaults, which may be different devices. Channel counts are not looked at here; `Stream::open`
// checks them.
Devices find_devices(const std::string& wanted) {
  const PaDeviceIndex count = pa().GetDeviceCount();
  // A negative count is a PortAudio error code, hence its use as the argument of `error_text`.
  if (count < 0) throw CardError("sound card: PortAudio cannot list the devices: " + error_text(count));
  Devices d;
  if (wanted.empty()) {
    d.input = pa().GetDefaultInputDevice();
    d.output = pa().GetDefaultOutputDevice();
    if (d.input == paNoDevice || d.output == paNoDevice)
      throw CardError(std::string("sound card: there is no default ") +
                      (d.input == paNoDevice && d.output == paNoDevice ? "input or output"
                       : d.input == paNoDevice                         ? "input"
                                                                       : "output") +
                      " device (sondrel devices lists the sound cards)");
    d.label = d.input == d.output ? "default sound card " + quoted(device_name(d.input))
                                  : "default sound cards " + quoted(device_name(d.input)) + " (input) and " +
                                        quoted(device_name(d.output)) + " (output)";
    return d;
  }
  std::vector<PaDeviceIndex> exact, partial;
  const std::string needle = lower(wanted);
  for (PaDeviceIndex k = 0; k < count; ++k) {
    const std::string name = device_name(k);
    // The exact match respects case and the partial one ignores it. With cards "USB" and "USB
    // Audio", the text "USB" picks the first alone, while "usb" fits both and is refused further
    // down.
    if (name == wanted) exact.push_back(k);
    if (lower(name).find(needle) != std::string::npos) partial.push_back(k);
  }
  std::vector<PaDeviceIndex> chosen = exact;
  // At most eight digits reach std::stol, so the number fits in a long and in a device index;
  // `wanted` is not empty here, so there is a digit to read. With five devices "3" means index 3,
  // even if another card has a 3 in its name, while "12" is out of range and goes on to the
  // partial search.
  if (chosen.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      wanted.size() < 9) {
    const long index = std::stol(wanted);
    if (index < count) chosen.push_back(static_cast<PaDeviceIndex>(index));
  }
  if (chosen.empty()) chosen = partial;
  if (chosen.empty())
    throw CardError("sound card: there is no sound card named " + quoted(wanted) +
                    " (sondrel devices lists the sound cards)");
  // Several devices with the very same name end here as well; then the index is what tells them
  // apart.
  if (chosen.size() > 1) {
    std::string names;
    for (PaDeviceIndex k : chosen)
      names += (names.empty() ? "" : ", ") + std::to_string(k) + " " + quoted(device_name(k));
    throw CardError("sound card: the name " + quoted(wanted) + " fits several sound cards: " + names +
                    "; give the whole name or the index");
  }
  d.input = d.output = chosen.front();
  d.label = "sound card " + quoted(device_name(d.input));
  return d;
}

// ---- one stream of one pass -------------------------------------------------------------

int pass_callback(const void* in, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags flags, void* user) {
  // `user` is the Pass that `Stream::open` gave to OpenStream. paComplete ends the callbacks but
  // lets the audio already handed over play out, after which the stream becomes inactive by
  // itself.
  auto* pass = static_cast<Pass*>(user);
  return pass->process(static_cast<const float*>(in), static_cast<float*>(out), frames, flags) ? paComplete
                                                                                               : paContinue;
}

// Joins the names of the bits that are set: 0x3 gives "input underflow, input overflow".
std::string flag_names(unsigned long flags) {
  std::string s;
  const std::pair<unsigned long, const char*> names[] = {{input_underflow, "input underflow"},
                                                         {input_overflow, "input overflow"},
                                                         {output_underflow, "output underflow"},
                                                         {output_overflow, "output overflow"}};
  for (const auto& [bit, name] : names)
    if (flags & bit) s += (s.empty() ? "" : ", ") + std::string(name);
  return s;
}

// A full-duplex float stream on the chosen devices that runs a Pass.
class Stream {
 public:
  Stream() = default;
  ~Stream() { close(); }
  // A copy would abort and close the same PortAudio stream a second time.
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Opens the stream without starting it, so the pass may still be armed afterwards, as `measure`
  // and `Impl::start` do. PortAudio keeps the address of `pass`, which must therefore outlive the
  // open stream. Whenever this throws, no stream is left open.
  void open(const Devices& d, const SoundcardSettings& s, Pass& pass) {
    close();
    label_ = d.label;
    const PaDeviceInfo* in_info = pa().GetDeviceInfo(d.input);
    const PaDeviceInfo* out_info = pa().GetDeviceInfo(d.output);
    if (!in_info || !out_info) throw CardError(label_ + ": PortAudio has no such device");
    if (out_info->maxOutputChannels < 2 || in_info->maxInputChannels < s.input_channel)
      throw CardError(label_ + ": needs 2 output channels and input channel " + std::to_string(s.input_channel) +
                      ", has " + std::to_string(out_info->maxOutputChannels) + " out and " +
                      std::to_string(in_info->maxInputChannels) + " in");
    // Opens just enough channels to reach the wanted one: input channel 3 opens three, and the
    // pass picks index 2 out of each interleaved frame.
    input_channels_ = s.input_channel;
    PaStreamParameters in{};
    in.device = d.input;
    in.channelCount = input_channels_;
    in.sampleFormat = paFloat32;
    // The high latency asks for larger buffers, which makes drop-outs less likely, and one
    // drop-out ends the pass. The longer delay is made up for by the pass's `latency`.
    in.suggestedLatency = in_info->defaultHighInputLatency;
    PaStreamParameters out{};
    out.device = d.output;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = out_info->defaultHighOutputLatency;
    const unsigned long fpb = s.frames_per_buffer ? s.frames_per_buffer : paFramesPerBufferUnspecified;
    // Clipping can be off because the played samples are s / 32768 and so lie between -1 and
    // 32767/32768.
    const PaError err =
        pa().OpenStream(&stream_, &in, &out, s.rate, fpb, paClipOff | paDitherOff, &pass_callback, &pass);
    if (err != paNoError) {
      // Keeps `close` and the destructor away from a stream that was never opened.
      stream_ = nullptr;
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.0f", s.rate);
      throw CardError(label_ + ": cannot open a full-duplex stream at " + rate + " Hz (2 float outputs, " +
                      std::to_string(input_channels_) + " float inputs, frames per buffer " +
                      (s.frames_per_buffer ? std::to_string(s.frames_per_buffer) : "chosen by PortAudio") +
                      "): " + error_text(err));
    }
    const PaStreamInfo* info = pa().GetStreamInfo(stream_);
    // The tolerance lets a slightly inexact rate such as 48000.2 Hz through but refuses 44100 Hz
    // where 48000 Hz was asked for.
    if (info && std::fabs(info->sampleRate - s.rate) > 0.5) {
      // Copied before `close`, because the stream information belongs to the stream and goes away
      // with it.
      const double actual = info->sampleRate;
      close();
      char text[96];
      std::snprintf(text, sizeof text, ": the stream runs at %.0f Hz instead of %.0f Hz", actual, s.rate);
      throw CardError(label_ + text);
    }
  }

  // The pass must be armed by now, since the callback may run before StartStream has returned. The
  // stall clock begins here, so time spent between opening and starting does not count.
  void start() {
    const PaError err = pa().StartStream(stream_);
    if (err != paNoError) throw CardError(label_ + ": cannot start the stream: " + error_text(err));
    started_ = std::chrono::steady_clock::now();
    progress_at_ = started_;
    progress_frames_ = 0;
  }

  // Whether the pass has ended; raises for a drop-out, a stream that stopped early, or
  // one that has delivered nothing for stall_seconds.
  bool finished(const Pass& pass) {
    if (pass.dropouts() != 0) throw dropout(pass);
    if (pass.finished()) return true;
    const PaError active = pa().IsStreamActive(stream_);
    // The pass may end between the first look and the IsStreamActive call, and the stream is then
    // rightly inactive. Without this second look a complete pass could be reported as a stream
    // that stopped early.
    if (pass.dropouts() != 0) throw dropout(pass);
    if (pass.finished()) return true;
    // 1 means active, 0 stopped and a negative value an error code, whose text is then added.
    if (active != 1)
      throw CardError(label_ + ": the stream stopped after " + std::to_string(pass.frames_done()) + " of " +
                      std::to_string(pass.total_frames()) + " frames" +
                      (active < 0 ? ": " + error_text(active) : std::string()));
    const auto now = std::chrono::steady_clock::now();
    // Any change of the count restarts the clock, so a caller that polls rarely is not told of a
    // stall as long as frames arrived since its last look.
    if (pass.frames_done() != progress_frames_) {
      progress_frames_ = pass.frames_done();
      progress_at_ = now;
    } else if (std::chrono::duration<double>(now - progress_at_).count() > SoundcardDriver::stall_seconds) {
      throw CardError(label_ + ": the stream has delivered no audio for " +
                      std::to_string(static_cast<int>(SoundcardDriver::stall_seconds)) + " s, after " +
                      std::to_string(pass.frames_done()) + " of " + std::to_string(pass.total_frames()) + " frames");
    }
    return false;
  }

  // May be called at any time and repeatedly. Abort drops pending audio instead of waiting for it,
  // and its error for a stream that is not running is ignored. Once CloseStream has returned, the
  // callback no longer touches the pass or its buffers.
  void close() noexcept {
    if (!stream_) return;
    (void)pa().AbortStream(stream_);
    (void)pa().CloseStream(stream_);
    stream_ = nullptr;
  }

  bool is_open() const noexcept { return stream_ != nullptr; }
  int input_channels() const noexcept { return input_channels_; }

 private:
  CardError dropout(const Pass& pass) const {
    return CardError(label_ + ": drop-out (" + flag_names(pass.dropouts()) + ") at frame " +
                     std::to_string(pass.dropout_frame()) + " of " + std::to_string(pass.total_frames()) +
                     " of the pass; the recording is incomplete");
  }

  PaStream* stream_ = nullptr;
  std::string label_;
  int input_channels_ = 1;
  std::chrono::steady_clock::time_point started_{}, progress_at_{};
  // The frame count `finished` last saw change; `progress_at_` is when it saw that.
  std::uint64_t progress_frames_ = 0;
};

// One fixed value is enough, because `open` refuses a second opening until the device is closed.
constexpr platform::Handle card_handle = 0x5C;

}  // namespace

// ---- the driver -------------------------------------------------------------------------

struct SoundcardDriver::Impl {
  // `open` leads from closed to open, the id request to identified, `init_sync` to initialised and
  // `start` to running. The stage stays running after the pass has ended, until a release returns
  // it to identified or `close` to closed.
  enum class Stage { closed, open, identified, initialised, running };

  SoundcardSettings settings;
  // Declared before `stream` so that it is destroyed after it: the stream has to be closed before
  // PortAudio is terminated.
  PortAudioSession session;
  // Survives releases and closes, so a measurement made by `init_sync` serves the later runs too.
  std::optional<long> latency;  // pinned or measured

  Stage stage = Stage::closed;
  Devices devices;
  Pass pass;  // before the stream: the stream's callback uses it until the stream closes
  Stream stream;
  std::string run_failure;  // the message of a pass that failed; later queries repeat it
  // Both buffers belong to the caller; these pointers are merely borrowed until `reset_run`.
  std::int16_t* playback = nullptr;
  std::size_t playback_frames = 0;
  // A flag of its own, since an empty buffer may come with a null pointer and still counts as
  // handed over.
  bool playback_set = false;
  std::int16_t* record = nullptr;
  std::size_t record_frames = 0;
  bool record_set = false;

  // `latency` reads the member `settings`, which is initialised first; the parameter has been
  // moved from by then. Creating `session` loads PortAudio, so a missing library makes the
  // construction throw.
  explicit Impl(SoundcardSettings s) : settings(std::move(s)), latency(settings.latency) {}
  ~Impl() { stream.close(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The stream closes first, because its callback may still be using the buffers forgotten below.
  // The stage is left to the callers.
  void reset_run() {
    stream.close();
    run_failure.clear();
    playback = record = nullptr;
    playback_frames = record_frames = 0;
    playback_set = record_set = false;
  }

  // Plays a click at frame `click_frame`, records with latency 0 and takes the distance from the
  // click to the loudest recorded sample. If the click sat at frame 1000 and was loudest at frame
  // 1250, the latency would be 250 frames. Blocks until the pass ends, fails or is cancelled.
  long measure() {
    const Devices d = find_devices(settings.device);
    const auto frames = static_cast<std::size_t>(std::lround(settings.rate * measure_seconds));
    std::vector<std::int16_t> click(2 * (click_frame + 1), 0);
    // Both sides of the last stereo frame carry the click, so either output can be looped back;
    // the pass plays silence after it.
    click[2 * click_frame] = click[2 * click_frame + 1] = click_level;
    std::vector<std::int16_t> heard(frames, 0);
    Pass p;
    // Declared after the buffers and the pass, so that on a throw the stream is closed before the
    // memory its callback uses is freed.
    Stream s;
    s.open(d, settings, p);
    // The settings count input channels from 1 and the pass from 0, so channel 2 becomes index 1.
    p.arm(click.data(), click_frame + 1, heard.data(), frames, 0, s.input_channels(), settings.input_channel - 1);
    s.start();
    while (!s.finished(p)) {
      if (stop_asked()) throw CardError(d.label + ": interrupted during the latency measurement");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    s.close();

    std::size_t at = 0;
    int peak = 0;
    for (std::size_t k = 0; k < heard.size(); ++k) {
      // Taken as an int because the magnitude of -32768, 32768, does not fit in 16 bits. The
      // strict comparison below keeps the first of several equal peaks.
      const int m = std::abs(static_cast<int>(heard[k]));
      if (m > peak) peak = m, at = k;
    }
    char level[48];
    // The lower bound of 1 keeps total silence from giving the logarithm of 0. A peak at half the
    // click's level reads "-6.0 dB".
    std::snprintf(level, sizeof level, "%.1f dB", 20 * std::log10(std::max(peak, 1) / double(click_level)));
    if (peak < click_floor * click_level)
      throw CardError(d.label + ": the latency measurement heard no click on input channel " +
                      std::to_string(settings.input_channel) + " (its largest sample is " + level +
                      " re the click); loop the left or right output back to that input, or pin the latency");
    // Both numbers are unsigned, so this must be ruled out before the subtraction at the end,
    // which would otherwise wrap around.
    if (at < click_frame)
      throw CardError(d.label + ": the latency measurement heard its click " + std::to_string(click_frame - at) +
                      " frames before playing it; the input does not carry the looped-back output, so pin the "
                      "latency");
    return static_cast<long>(at - click_frame);
  }

  bool stop_asked() const { return settings.cancelled && settings.cancelled(); }

  // The requests. Each returns false after writing its message for a failure.
  bool fail(const std::string& message) {
    platform::debug_output(message + "\n");
    return false;
  }

  // The input must be exactly the four bytes of the id. They are copied out, as `in` need not be
  // aligned for a 32-bit read.
  static bool carries_id(const void* in, std::uint32_t in_bytes) {
    if (!in || in_bytes != sizeof(std::uint32_t)) return false;
    std::uint32_t id = 0;
    std::memcpy(&id, in, sizeof id);
    return id == device_id;
  }

  // Writes nothing when there is no room; `returned` then keeps the 0 that `control` put there.
  static bool answer_word(std::uint32_t word, void* out, std::uint32_t out_bytes, std::uint32_t* returned) {
    if (!out || out_bytes < sizeof word) return false;
    std::memcpy(out, &word, sizeof word);
    if (returned) *returned = sizeof word;
    return true;
  }

  bool init_sync() {
    if (stage != Stage::identified) return fail("sound card: initialise request out of order");
    try {
      // The measurement closes its own stream before the run's stream is opened, so the card is
      // not asked for two at once. A failure leaves the stage at identified, and the request can
      // be repeated.
      if (!latency) latency = measure();
      devices = find_devices(settings.device);
      stream.open(devices, settings, pass);
    } catch (const CardError& e) {
      reset_run();
      return fail(e.what());
    }
    stage = Stage::initialised;
    return true;
  }

  bool set_buffer(bool is_playback, void* in, std::uint32_t in_bytes, void* out, std::uint32_t out_bytes,
                  std::uint32_t* returned) {
    if (stage != Stage::initialised) return fail("sound card: buffer handed over out of order");
    // Two 16-bit samples to a playback frame, one to a record frame: 6 bytes are refused for
    // playback but make 3 record frames.
    const std::uint32_t frame_bytes = is_playback ? 4 : 2;
    if (in_bytes % frame_bytes != 0 || (in_bytes != 0 && !in))
      return fail(std::string("sound card: the ") + (is_playback ? "playback" : "record") + " buffer of " +
                  std::to_string(in_bytes) + " bytes is not whole frames of " +
                  (is_playback ? "16-bit stereo" : "16-bit mono"));
    // Answered before the buffer is taken, so a refused request leaves an earlier buffer in place.
    if (!answer_word(device_id, out, out_bytes, returned)) return fail("sound card: no room for the device id");
    if (is_playback) {
      playback = static_cast<std::int16_t*>(in);
      playback_frames = in_bytes / frame_bytes;
      playback_set = true;
    } else {
      record = static_cast<std::int16_t*>(in);
      record_frames = in_bytes / frame_bytes;
      record_set = true;
    }
    return true;
  }

  bool start() {
    if (stage != Stage::initialised || !playback_set || !record_set)
      return fail("sound card: start request before both buffers were handed over");
    // `latency` has a value here, because `init_sync` reaches the initialised stage only after
    // setting it.
    pass.arm(playback, playback_frames, record, record_frames, static_cast<std::size_t>(*latency),
             stream.input_channels(), settings.input_channel - 1);
    // `arm` ends a pass with nothing to play or record at once, and no stream is started for it.
    // If the start fails, the stage remains initialised.
    if (!pass.finished()) {
      try {
        stream.start();
      } catch (const CardError& e) {
        return fail(e.what());
      }
    }
    stage = Stage::running;
    return true;
  }

  // Writes 1 once the pass has ended and 0 while it runs. After a failure the stream is closed and
  // the kept message answers further queries until a release or close clears it.
  bool query(void* out, std::uint32_t out_bytes, std::uint32_t* returned) {
    if (stage != Stage::running) return fail("sound card: status query before the start");
    if (!run_failure.empty()) return fail(run_failure);
    // Looked at before the pass, so a cancelled run reports the interruption even if its last
    // frame has just been done.
    if (stop_asked()) {
      stream.close();
      run_failure = "sound card: interrupted";
      return fail(run_failure);
    }
    std::uint32_t status = 0;
    try {
      // An empty pass has ended at its start, without a stream started.
      status = pass.finished() || stream.finished(pass) ? 1 : 0;
    } catch (const CardError& e) {
      stream.close();
      run_failure = e.what();
      return fail(run_failure);
    }
    if (status) stream.close();  // the pass is over: the buffers are the caller's again
    return answer_word(status, out, out_bytes, returned) || fail("sound card: no room for the status");
  }

  void release() {
    reset_run();
    // In the open stage no id has been given out yet, so a release must not promote it to
    // identified.
    if (stage != Stage::closed && stage != Stage::open) stage = Stage::identified;
  }
};

// Checks the settings before `Impl` exists, so a wrong value raises std::invalid_argument without
// PortAudio being loaded. A latency of 0 and one of exactly `longest` are both accepted.
SoundcardDriver::SoundcardDriver(SoundcardSettings settings) {
  if (settings.rate != 44100 && settings.rate != 48000)
    throw std::invalid_argument("sound card: the rate must be 44100 or 48000 Hz");
  const auto longest = static_cast<long>(settings.rate * max_latency_seconds);
  if (settings.latency && (*settings.latency < 0 || *settings.latency > longest))
    throw std::invalid_argument("sound card: the latency must be 0 to " + std::to_string(longest) + " frames (" +
                                std::to_string(static_cast<int>(max_latency_seconds)) + " s)");
  if (settings.input_channel < 1) throw std::invalid_argument("sound card: the input channel counts from 1");
  impl_ = std::make_unique<Impl>(std::move(settings));
}

// Defined here, where `Impl` is complete, as its deletion requires.
SoundcardDriver::~SoundcardDriver() = default;

platform::Handle SoundcardDriver::open(std::string_view name, const platform::OpenFlags&) {
  if (name != core::device_name || impl_->stage != Impl::Stage::closed) return platform::invalid_handle;
  impl_->stage = Impl::Stage::open;
  return card_handle;
}

bool SoundcardDriver::control(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_bytes, void* out,
                              std::uint32_t out_bytes, std::uint32_t* returned) {
  // Cleared first, so that a refused request reports no bytes.
  if (returned) *returned = 0;
  Impl& d = *impl_;
  if (handle != card_handle || d.stage == Impl::Stage::closed) return false;
  // These three requests are handled before the id check: the first is how a caller learns the id,
  // and the other two use `in` for the buffer itself. The requests in the second switch must carry
  // the id.
  switch (code) {
    case core::get_device_id:
      if (d.stage != Impl::Stage::open && d.stage != Impl::Stage::identified)
        return d.fail("sound card: device id asked for during a pass");
      if (!Impl::answer_word(device_id, out, out_bytes, returned))
        return d.fail("sound card: no room for the device id");
      d.stage = Impl::Stage::identified;
      return true;
    case core::set_playback:
      return d.set_buffer(true, in, in_bytes, out, out_bytes, returned);
    case core::set_record:
      return d.set_buffer(false, in, in_bytes, out, out_bytes, returned);
    default:
      break;
  }
  if (!Impl::carries_id(in, in_bytes)) return d.fail("sound card: request without this driver's device id");
  switch (code) {
    case core::init_sync:
      return d.init_sync();
    case core::sync_start:
      return d.start();
    case core::query_status:
      return d.query(out, out_bytes, returned);
    case core::release_sync:
      d.release();
      return true;
    default:
      return d.fail("sound card: unknown control code");
  }
}

// Also ends a run that is still going; a later `open` starts again from the beginning and has to
// ask for the id anew.
bool SoundcardDriver::close(platform::Handle handle) {
  if (handle != card_handle || impl_->stage == Impl::Stage::closed) return false;
  impl_->reset_run();
  impl_->stage = Impl::Stage::closed;
  return true;
}

void SoundcardDriver::sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Returns the measured value without storing it, so `latency()` does not change and an unpinned
// driver still measures in `init_sync`. Refused from initialised on, when the run's own stream may
// hold the card.
long SoundcardDriver::measure_latency() {
  if (impl_->stage == Impl::Stage::initialised || impl_->stage == Impl::Stage::running)
    throw std::runtime_error("sound card: the latency cannot be measured during a run");
  try {
    return impl_->measure();
  } catch (const CardError& e) {
    throw std::runtime_error(e.what());
  }
}

// Empty until a latency has been pinned or `init_sync` has measured one.
std::optional<long> SoundcardDriver::latency() const noexcept { return impl_->latency; }

const SoundcardSettings& SoundcardDriver::settings() const noexcept { return impl_->settings; }

std::unique_ptr<platform::Driver> make_soundcard_driver(const SoundcardSettings& settings) {
  return std::make_unique<SoundcardDriver>(settings);
}

std::vector<SoundcardInfo> list_soundcards() {
  // Terminated on return, which invalidates PortAudio's device information; the names are
  // therefore copied into strings below. PortAudio counts its initialisations, so a driver that
  // exists at the same time keeps its own.
  PortAudioSession session;
  const PaDeviceIndex count = pa().GetDeviceCount();
  if (count < 0) throw std::runtime_error("PortAudio cannot list the devices: " + error_text(count));
  const PaDeviceIndex default_in = pa().GetDefaultInputDevice();
  const PaDeviceIndex default_out = pa().GetDefaultOutputDevice();
  std::vector<SoundcardInfo> cards;
  for (PaDeviceIndex k = 0; k < count; ++k) {
    const PaDeviceInfo* info = pa().GetDeviceInfo(k);
    if (!info) continue;
    const PaHostApiInfo* api = pa().GetHostApiInfo(info->hostApi);
    SoundcardInfo c;
    // PortAudio's own index, not the position in the list, so it still fits `find_devices` when a
    // device has been skipped.
    c.index = k;
    c.name = info->name ? info->name : "";
    c.host_api = api && api->name ? api->name : "";
    c.max_input_channels = info->maxInputChannels;
    c.max_output_channels = info->maxOutputChannels;
    c.default_rate = info->defaultSampleRate;
    // A missing default is paNoDevice, which is negative, so it marks no card.
    c.default_input = k == default_in;
    c.default_output = k == default_out;
    cards.push_back(std::move(c));
  }
  return cards;
}

}  // namespace sondrel::soundcard
