/*
 * Runs the resource tools inside a scratch folder and decodes the bundles they write, so tests can
 * compare stored bytes, flags and keys. A run hands back its result through run_program; a
 * BundleFile then opens the written bundle from disk and answers from the table held in its Impl.
 * Lookups don't check whether opening succeeded, so ok() has to be tested by the caller.
 */
#include "bundle_reader.h"

#include <algorithm>
#include <dirent.h>

#include <yio/yio.h>
#include <yexa/ycxx.hpp>

#include "yvdb-reader.h"

#ifdef RESTEST_WITH_ZLIB
#include <zlib.h>
#endif

namespace restest {

std::string Project::describe(const std::string& body, const std::string& name) const {
  return dir_.write(name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<yresources>\n" + body +
                              "\n</yresources>\n");
}

yexa_test::RunResult Project::compile(const std::vector<std::string>& args,
                                      yexa_test::RunOptions opts) const {
  opts.args = args;
  // opts is a copy, so filling in the folder here leaves the caller's options as they were; a
  // folder set by the caller wins.
  if (!opts.cwd) opts.cwd = dir_.path();
  return yexa_test::run_program(yexa_test::tool_path("yexa-compile-resources"), opts);
}

yexa_test::RunResult Project::yresource(const std::vector<std::string>& args) const {
  yexa_test::RunOptions opts;
  opts.args = args;
  opts.cwd = dir_.path();
  return yexa_test::run_program(yexa_test::tool_path("yresource"), opts);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  // A folder that can't be opened looks the same as an empty one.
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  // readdir gives names in no fixed order; sorting lets tests compare lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Project::files_starting_with(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& n : list_dir(dir_.path()))
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  return out;
}

struct BundleFile::Impl {
  yvdb::Table table;
};

BundleFile::BundleFile(const std::string& filename) : impl_(new Impl) {
  ok_ = yvdb::Table::open_file(filename.c_str(), &impl_->table, nullptr);
}

BundleFile::~BundleFile() {
  delete impl_;
}

std::vector<std::string> BundleFile::keys() const {
  std::vector<std::string> k = impl_->table.names();
  std::sort(k.begin(), k.end());
  return k;
}

std::optional<StoredEntry> BundleFile::entry(const std::string& key) const {
  y::VariantPtr v(impl_->table.get_value(key));
  // A file is stored as (uuay): size, flags, bytes. Directory keys have a child list instead and
  // give nothing here.
  if (!v || !y_variant_is_of_type(v.get(), Y_VARIANT_TYPE("(uuay)"))) return std::nullopt;
  y::VariantPtr size(y_variant_get_child_value(v.get(), 0));
  y::VariantPtr flags(y_variant_get_child_value(v.get(), 1));
  y::VariantPtr data(y_variant_get_child_value(v.get(), 2));
  ysize n = 0;
  // With an element size of 1, n is a byte count, so NUL bytes survive the copy.
  const void* p = y_variant_get_fixed_array(data.get(), &n, 1);
  return StoredEntry{y_variant_get_uint32(size.get()), y_variant_get_uint32(flags.get()),
                     std::string(static_cast<const char*>(p), n)};
}

std::optional<std::vector<std::string>> BundleFile::children(const std::string& key) const {
  std::vector<std::string> names;
  if (!impl_->table.list(key, &names)) return std::nullopt;
  return names;
}

std::optional<std::string> BundleFile::parent(const std::string& key) const {
  // The parent is the longest other key that is a proper prefix and lists
  // this key among its children.
  if (!impl_->table.has(key)) return std::nullopt;
  for (const std::string& k : impl_->table.names()) {
    if (k.size() >= key.size() || key.compare(0, k.size(), k) != 0) continue;
    std::vector<std::string> names;
    if (!impl_->table.list(k, &names)) continue;
    // For "/org/app/a", the key "/" lists "org/", which joins to "/org/" and fails; "/org/app/"
    // plus "a" matches.
    for (const auto& n : names)
      if (k + n == key) return k;
  }
  return std::string();
}

#ifdef RESTEST_WITH_ZLIB
std::optional<std::string> inflate_zlib(const std::string& stream, size_t expected_size) {
  // The spare byte keeps the buffer non-empty for size 0 and lets a stream that is one byte too
  // long show in the result's length.
  std::string out(expected_size + 1, '\0');
  uLongf out_len = static_cast<uLongf>(out.size());
  int rc =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
  if (rc != Z_OK) return std::nullopt;
  out.resize(out_len);
  return out;
}
#endif

}  // namespace restest
