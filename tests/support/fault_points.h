// The writers' fault points (YEXA_FAULT_POINT, compiled in with
// YEXA_FAULT_POINTS) as tests use them, and what an interrupted write
// leaves behind.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace yexa_test {

#ifdef YEXA_FAULT_POINTS
inline constexpr bool kFaultPoints = true;
#else
inline constexpr bool kFaultPoints = false;
#endif

// The temporary files (".NAME.XXXXXX.tmp") of whole-file writes of the
// file `target` in its directory, as paths, in listing order.
inline std::vector<std::string> write_temporaries(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string prefix = "." + target.substr(slash + 1) + ".";
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() == prefix.size() + 10 && n.compare(0, prefix.size(), prefix) == 0 &&
          n.compare(n.size() - 4, 4, ".tmp") == 0)
        out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  return out;
}

}  // namespace yexa_test
