// The test framework and its log stream, through the decoder and through
// real test programs written in C on the framework.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "run_program.h"
#include "support.h"
#include "ytestlog-private.h"

using yexa_test::describe;
using yexa_test::run_program;
using yexa_test::RunOptions;
using ytest_support::decode;
using ytest_support::lines;
using ytest_support::program;
using ytest_support::summary;

namespace {

// Takes ints so that byte values above 0x7f can be listed without a cast. Zero bytes are kept,
// which building the string from a C literal would not do.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// The worked example of the header.
const std::string kStartCaseA =
    bytes({0x59, 0x54, 0x01, 0x05, 0x12, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x2f, 0x61});
// The length field 0x24 is 36: a 12-byte header and three 8-byte numbers. There are no strings, so
// the numbers follow the header directly.
const std::string kStopCase = bytes({0x59, 0x54, 0x01, 0x06, 0x24, 0, 0,    0,   0, 0,
                                     0x03, 0,    0,    0,    0,    0, 0,    0,   0, 0,  // status 0
                                     0,    0,    0,    0,    0,    0, 0,    0,          // forks 0
                                     0,    0,    0,    0,    0,    0, 0xd0, 0x3f});     // 0.25

// Runs a program with the log stream on standard output and no TAP.
ytest_support::Decoded stream_of(const std::string& name, std::vector<std::string> args) {
  // Standard output is shared with TAP, so --quiet must go with the log option or text would land
  // between the records. The caller's arguments come after these two and can override them. The
  // exit status is dropped, which lets failing programs be examined too.
  args.insert(args.begin(), {"--quiet", "--YTestLogFD=1"});
  RunOptions o;
  o.args = args;
  auto r = run_program(program(name), o);
  return decode(r.out);
}

}  // namespace

TEST(LogDecoder, WorkedExampleInAnySplit) {
  // The records are 18 and 36 bytes long. Chunks of 1 split every field, 17 stops one byte short
  // of the first record, and 100 delivers both records in one push.
  for (size_t chunk : {1u, 2u, 5u, 17u, 100u}) {
    auto d = decode(kStartCaseA + kStopCase, chunk);
    ASSERT_EQ(d.msgs.size(), 2u) << chunk;
    EXPECT_EQ(d.msgs[0].type, Y_TEST_LOG_START_CASE);
    EXPECT_EQ(d.msgs[0].strings, std::vector<std::string>{"/a"});
    EXPECT_TRUE(d.msgs[0].nums.empty());
    EXPECT_EQ(d.msgs[1].type, Y_TEST_LOG_STOP_CASE);
    EXPECT_EQ(d.msgs[1].nums, (std::vector<long double>{0, 0, 0.25L}));
    EXPECT_FALSE(d.corrupt);
    EXPECT_EQ(d.pending, 0u);
  }
}

TEST(LogDecoder, EncoderRoundTripOfEveryKind) {
  std::string stream;
  std::vector<std::string> want;
  // The remainders vary the number of strings and numbers independently of what a kind normally
  // carries: for t = 5 the record has two strings and the single number 7.5.
  for (int t = Y_TEST_LOG_NONE; t <= Y_TEST_LOG_STOP_SUITE; ++t) {
    std::vector<std::string> strings(static_cast<size_t>(t % 3), "text " + std::to_string(t));
    // Covers an empty string, an embedded newline, and a text whose length does not fit in 16 bits
    // and which spans many 4096-byte chunks.
    if (t == Y_TEST_LOG_MESSAGE) strings = {"", "two\nlines", std::string(70000, 'x')};
    std::vector<double> nums(static_cast<size_t>(t % 4), t * 1.5);
    if (t == Y_TEST_LOG_STOP_SUITE) nums = {0.1, -1e300, 123456789012345.0};
    stream += ytest::log_encode(static_cast<YTestLogType>(t), strings, nums);
    auto d = decode(ytest::log_encode(static_cast<YTestLogType>(t), strings, nums));
    ASSERT_EQ(d.msgs.size(), 1u);
    EXPECT_EQ(d.msgs[0].type, t);
    EXPECT_EQ(d.msgs[0].strings, strings);
    ASSERT_EQ(d.msgs[0].nums.size(), nums.size());
    // The expected value is the double widened to long double. A literal such as 0.1L would differ
    // from it, because 0.1 has no exact binary form.
    for (size_t i = 0; i < nums.size(); ++i) EXPECT_EQ(d.msgs[0].nums[i], (long double)nums[i]);
    want.push_back(summary(d.msgs)[0]);
  }
  // The records decoded singly above must come out the same, in the same order, when joined into
  // one stream and cut at unrelated places.
  for (size_t chunk : {1u, 3u, 4096u}) {
    auto d = decode(stream, chunk);
    EXPECT_EQ(summary(d.msgs), want) << chunk;
    EXPECT_FALSE(d.corrupt);
  }
}

