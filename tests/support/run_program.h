// Runs a program as a child process and collects what it did, so that tool
// tests drive the real built binaries exactly as a user would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yexa_test {

struct RunOptions {
  std::vector<std::string> args;           // argv[1..]
  std::optional<std::string> stdin_text;   // nothing: stdin is /dev/null
  std::optional<std::string> cwd;          // nothing: the test's own cwd
  std::map<std::string, std::string> env;  // added to (or replacing) the test's environment
  std::vector<std::string> unset_env;      // removed from the environment
  bool clear_env = false;                  // start from an empty environment
  int timeout_ms = 60000;                  // then the child is killed with SIGKILL
};

struct RunResult {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status when the child exited, else -1
  int signal = 0;   // the signal that ended the child, else 0
  bool timed_out = false;

  bool exited_ok() const { return signal == 0 && status == 0; }
};

// `program` is a path, or a bare name looked up on PATH.
RunResult run_program(const std::string& program, const RunOptions& opts = {});

// The environment a child run with `opts` gets: the test's own (unless
// clear_env) with opts.env added and opts.unset_env removed, as
// "NAME=value" strings.
std::vector<std::string> child_environment(const RunOptions& opts);

// Path of a tool built by this project (build/bin/NAME).
std::string tool_path(const std::string& name);

// A readable account of a result, for assertion messages.
std::string describe(const RunResult& r);

}  // namespace yexa_test
