// The script boundary: `sondrel call` and the JSON encoding of matrix values.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "host/formats/json_values.h"
#include "sondrel/frame/frame.h"
#include "sondrel/routine_table.h"
#include "tests/host/command_runner.h"
#include "tests/support/test_support.h"

namespace sondrel {
namespace {

using host::value_from_json;
using host::value_to_json;
using test::identical;
using test::run_sondrel;

M<double> parse(const char* text) { return value_from_json(nlohmann::json::parse(text), "input 1"); }
std::string dump(const M<double>& x) { return value_to_json(x).dump(); }

TEST(JsonValues, ReadEveryEncoding) {
  EXPECT_TRUE(identical(parse("3.5"), M<double>(3.5)));
  EXPECT_TRUE(identical(parse("[1, 2, 3]"), M<double>::row({1, 2, 3})));
  EXPECT_TRUE(identical(parse("[[1, 2, 3]]"), M<double>::row({1, 2, 3})));
  EXPECT_TRUE(identical(parse("[[1], [2]]"), M<double>::col({1, 2})));
  EXPECT_TRUE(identical(parse("[]"), M<double>()));
  EXPECT_TRUE(identical(parse("[[1, \"NaN\"], [\"Inf\", \"-Inf\"]]"), M<double>{{1, NAN}, {INFINITY, -INFINITY}}));
  M<double> z = parse(R"({"re": [[1, 2]], "im": [[0, -1]]})");
  ASSERT_TRUE(z.is_complex());
  EXPECT_EQ(z.z(2), cplx(2, -1));
  M<double> t = parse("\"high\"");
  EXPECT_TRUE(t.is_text());
  EXPECT_EQ(t.str(), "high");
}

TEST(JsonValues, WriteRowsNonFiniteComplexAndText) {
  EXPECT_EQ(dump(M<double>(2.0)), "[[2.0]]");
  EXPECT_EQ(dump(M<double>()), "[]");
  EXPECT_EQ(dump(M<double>::col({1, 2})), "[[1.0],[2.0]]");
  EXPECT_EQ(dump(M<double>::row({NAN, INFINITY, -INFINITY})), R"([["NaN","Inf","-Inf"]])");
  EXPECT_EQ(dump(M<double>(cplx(1, -2))), R"({"re":[[1.0]],"im":[[-2.0]]})");
  EXPECT_EQ(dump(M<double>::text("L")), "\"L\"");
}

TEST(JsonValues, DoublesRoundTripExactly) {
  const M<double> x = M<double>::row({0.1, 1.0 / 3, 2.0 / 3 * 1e-300, 123456789.123456789, -5e-324});
  EXPECT_TRUE(identical(value_from_json(nlohmann::json::parse(dump(x)), "x"), x));
}

TEST(JsonValues, WrongKindsAreClearErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"true", "input 1: a boolean is not a matrix value"},
      {"null", "input 1: null is not a matrix value"},
      {"[[1, 2], [3]]", "input 1: row 2 has 1 values, row 1 has 2"},
      {"[1, \"x\"]", "input 1: element 2 of a row is a text, not a number"},
      {R"({"re": [1]})", "input 1: an object must hold exactly \"re\" and \"im\""},
      {R"({"re": [1, 2], "im": [1]})", "input 1: \"re\" is 1x2 but \"im\" is 1x1"},
  };
  for (const auto& [json, text] : cases) {
    SCOPED_TRACE(json);
    try {
      (void)parse(json);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

TEST(Call, GolayPrintsTheNamedPair) {
  auto r = run_sondrel("call Golay", "[3]");
  EXPECT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j.contains("GolayPair"));
  EXPECT_EQ(j["GolayPair"].size(), 8u);
  EXPECT_EQ(j["GolayPair"][1], nlohmann::json::parse("[1.0, -1.0]"));
  EXPECT_EQ(r.err, "");
}

TEST(Call, ResultsComeInTableOrderAndNargoutLimitsThem) {
  auto all = run_sondrel("call GolayConj", "[[[1, 1], [1, -1]], 2]");
  ASSERT_EQ(all.status, 0) << all.err;
  auto j = nlohmann::ordered_json::parse(all.out);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"GA", "GB"}));
  EXPECT_TRUE(j["GA"].is_object());  // complex
  auto one = run_sondrel("call --nargout 1 GolayConj", "[[[1, 1], [1, -1]], 2]");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(nlohmann::json::parse(one.out).size(), 1u);
}