TEST(LogDecoder, EncoderKeepsRecordsDecodable) {
  // NUL bytes become '?', and an oversized text is cut to fit one record.
  auto d = decode(ytest::log_encode(Y_TEST_LOG_ERROR, {std::string("a\0b", 3)}, {}));
  ASSERT_EQ(d.msgs.size(), 1u);
  EXPECT_EQ(d.msgs[0].strings[0], "a?b");
  // The text is 3 MiB, three times the record limit. The cut has to fall on the text alone: the
  // number behind it must still arrive whole.
  std::string huge = ytest::log_encode(Y_TEST_LOG_MESSAGE, {std::string(3 << 20, 'z')}, {1.0});
  EXPECT_EQ(huge.size(), Y_TEST_LOG_MAX_RECORD);
  d = decode(huge);
  ASSERT_EQ(d.msgs.size(), 1u);
  // The text gets what remains after the header, its own 4-byte length and the 8-byte number:
  // 1048576 - 12 - 4 - 8 = 1048552 bytes.
  EXPECT_EQ(d.msgs[0].strings[0].size(), Y_TEST_LOG_MAX_RECORD - Y_TEST_LOG_HEADER_SIZE - 4 - 8);
  EXPECT_EQ(d.msgs[0].nums, std::vector<long double>{1.0L});
}

TEST(LogDecoder, RefusesCorruptRecords) {
  // Works on a copy of the record, so the shared examples stay intact. Changing one byte of a
  // sound record leaves a single field at fault.
  auto with = [](std::string rec, size_t at, int value) {
    rec[at] = static_cast<char>(value);
    return rec;
  };
  // Most values miss by the smallest step. A length of 11 is one below the header size, and
  // 0x00100001 is one above the limit. A string length of 3 overruns the two bytes of "/a", while
  // 1 leaves a byte over. Lowering the number count from 3 to 2 leaves 8 bytes unclaimed.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"magic", with(kStartCaseA, 0, 'X')},
      {"version", with(kStartCaseA, 2, 2)},
      {"unknown kind", with(kStartCaseA, 3, 12)},
      {"length below the header", with(kStartCaseA, 4, 11)},
      {"length over the limit", bytes({0x59, 0x54, 1, 9, 0x01, 0x00, 0x10, 0x00, 0, 0, 0, 0})},
      {"length of 4 GiB", bytes({0x59, 0x54, 1, 9, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0})},
      {"string count beyond the record", with(kStartCaseA, 8, 2)},
      {"number count beyond the record", with(kStartCaseA, 10, 1)},
      {"string length beyond the record", with(kStartCaseA, 12, 3)},
      {"string length shorter than the record", with(kStartCaseA, 12, 1)},
      {"string with a NUL", with(kStartCaseA, 17, 0)},
      {"bytes left after the numbers", with(kStopCase, 10, 2)},
      {"huge counts in a small record",
       bytes({0x59, 0x54, 1, 1, 12, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})},
  };
  // Feeding one byte at a time shows that a refusal does not depend on the bad record arriving
  // whole.
  for (const auto& c : cases) {
    // A good record before the bad one survives; nothing after it counts.
    auto d = decode(kStopCase + c.bytes + kStartCaseA, 1);
    EXPECT_TRUE(d.corrupt) << c.what;
    ASSERT_EQ(d.msgs.size(), 1u) << c.what;
    EXPECT_EQ(d.msgs[0].type, Y_TEST_LOG_STOP_CASE) << c.what;
    // Once the stream is corrupt, neither the bad record nor the good one behind it may count as
    // waiting for more data.
    EXPECT_EQ(d.pending, 0u) << c.what;
  }
}

