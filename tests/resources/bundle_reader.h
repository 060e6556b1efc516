// Helpers shared by the resource tests: running the compiler in a scratch
// project, and reading compiled bundles back through the database reader.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace restest {

// A scratch folder with a resource description and its files; the tools
// run with it as their working directory.
class Project {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string write(const std::string& name, const std::string& contents) const {
    return dir_.write(name, contents);
  }
  // A description with the given body inside <yresources>.
  std::string describe(const std::string& body,
                       const std::string& name = "app.yresource.xml") const;

  // Runs yexa-compile-resources with args (extra environment in opts).
  yexa_test::RunResult compile(const std::vector<std::string>& args,
                               yexa_test::RunOptions opts = {}) const;
  yexa_test::RunResult yresource(const std::vector<std::string>& args) const;
  // Files in the folder whose names begin with prefix.
  std::vector<std::string> files_starting_with(const std::string& prefix) const;

 private:
  yexa_test::TempDir dir_;
};

// One stored file entry, as the bundle holds it.
struct StoredEntry {
  uint32_t size = 0;
  uint32_t flags = 0;
  std::string data;  // exactly the stored bytes
};

// A bundle file read with the platform's database reader.
class BundleFile {
 public:
  explicit BundleFile(const std::string& filename);
  ~BundleFile();
  BundleFile(const BundleFile&) = delete;
  BundleFile& operator=(const BundleFile&) = delete;

  bool ok() const { return ok_; }
  std::vector<std::string> keys() const;  // sorted
  std::optional<StoredEntry> entry(const std::string& key) const;
  // The children named by the key's child list (relative names), or nothing
  // when the key has no list.
  std::optional<std::vector<std::string>> children(const std::string& key) const;
  // The full key of the item's parent ("" for none), or nothing when absent.
  std::optional<std::string> parent(const std::string& key) const;

 private:
  struct Impl;
  Impl* impl_;
  bool ok_ = false;
};

// The names in a folder, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

// Inflates a zlib stream with zlib itself (nothing when it is not one).
std::optional<std::string> inflate_zlib(const std::string& stream, size_t expected_size);

}  // namespace restest
