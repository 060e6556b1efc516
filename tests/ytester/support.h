// Helpers shared by the framework and runner tests.
#pragma once

#include <string>
#include <vector>

#include <yexa.h>

namespace ytest_support {

// Path of one of the test programs built from programs/NAME.c.
std::string program(const std::string& name);

struct Msg {
  int type = 0;
  std::vector<std::string> strings;
  std::vector<long double> nums;
};

struct Decoded {
  std::vector<Msg> msgs;
  bool corrupt = false;
  size_t pending = 0;
};

// Decodes a whole stream, pushing it in pieces of `chunk` bytes.
Decoded decode(const std::string& bytes, size_t chunk = 4096);

// The lines of a text, without their line ends.
std::vector<std::string> lines(const std::string& text);

// One line per message: "start-case /a", "stop-case 0 0", ... (numbers
// as integers, except that durations are left out), for whole-sequence
// comparisons.
std::vector<std::string> summary(const std::vector<Msg>& msgs);

}  // namespace ytest_support