TEST(LogDecoder, OversizedLengthIsRefusedFromTheHeaderAlone) {
  YTestLogBuffer* buf = y_test_log_buffer_new();
  // buf is captured by reference, so after the reassignment below the same lambda pushes into the
  // second buffer.
  auto push = [&](const std::string& s) {
    return y_test_log_buffer_push(buf, static_cast<yuint>(s.size()),
                                  reinterpret_cast<const yuint8*>(s.data()));
  };
  // Exactly the limit: a sound header, waiting for the rest.
  EXPECT_TRUE(push(bytes({0x59, 0x54, 1, 9, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0})));
  // Only the header has arrived of a record announced as 1048576 bytes, so all 12 bytes wait and
  // nothing is refused yet.
  EXPECT_EQ(y_test_log_buffer_pending(buf), 12u);
  y_test_log_buffer_free(buf);

  // A fresh buffer is needed because the first still expects the rest of its record. The length
  // here is one byte over the limit, and push must fail without waiting for a body.
  buf = y_test_log_buffer_new();
  EXPECT_FALSE(push(bytes({0x59, 0x54, 1, 9, 0x01, 0x00, 0x10, 0x00, 0, 0, 0, 0})));
  EXPECT_TRUE(y_test_log_buffer_is_corrupt(buf));
  EXPECT_FALSE(push(kStartCaseA));  // stays refused
  EXPECT_EQ(y_test_log_buffer_pop(buf), nullptr);
  y_test_log_buffer_free(buf);
}

// The first record is complete, and 20 of the second one's 36 bytes follow. A stream that merely
// ends early is reported through the pending count, not as corrupt.
TEST(LogDecoder, TruncatedStreamLeavesBytesPending) {
  auto d = decode(kStartCaseA + kStopCase.substr(0, 20));
  EXPECT_EQ(d.msgs.size(), 1u);
  EXPECT_FALSE(d.corrupt);
  EXPECT_EQ(d.pending, 20u);
}

TEST(Framework, PassingProgramSpeaksTap) {
  // The seed is fixed because the first output line prints it, and a run without --seed picks a
  // different one each time.
  auto r = run_program(program("pass"), {.args = {"--seed=fixed-seed"}});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(lines(r.out),
            (std::vector<std::string>{"# random seed: fixed-seed", "ok 1 /pass/fixture",
                                      "ok 2 /pass/numbers", "ok 3 /pass/data",
                                      "ok 4 /pass/fixture-again", "1..4"}));
}

TEST(Framework, PassingProgramLogStream) {
  auto d = stream_of("pass", {"--seed=s1"});
  EXPECT_FALSE(d.corrupt);
  EXPECT_EQ(d.pending, 0u);
  EXPECT_EQ(
      summary(d.msgs),
      (std::vector<std::string>{
          "start-binary " + program("pass") + " s1", "start-suite /", "start-case /pass/fixture",
          "stop-case 0 0", "start-case /pass/numbers", "stop-case 0 0", "start-case /pass/data",
          "stop-case 0 0", "start-case /pass/fixture-again", "stop-case 0 0", "stop-suite / 0"}));
  // The stop-case lines above show just the status and the fork count. The duration differs
  // between runs, so only its presence is checked, on the messages themselves.
  for (const auto& m : d.msgs) {
    if (m.type == Y_TEST_LOG_STOP_CASE) {
      EXPECT_EQ(m.nums.size(), 3u);  // with the duration
    }
  }
}

TEST(Framework, FailedAssertionFailsTheCaseAndTeardownRuns) {
  // Without --keep-going the run ends at the second case. Its teardown still runs, before the "not
  // ok" line, and the closing plan counts the two cases that were run, not all that exist.
  auto r = run_program(program("fail"), {.args = {"--seed=x"}});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(lines(r.out),
            (std::vector<std::string>{
                "# random seed: x", "ok 1 /fail/first", "# teardown ran with setup_done=1",
                "not ok 2 /fail/second",
                "# stopping after the first failure (--keep-going runs the rest)", "1..2"}));
  // The program names no log domain: the report is the framework's.
  EXPECT_NE(r.err.find("Yexa-ERROR **: "), std::string::npos) << r.err;
  // The 18 is the line of the assertion in fail.c, so adding or removing lines above it there
  // means changing this text. The operands are shown as values: 1 + 1 appears as 2.
  EXPECT_NE(r.err.find("fail.c:18:second_test: assertion failed (1 + 1 == 3): (2 == 3)"),
            std::string::npos)
      << r.err;

  r = run_program(program("fail"), {.args = {"--keep-going", "--seed=x"}});
  EXPECT_EQ(r.status, 1) << describe(r);
  auto out = lines(r.out);
  // The first four lines are as before. The notice about stopping is gone, and the third case adds
  // its message and result ahead of the plan.
  ASSERT_EQ(out.size(), 7u) << r.out;
  EXPECT_EQ(out[4], "# third ran");
  EXPECT_EQ(out[5], "ok 3 /fail/third");
  EXPECT_EQ(out[6], "1..3");

  auto d = stream_of("fail", {"-k"});
  auto s = summary(d.msgs);
  // Twelve records: two that open the binary and the suite, two for the first case, four for the
  // failing one, three for the third, and the suite's end. The size is asserted first because the
  // fixed indices below rely on it.
  ASSERT_EQ(s.size(), 12u) << testing::PrintToString(s);
  EXPECT_EQ(s[4], "start-case /fail/second");
  EXPECT_NE(s[5].find("error "), std::string::npos);
  EXPECT_NE(s[5].find("assertion failed (1 + 1 == 3): (2 == 3)"), std::string::npos);
  EXPECT_EQ(s[6], "message teardown ran with setup_done=1");
  EXPECT_EQ(s[7], "stop-case 1 0");
  // The number that ends the suite is how many cases failed.
  EXPECT_EQ(s[11], "stop-suite / 1");
}

