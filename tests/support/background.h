// A program running in the background for the length of one test, its
// standard output in a pipe that the test reads as it goes. Killed (SIGKILL)
// and reaped when the object goes away, unless it ended before.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace yexa_test {

class Background {
 public:
  // envp: the child's whole environment, "NAME=value" each (see
  // child_environment in run_program.h). Standard input is /dev/null.
  Background(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& envp);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Reads until the output so far holds `text`, for at most timeout_ms.
  bool wait_for(const std::string& text, int timeout_ms);
  // The next line of output (without its line feed), or "" when none came
  // within timeout_ms or the output ended.
  std::string line(int timeout_ms);
  // Waits for the process to end (or, with stopped_ok, to stop); returns the
  // wait status, or -1 after timeout_ms.
  int wait_status(bool stopped_ok, int timeout_ms);
  // Ends the process now (as if it crashed).
  void kill_now();

  pid_t pid() const { return pid_; }
  // Everything read so far.
  const std::string& output() const { return out_; }

 private:
  // Reads what is there within timeout_ms; false at the end of the output.
  bool read_some(int timeout_ms);

  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string out_;
  size_t consumed_ = 0;  // the part of out_ that line() has handed out
};

}  // namespace yexa_test
