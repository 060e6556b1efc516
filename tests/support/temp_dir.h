// A fresh directory under TMPDIR that is removed, with everything in it,
// when the object goes out of scope.
#pragma once

#include <string>

namespace yexa_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes `contents` to path()/name (creating parent folders); returns the path.
  std::string write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

// Whole-file helpers for tests.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

}  // namespace yexa_test