TEST(Framework, EveryAssertionKindReportsItsOperands) {
  // With -k the run goes on after each failure, so one run collects the reports of all the failing
  // assertions.
  auto d = stream_of("assertions", {"-k"});
  std::vector<std::string> errors;
  int failed_stops = 0;
  for (const auto& m : d.msgs) {
    if (m.type == Y_TEST_LOG_ERROR) errors.push_back(m.strings.at(0));
    if (m.type == Y_TEST_LOG_STOP_CASE && m.nums.at(0) == 1) ++failed_stops;
  }
  // Each report gives the source expression and then the operands as values. Hexadecimal operands
  // are padded to eight digits. Strings are quoted and escaped again, while a null pointer prints
  // as a bare NULL and so differs from the text "NULL".
  const char* want[] = {
      "assertion failed (-5 > 7): (-5 > 7)",
      "assertion failed (18446744073709551615u < 1u): (18446744073709551615 < 1)",
      "assertion failed (0xbeefu == 0xcafeu): (0x0000beef == 0x0000cafe)",
      "assertion failed (2.5 <= 1.25): (2.5 <= 1.25)",
      "assertion failed (\"a\\\"b\\n\" == NULL): (\"a\\\"b\\n\" == NULL)",
      "assertion failed: '1 > 2' should be TRUE",
      "assertion failed: '2 > 1' should be FALSE",
      "assertion failed: '\"x\"' should be NULL",
      "assertion failed: 'NULL' should not be NULL",
  };
  ASSERT_EQ(errors.size(), Y_N_ELEMENTS(want)) << testing::PrintToString(errors);
  for (size_t i = 0; i < errors.size(); ++i) {
    // Only the two ends of each report are compared. The line number and function name between
    // them are left open, so assertions.c can be edited without touching this test.
    EXPECT_TRUE(errors[i].ends_with(want[i])) << errors[i];
    EXPECT_TRUE(errors[i].starts_with(std::string(YEXA_TEST_SRCDIR) +
                                      "/tests/ytester/programs/assertions.c:"))
        << errors[i];
  }
  // One failed stop for each error shows that each failure ended a case of its own.
  EXPECT_EQ(failed_stops, 9);
}

TEST(Framework, SkipPathsAndSkipCount) {
  // The skip count takes the first case and -s the second. Skipped cases still get an "ok" line
  // and a number, so the plan stays at 4.
  auto r = run_program(program("pass"),
                       {.args = {"-s", "/pass/numbers", "--YTestSkipCount=1", "--seed=x"}});
  ASSERT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_EQ(lines(r.out),
            (std::vector<std::string>{"# random seed: x", "ok 1 /pass/fixture # SKIP already run",
                                      "ok 2 /pass/numbers # SKIP by request", "ok 3 /pass/data",
                                      "ok 4 /pass/fixture-again", "1..4"}));
  // A case skipped by request is not counted by the skip count.
  auto d = stream_of("pass", {"-s=/pass/numbers", "--YTestSkipCount", "2"});
  auto s = summary(d.msgs);
  // With a count of 2 the skips are fixture and data, while numbers is skipped by request in
  // between. If the request used up the count, data would run and the size would differ.
  ASSERT_EQ(s.size(), 8u) << testing::PrintToString(s);
  EXPECT_EQ(s[2], "skip-case /pass/fixture");
  EXPECT_EQ(s[3], "skip-case /pass/numbers");
  EXPECT_EQ(s[4], "skip-case /pass/data");
  EXPECT_EQ(s[5], "start-case /pass/fixture-again");
}

