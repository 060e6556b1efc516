// Helpers shared by the database tests: writing a table to bytes, reading
// and patching its fields, and opening bytes as a database.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <yexa/ycxx.hpp>
#include <yvdb-builder.h>
#include <yvdb-reader.h>

#include "log_capture.h"
#include "temp_dir.h"

namespace yvdb_test {

using y::VariantPtr;
using y::VdbTablePtr;

inline bool host_is_little() {
  return std::endian::native == std::endian::little;
}

inline VdbTablePtr new_table() {
  return VdbTablePtr(yvdb_hash_table_new(nullptr, nullptr));
}

// Writes the tree and hands back the file's bytes.
inline std::string write_bytes(YvdbTable* table,
                               yboolean byteswap = yvdb_byteswap_for_little_endian()) {
  yexa_test::TempDir dir;
  std::string path = dir.file("db");
  y::Error err;
  EXPECT_TRUE(yvdb_table_write_contents(table, path.c_str(), byteswap, err.out())) << err.message();
  return yexa_test::read_file(path);
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string unhex(const char* text) {
  std::string out;
  for (const char* p = text; *p;) {
    if (*p == ' ' || *p == '\n') {
      p++;
      continue;
    }
    out += char(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

inline uint32_t u32_at(const std::string& bytes, size_t at) {
  return uint32_t((unsigned char)bytes[at]) | uint32_t((unsigned char)bytes[at + 1]) << 8 |
         uint32_t((unsigned char)bytes[at + 2]) << 16 |
         uint32_t((unsigned char)bytes[at + 3]) << 24;
}

inline void put_u32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*bytes)[at + i] = char((v >> (8 * i)) & 0xff);
}

// Opens bytes as a database and checks it whole; the bytes are copied into
// an exact-size heap buffer so that a read past their end is caught by the
// address sanitizer. `opened` is what opening alone said; `ok` also needs
// the whole-tree check.
struct Opened {
  yvdb::Table table;
  bool opened = false;
  bool ok = false;
  std::string error;
};

inline void open_copy(const std::string& bytes, Opened* o, const char* name = "test.db") {
  y::Error err;
  YBytes* b = y_bytes_new_take(bytes.empty() ? nullptr : y_memdup2(bytes.data(), bytes.size()),
                               bytes.size());
  o->opened = yvdb::Table::open_bytes(b, name, &o->table, err.out());
  y_bytes_unref(b);
  o->ok = o->opened && o->table.check();
  o->error = o->opened ? "" : err.message();
}

}  // namespace yvdb_test