TEST(Call, DisplayAndTraceLinesCarryTheirPrefixes) {
  auto r = run_sondrel("call rcos --trace", "[1]");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "trace: +\ntrace: math/rcos\ntrace: 1\ntrace: 2\ndisplay: 1  0\ntrace: -\n");
}

TEST(Call, FailuresExitOneWithOneErrorLineAndNoOutput) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"call Golay", "[40]"}, "error: Golay: LogGolayLength must be at most 20 (a pair of 2^20 rows), not 40.\n"},
      {{"call NoSuchRoutine", "[]"}, "error: unknown routine 'NoSuchRoutine' (sondrel call --help lists them)\n"},
      {{"call Golay", "[1, 2]"}, "error: Golay takes at most 1 inputs, 2 were given\n"},
      {{"call Golay", "{\"a\": 1}"}, "error: standard input must hold a JSON array of the routine's inputs\n"},
      {{"call Golay --nargout 2", "[1]"}, "error: --nargout 2: Golay has 1 results\n"},
      {{"call shaper", "[1, 1, 16, [[1, 1], [1, -1]], 0]"},
       "error: Dimensions of matrices being concatenated are not consistent: horizontal concatenation of 2x1 and "
       "16x1.\n"},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(call.first);
    auto r = run_sondrel(call.first, call.second);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expected);
  }
  auto bad_json = run_sondrel("call Golay", "[1");
  EXPECT_EQ(bad_json.status, 1);
  EXPECT_EQ(bad_json.err.rfind("error: malformed JSON on standard input", 0), 0u) << bad_json.err;
  auto bad_option = run_sondrel("call Golay --frobnicate", "[1]");
  EXPECT_EQ(bad_option.status, 1);
  EXPECT_EQ(bad_option.err.rfind("error: ", 0), 0u) << bad_option.err;
}

// The room a routine records in is built when it first opens the device, at the room
// file's own rate: the probe never passes its rate to the driver, and a routine's own
// argument checks come before any device.
TEST(Call, TheRoomIsBuiltWhenTheRoutineFirstRecords) {
  char t[] = "/tmp/sondrel-call-XXXXXX";
  const std::string dir = mkdtemp(t);
  const std::string room48 = dir + "/room48.wav";
  M<double> ir = zeros(64, 2);
  ir(1, 1) = ir(1, 2) = 0.5;  // an impulse: the recording is the played signal, delayed
  test::write_wav_matrix(room48, ir, 48000);
  const std::string rate_warning =
      "warning: Sample Rate not supported: 44100 or 48000 KHz only.\n"
      "warning:          Sampling Rate defaulted to 44100 KHz.\n";

  // An unsupported rate warns and the run goes ahead in the 48 kHz room.
  auto r = run_sondrel("call Rprobe --latency 0 --noise off --room " + room48, "[[[0.5], [-0.25]], 2, 32000]");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, rate_warning);
  EXPECT_EQ(r.out, "{\"response\":[[0.25,0.25],[-0.125,-0.125]]}\n");
  // At 44100 Hz too: the file's rate is the room's, whatever the routine's.
  EXPECT_EQ(run_sondrel("call Rprobe --latency 0 --noise off --room " + room48, "[[[0.5]], 1, 44100]").status, 0);

  const std::pair<std::pair<std::string, const char*>, const char*> failures[] = {
      // The routine's own check first, with a room file that does not exist.
      {{"call Rprobe --room " + dir + "/missing.wav", "[[[0.5]]]"}, "error: Not enough input arguments supplied.\n"},
      // A routine that records reads the room then.
      {{"call Miccheck --room " + dir + "/missing.wav", "[10, 44100, 0]"},
       "error: the room file DIR/missing.wav does not exist\n"},
      // A bad option's syntax is refused before anything runs.
      {{"call Golay --noise loud", "[1]"},
       "error: --noise loud: expected a level in dBFS at or below 0 (e.g. -80), or off\n"},
  };
  for (const auto& [call, expected] : failures) {
    SCOPED_TRACE(call.first);
    auto f = run_sondrel(call.first, call.second);
    EXPECT_EQ(f.status, 1);
    std::string want = expected;
    if (auto at = want.find("DIR"); at != std::string::npos) want.replace(at, 3, dir);
    EXPECT_EQ(f.err, want);
  }
  // A routine that never records builds no room: a missing file goes unread.
  EXPECT_EQ(run_sondrel("call Golay --room " + dir + "/missing.wav", "[1]").status, 0);
  std::filesystem::remove_all(dir);
}