TEST(Framework, ListingAndPathSelection) {
  // A path selects itself and what lies below it, by whole path elements: /list/a takes /list/a/b
  // but not /list/ab. Several -p options add up, and a path that matches nothing gives an empty
  // list and still exits with 0.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"-l"}, {"/list/a", "/list/a/b", "/list/ab", "/list/c"}},
      {{"-l", "-p", "/list/a"}, {"/list/a", "/list/a/b"}},
      {{"-l", "-p=/list/ab", "-p=/list/c"}, {"/list/ab", "/list/c"}},
      {{"-l", "-p=/list/"}, {"/list/a", "/list/a/b", "/list/ab", "/list/c"}},
      {{"-l", "-p=/nothing"}, {}},
  };
  for (const auto& c : cases) {
    auto r = run_program(program("list"), {.args = c.args});
    EXPECT_TRUE(r.exited_ok()) << describe(r);
    EXPECT_EQ(lines(r.out), c.want) << testing::PrintToString(c.args);
  }
  auto d = stream_of("list", {"-l", "-p", "/list/a/b"});
  // No seed was given, so the expected first line takes the generated one from the stream itself.
  EXPECT_EQ(summary(d.msgs),
            (std::vector<std::string>{
                "start-binary " + program("list") + " " + d.msgs.at(0).strings.at(1),
                "start-suite /", "list-case /list/a/b", "stop-suite / 0"}));
  // Selection applies to running too, and the plan counts the selected cases.
  auto r = run_program(program("list"), {.args = {"-p", "/list/a", "--seed=x"}});
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"# random seed: x", "ok 1 /list/a",
                                                    "ok 2 /list/a/b", "1..2"}));
}

TEST(Framework, MessagesBugsResultsAndSkips) {
  auto r = run_program(program("messages"), {.args = {"-k", "--seed=x"}});
  EXPECT_EQ(r.status, 1) << describe(r);
  // A case that skips itself still counts as "ok", so only the two error cases make the exit
  // status 1.
  EXPECT_EQ(lines(r.out),
            (std::vector<std::string>{
                "# random seed: x", "# a <tag> & \"quotes\"",
                "# Bug Reference: https://bugs.example.org/show?id=123",
                "# Bug Reference: https://tracker.example.org/issues/456/details",
                "# minimized result (seconds per run): 0.25",
                "# maximized result (runs <per> second): 1234.5", "ok 1 /messages/a&b<c\"d",
                "not ok 2 /messages/two-lines", "not ok 3 /messages/trailing-newline",
                "# skipped: not today", "ok 4 /messages/skip # SKIP not today", "1..4"}));
  auto d = stream_of("messages", {"-k"});
  auto s = summary(d.msgs);
  // The first two records are left out because start-binary carries a seed that changes with each
  // run. The error texts keep their newlines inside one record. The skipping case was started, so
  // it has start-case and stop-case records with status 0, not the skip-case used for cases that
  // are never begun.
  EXPECT_EQ(std::vector<std::string>(s.begin() + 2, s.end()),
            (std::vector<std::string>{
                "start-case /messages/a&b<c\"d", "message a <tag> & \"quotes\"",
                "message Bug Reference: https://bugs.example.org/show?id=123",
                "message Bug Reference: https://tracker.example.org/issues/456/details",
                "min-result seconds per run 0.250000", "max-result runs <per> second 1234.500000",
                "stop-case 0 0", "start-case /messages/two-lines", "error first line\nsecond line",
                "stop-case 1 0", "start-case /messages/trailing-newline",
                "error ends with a newline\n", "stop-case 1 0", "start-case /messages/skip",
                "message skipped: not today", "stop-case 0 0", "stop-suite / 2"}));
}

