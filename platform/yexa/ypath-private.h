// The search along a PATH value shared by y_find_program_in_path and the
// spawner: each entry in order, an empty entry meaning the current
// directory, and "/bin:/usr/bin" when there is no PATH at all.
#pragma once

#include <string>
#include <vector>

namespace y {

inline std::vector<std::string> path_candidates(const char* path_value, const char* program) {
  std::string dirs = path_value ? path_value : "/bin:/usr/bin";
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    out.push_back(dir + "/" + program);
    start = end + 1;
  }
  return out;
}

}  // namespace y