// The internal checks behind butter and hanning answer with their own result names.
TEST(Call, TheOptionAndLengthChecksAreCallable) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"call iirchk", "[0.5, \"HIGH\"]"}, R"({"btype":"high","analog":[[0.0]],"errStr":""})"},
      {{"call iirchk", "[[0.1, 0.2], \"high\"]"},
       R"({"btype":"high","analog":[[0.0]],"errStr":"For the 'high' filter option, Wn must have 1 element."})"},
      {{"call iirchk", "[0.3, \"s\"]"}, R"({"btype":"low","analog":[[1.0]],"errStr":""})"},
      {{"call check_order", "[1]"}, R"({"n_out":[[1.0]],"w":[[1.0]],"trivalwin":[[1.0]]})"},
      {{"call check_order", "[4]"}, R"({"n_out":[[4.0]],"w":[],"trivalwin":[[0.0]]})"},
  };
  for (const auto& [call, expected] : cases) {
    SCOPED_TRACE(call.second);
    auto r = run_sondrel(call.first, call.second);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(expected) + "\n");
  }
}

// A large input is read where it stands and large results are written side by side: the
// text is the one a writer of one value after another gives, read from a file or a pipe.
TEST(Call, LargeValuesComeThroughAsSmallOnes) {
  const RoutineEntry* golay = find_routine("Golay");
  const RoutineEntry* conj = find_routine("GolayConj");
  ASSERT_TRUE(golay && conj);
  const Values in = {golay->run({M<double>(12)}, 1)[0], M<double>(4096)};
  std::string input = "[";
  host::append_value_json(input, in[0]);
  input += ",4096]";
  const Values out = conj->run(in, 2);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_GE(out[0].numel(), 4096);  // both large, so the first goes to a thread of its own
  ASSERT_GE(out[1].numel(), 4096);
  std::string expected = "{";
  host::append_json_name(expected, "GA");
  host::append_value_json(expected, out[0]);
  expected += ",";
  host::append_json_name(expected, "GB");
  host::append_value_json(expected, out[1]);
  expected += "}\n";

  const auto from_file = run_sondrel("call GolayConj", input);
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_TRUE(from_file.out == expected) << "from a file: " << from_file.out.size() << " bytes";

  const test::TempDir dir("sondrel-call-pipe");
  const std::string in_path = (dir.path / "in").string(), out_path = (dir.path / "out").string();
  std::ofstream(in_path) << input;
  const std::string cmd = "cat " + in_path + " | " + SONDREL_COMMAND + " call GolayConj >" + out_path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream piped(out_path);
  const std::string from_pipe((std::istreambuf_iterator<char>(piped)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(from_pipe == expected) << "from a pipe: " << from_pipe.size() << " bytes";
}

// Output that cannot be written (a full disk here) is the command's error, not a success
// with part of it: a call's results, one small value or large ones written side by side,
// and what any other command prints.
TEST(Call, OutputThatCannotBeWrittenIsAnError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::string pair = "[";  // a pair of 4096 rows: both results of GolayConj are large
  host::append_value_json(pair, find_routine("Golay")->run({M<double>(12)}, 1)[0]);
  pair += ",4096]";
  const std::string results = "error: could not write the results to standard output: No space left on device\n";
  const std::string printed = "error: could not write to standard output: No space left on device\n";
  const test::TempDir dir("sondrel-call-full");
  const std::string in_path = (dir.path / "in").string(), err_path = (dir.path / "err").string();
  const struct {
    const char* args;
    std::string input;
    const std::string& error;
  } cases[] = {{"call db", "[[1, 2]]", results},
               {"call GolayConj", pair, results},
               {"--version", "", printed},
               {"settings", "", printed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::ofstream(in_path) << c.input;
    const std::string cmd = std::string(SONDREL_COMMAND) + " " + c.args + " <" + in_path + " >/dev/full 2>" + err_path;
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    std::ifstream err(err_path);
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.error);
  }
}

TEST(Call, HelpListsTheRoutines) {
  auto r = run_sondrel("call --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("GolayConj(GolayPair, len_gth) -> GA, GB"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace sondrel