TEST(Framework, UnknownArgumentsStayAndBadOptionsAbort) {
  // "segv" is left for the program, after the framework took its options.
  auto r = run_program(program("crash"), {.args = {"--seed=x", "segv", "-p", "/crash"}});
  EXPECT_EQ(r.signal, SIGSEGV) << describe(r);
  r = run_program(program("crash"), {.args = {"--seed=x"}});
  EXPECT_EQ(r.signal, SIGABRT) << describe(r);
  // What was printed before the abort must have reached the pipe. There is no plan line, which
  // tells a TAP reader that the run was cut short.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"# random seed: x", "ok 1 /crash/first",
                                                    "# about to crash"}));

  // A bad option value ends the program with SIGABRT and names the option on standard error. For a
  // bare -m the expected text ends in a space and a newline, showing that the mode was taken as
  // empty.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-m", "bogus"}, "unknown test mode: -m bogus"},
      {{"-m=Quick"}, "unknown test mode: -m Quick"},
      {{"-m"}, "unknown test mode: -m \n"},
      {{"--YTestLogFD=99"}, "--YTestLogFD"},
      {{"--YTestSkipCount=x"}, "--YTestSkipCount"},
  };
  for (const auto& c : cases) {
    r = run_program(program("pass"), {.args = c.args});
    EXPECT_EQ(r.signal, SIGABRT) << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << describe(r);
  }
  for (const char* mode : {"perf", "slow", "thorough", "quick", "undefined", "no-undefined"}) {
    r = run_program(program("pass"), {.args = {"-m", mode}});
    EXPECT_TRUE(r.exited_ok()) << mode << describe(r);
  }
}

TEST(Framework, TapHarnessAcceptsTheOutput) {
  auto r = run_program("prove", {.args = {"-v", "-e", "", program("pass")}});
  EXPECT_TRUE(r.exited_ok()) << describe(r);
  EXPECT_NE(r.out.find("Result: PASS"), std::string::npos) << r.out;

  // Stopping at the first failure still ends with a matching plan.
  r = run_program("prove", {.args = {"-e", "", program("messages")}});
  // The messages program stops at its second case, the first to fail, and prints the plan 1..2.
  // That is why prove counts one failure in two and finds no parse error.
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.out.find("Failed 1/2 subtests"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Parse errors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Result: FAIL"), std::string::npos) << r.out;
}

TEST(Framework, ModesAndRandomNumbers) {
  // Returns the message texts of one run in order. They come from the log stream, so they lack the
  // "# " that the TAP output puts before them.
  auto messages = [](std::vector<std::string> args) {
    std::vector<std::string> out;
    for (const auto& m : stream_of("modes", std::move(args)).msgs)
      if (m.type == Y_TEST_LOG_MESSAGE) out.push_back(m.strings.at(0));
    return out;
  };
  // Options apply from left to right. Slow also turns on thorough, and perf can be added to it,
  // but a later quick clears an earlier perf. Likewise the last of undefined and no-undefined
  // wins, and --verbose after --quiet turns quiet off.
  struct Case {
    std::vector<std::string> args;
    const char* modes;
  } cases[] = {
      {{}, "# quick=1 slow=0 thorough=0 perf=0 undefined=1 verbose=0 quiet=0"},
      {{"-m=slow", "-m", "perf"},
       "# quick=0 slow=1 thorough=1 perf=1 undefined=1 verbose=0 quiet=0"},
      {{"-m=perf", "-m=quick", "-m=no-undefined"},
       "# quick=1 slow=0 thorough=0 perf=0 undefined=0 verbose=0 quiet=0"},
      {{"-m=thorough", "-m=no-undefined", "-m=undefined", "--quiet", "--verbose"},
       "# quick=0 slow=1 thorough=1 perf=0 undefined=1 verbose=1 quiet=0"},
  };
  for (const auto& c : cases) {
    auto r = run_program(program("modes"), {.args = c.args});
    EXPECT_TRUE(r.exited_ok()) << describe(r);
    auto out = lines(r.out);
    ASSERT_GT(out.size(), 2u) << r.out;
    EXPECT_EQ(out[1], c.modes) << testing::PrintToString(c.args);
  }
  // quiet is 1 here, unlike in the table, because stream_of passes --quiet itself.
  EXPECT_EQ(messages({}).at(0), "quick=1 slow=0 thorough=0 perf=0 undefined=1 verbose=0 quiet=1");

  // The numbers follow the seed and the case path: the same again for the
  // same seed, others for another seed or another case.
  auto a = messages({"--seed=one"}), b = messages({"--seed", "one"}), c = messages({"--seed=two"});
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(a[1], "seed=one");
  EXPECT_EQ(a, b);
  EXPECT_NE(a[2], c[2]);
  EXPECT_NE(a[2], a[5]);  // /modes/report and /modes/again
  // Without --seed every run makes its own.
  auto d = messages({}), e = messages({});
  // A generated seed has a fixed beginning, so the two runs are told apart by what follows it.
  EXPECT_TRUE(d.at(1).starts_with("seed=Y1S")) << d[1];
  EXPECT_NE(d[1], e.at(1));
}
