// Numbered fault points, for the test builds (see yfault-private.h).
#include "yfault-private.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace yexa::internal {

#ifdef YEXA_FAULT_POINTS
namespace {

struct ErrnoName {
  const char* name;
  int value;
};

// The failures that writers meet in practice.
constexpr ErrnoName kErrnoNames[] = {
    {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EIO", EIO},     {"EACCES", EACCES},
    {"EROFS", EROFS},   {"EXDEV", EXDEV},   {"EINTR", EINTR}, {"EPERM", EPERM},
};

// The action's errno, -1 for "stop", 0 when it is not understood.
int action_parse(const std::string& action) {
  if (action == "stop") return -1;
  for (const ErrnoName& e : kErrnoNames)
    if (action == e.name) return e.value;
  char* end = nullptr;
  long n = std::strtol(action.c_str(), &end, 10);
  return end && *end == '\0' && n > 0 && n < 4096 ? static_cast<int>(n) : 0;
}

bool target_matches(const std::string& suffix, const char* target) {
  if (suffix.empty()) return true;
  size_t n = target ? std::strlen(target) : 0;
  return n >= suffix.size() &&
         suffix.compare(0, std::string::npos, target + n - suffix.size()) == 0;
}

}  // namespace

int fault_point_hit(int point, const char* target) {
  // Read on every call: a test process changes it between its cases.
  const char* setting = std::getenv("YEXA_FAULT_POINT");
  if (!setting || !*setting) return 0;
  std::string s(setting);
  size_t colon = s.find(':');
  if (colon == std::string::npos || std::atoi(s.substr(0, colon).c_str()) != point) return 0;
  std::string rest = s.substr(colon + 1);
  size_t colon2 = rest.find(':');
  std::string action = rest.substr(0, colon2);
  std::string suffix = colon2 == std::string::npos ? std::string() : rest.substr(colon2 + 1);
  if (!target_matches(suffix, target)) return 0;
  int e = action_parse(action);
  if (e == -1) {
    std::raise(SIGSTOP);
    return 0;
  }
  return e;
}
#else
int fault_point_hit(int, const char*) {
  return 0;
}
#endif

}  // namespace yexa::internal
