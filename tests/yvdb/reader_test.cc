// The reader: opening files and bytes, keeping the data alive, and damaged
// or hostile data that must fail cleanly.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <yvdb-format.h>

#include "yvdb_test_util.h"

using namespace yvdb_test;

namespace {

// A small tree with every payload kind.
std::string sample_database() {
  VdbTablePtr root = new_table();
  YvdbItem* top = yvdb_hash_table_insert(root.get(), "/");
  for (const char* k : {"/b", "/a", "/\xc3\xa9"}) {
    YvdbItem* item = yvdb_hash_table_insert(root.get(), k);
    yvdb_item_set_parent(item, top);
    yvdb_item_set_value(item, y_variant_new_string(k));
  }
  VdbTablePtr sub(yvdb_hash_table_new(root.get(), "sub"));
  yvdb_item_set_value(yvdb_hash_table_insert(sub.get(), "n"), y_variant_new_int64(-5));
  yvdb_hash_table_insert(root.get(), "bare");
  return write_bytes(root.get());
}

// Reads everything reachable; returns how many values were read. Nested
// tables are followed to a fixed depth, since hostile data may nest a block
// inside itself.
size_t walk(const yvdb::Table& table, int depth = 0) {
  size_t values = 0;
  for (uint32_t i = 0; i < table.n_items(); i++) {
    std::string key;
    table.item_key(i, &key);
    if (VariantPtr v{table.item_value(i)}) {
      // Reading every byte of the value: its normal form.
      VariantPtr normal(y_variant_get_normal_form(v.get()));
      EXPECT_LE(y_variant_get_size(normal.get()), 1u << 20);
      values++;
    }
    std::vector<uint32_t> children;
    table.item_children(i, &children);
    yvdb::Table nested;
    if (depth < 4 && table.item_table(i, &nested)) values += walk(nested, depth + 1);
  }
  for (const auto& name : table.names()) {
    EXPECT_LE(name.size(), 1u << 20);
    std::vector<std::string> names;
    table.list(name, &names);
    VariantPtr v(table.get_value(name));
  }
  return values;
}

TEST(YvdbReader, OpensAFileAndKeepsTheMappingAliveForValues) {
  yexa_test::TempDir dir;
  std::string path = dir.write("db", sample_database());
  VariantPtr value;
  {
    yvdb::Table table;
    y::Error err;
    ASSERT_TRUE(yvdb::Table::open_file(path.c_str(), &table, err.out())) << err.message();
    value.reset(table.get_value("/a"));
    yvdb::Table sub;
    ASSERT_TRUE(table.get_table("sub", &sub));
    yvdb::Table copy = sub;
    sub = yvdb::Table();
    VariantPtr n(copy.get_value("n"));
    ASSERT_TRUE(n);
    EXPECT_EQ(y_variant_get_int64(n.get()), -5);
  }
  // Replacing the file (as the compilers do, by renaming a new one over it)
  // leaves the old mapping, and so the value, intact.
  VdbTablePtr other = new_table();
  yvdb_hash_table_insert_string(other.get(), "/a", "replaced");
  y::Error err;
  ASSERT_TRUE(yvdb_table_write_contents(other.get(), path.c_str(), FALSE, err.out()));
  ASSERT_TRUE(value);
  EXPECT_STREQ(y_variant_get_string(value.get(), nullptr), "/a");
  yvdb::Table reopened;
  ASSERT_TRUE(yvdb::Table::open_file(path.c_str(), &reopened, err.out()));
  VariantPtr fresh(reopened.get_value("/a"));
  ASSERT_TRUE(fresh);
  EXPECT_STREQ(y_variant_get_string(fresh.get(), nullptr), "replaced");
}

TEST(YvdbReader, ValuesPointIntoTheDatabaseBytes) {
  std::string bytes = sample_database();
  YBytes* b = y_bytes_new(bytes.data(), bytes.size());
  y::BytesPtr owner(b);
  yvdb::Table table;
  ASSERT_TRUE(yvdb::Table::open_bytes(b, "x", &table, nullptr));
  VariantPtr v(table.get_value("/b"));
  ASSERT_TRUE(v);
  ysize size;
  auto* base = static_cast<const char*>(y_bytes_get_data(b, &size));
  auto* data = static_cast<const char*>(y_variant_get_data(v.get()));
  EXPECT_TRUE(data >= base && data < base + size);
}

TEST(YvdbReader, MisalignedBytesStillReadCorrectly) {
  std::string bytes = sample_database();
  std::vector<char> buffer(bytes.size() + 1);
  std::memcpy(buffer.data() + 1, bytes.data(), bytes.size());
  yvdb::Table table;
  ASSERT_TRUE(yvdb::Table::open_static(buffer.data() + 1, bytes.size(), "x", &table, nullptr));
  VariantPtr n;
  yvdb::Table sub;
  ASSERT_TRUE(table.get_table("sub", &sub));
  n.reset(sub.get_value("n"));
  ASSERT_TRUE(n);
  EXPECT_EQ(y_variant_get_int64(n.get()), -5);
}

TEST(YvdbReader, FilesThatAreNotDatabasesGiveAnErrorNamingTheFile) {
  yexa_test::TempDir dir;
  std::string missing = dir.file("missing");
  yvdb::Table table;
  y::Error err;
  EXPECT_FALSE(yvdb::Table::open_file(missing.c_str(), &table, err.out()));
  EXPECT_TRUE(err.matches(Y_FILE_ERROR, Y_FILE_ERROR_NOENT));
  EXPECT_NE(std::string(err.message()).find(missing), std::string::npos);

  std::string bad_version = sample_database();
  bad_version[8] = 1;
  for (const std::string& path :
       {dir.path(), dir.write("empty", ""), dir.write("text", std::string(100, 'x')),
        dir.write("version", bad_version)}) {
    EXPECT_FALSE(yvdb::Table::open_file(path.c_str(), &table, err.out())) << path;
    EXPECT_EQ(std::string(err.message()), path + ": not a valid database");
  }
}

// The last chunk of a file ends where the file ends, so every shorter
// prefix cuts some chunk that a pointer refers to: opening alone refuses
// it, never giving a smaller database; from bytes and from a file (which
// reads the tail from the file rather than from its mapping) alike.
TEST(YvdbReader, EveryTruncationIsDamage) {
  std::string bytes = sample_database();
  Opened full;
  open_copy(bytes, &full);
  ASSERT_TRUE(full.ok);
  ASSERT_EQ(full.table.names().size(), 6u);
  yexa_test::TempDir dir;
  const std::string whole = dir.write("whole.db", bytes);
  yvdb::Table from_file;
  y::Error err;
  ASSERT_TRUE(yvdb::Table::open_file(whole.c_str(), &from_file, err.out())) << err.message();
  EXPECT_TRUE(from_file.check());
  EXPECT_EQ(from_file.names(), full.table.names());
  for (size_t length = 0; length < bytes.size(); length++) {
    Opened o;
    open_copy(bytes.substr(0, length), &o, "cut.db");
    EXPECT_FALSE(o.opened) << length;
    EXPECT_EQ(o.error, "cut.db: not a valid database") << length;
    const std::string cut = dir.write("cut.db", bytes.substr(0, length));
    y::Error file_err;
    EXPECT_FALSE(yvdb::Table::open_file(cut.c_str(), &from_file, file_err.out())) << length;
    EXPECT_EQ(std::string(file_err.message()), cut + ": not a valid database") << length;
  }
}

TEST(YvdbReader, FlippedBytesNeverCrash) {
  std::string bytes = sample_database();
  for (size_t at = 0; at < bytes.size(); at++) {
    for (unsigned char mask : {0x01, 0x80, 0xff}) {
      std::string damaged = bytes;
      damaged[at] = char(damaged[at] ^ mask);
      Opened o;
      open_copy(damaged, &o);
      if (at < 12) {
        EXPECT_FALSE(o.ok) << at;  // signature and version
      }
      if (o.ok) walk(o.table);
    }
  }
}

// One item "" without payload (see the writer's exact-bytes test).
std::string one_bare_item() {
  VdbTablePtr root = new_table();
  yvdb_hash_table_insert(root.get(), "");
  return write_bytes(root.get());
}

TEST(YvdbReader, ParentCyclesAreDamageNotLoops) {
  // An item that is its own parent, with an empty stored key.
  std::string self = one_bare_item();
  put_u32(&self, 24 + 12 + 4, 0);
  Opened o;
  open_copy(self, &o);
  ASSERT_TRUE(o.ok);
  EXPECT_FALSE(o.table.has(""));
  std::string key;
  EXPECT_FALSE(o.table.item_key(0, &key));
  EXPECT_TRUE(o.table.names().empty());

  // Two items that are each other's parent.
  VdbTablePtr root = new_table();
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "");
  for (const char* k : {"x", "y"}) yvdb_item_set_parent(yvdb_hash_table_insert(root.get(), k), dir);
  std::string bytes = write_bytes(root.get());
  Opened before;
  open_copy(bytes, &before);
  uint32_t top = *before.table.lookup(""), x = *before.table.lookup("x");
  size_t items = 24 + 8 + 4 * 3;
  put_u32(&bytes, items + 24 * top + 4, x);
  Opened cyc;
  open_copy(bytes, &cyc);
  ASSERT_TRUE(cyc.ok);
  EXPECT_FALSE(cyc.table.has("x"));
  EXPECT_FALSE(cyc.table.has(""));
  EXPECT_TRUE(cyc.table.names().empty());
  std::vector<std::string> names;
  EXPECT_FALSE(cyc.table.list("", &names));
}

// Lookups through an index answer what plain ones answer: on a tree of
// directories, also with its bucket array rewritten so that the buckets'
// items overlap or run backwards (items then sit in the range of another
// bucket than their hash's), on a table of one item (one bucket), on a chain of
// parents so deep that their keys together outgrow the data (the deeper
// ones are then walked), and on tables whose parents form cycles.
TEST(YvdbReader, IndexedLookupsAnswerAsPlainOnes) {
  auto lookups_agree = [](const std::string& bytes, const std::vector<std::string>& keys) {
    Opened o;
    open_copy(bytes, &o);
    ASSERT_TRUE(o.ok) << o.error;
    const yvdb::Table::Index index = o.table.make_index();
    for (const std::string& key : keys) {
      yvdb::Table::ValueBytes plain{}, indexed{};
      auto a = o.table.find_value(key, "s", &plain);
      auto b = o.table.find_value(key, "s", &indexed, &index);
      ASSERT_EQ(int(a), int(b)) << key;
      if (a != yvdb::Table::Find::found) continue;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data), plain.size),
                std::string(reinterpret_cast<const char*>(indexed.data), indexed.size))
          << key;
    }
  };
  // Directories and files, with misses beside every hit.
  {
    VdbTablePtr root = new_table();
    YvdbItem* top = yvdb_hash_table_insert(root.get(), "/");
    std::vector<std::string> keys;
    for (int d = 0; d < 5; d++) {
      const std::string dir = "/d" + std::to_string(d) + "/";
      YvdbItem* item = yvdb_hash_table_insert(root.get(), dir.c_str());
      yvdb_item_set_parent(item, top);
      for (int f = 0; f < 20; f++) {
        const std::string key = dir + "f" + std::to_string(f);
        yvdb_hash_table_insert_string(root.get(), key.c_str(), key.c_str());
        yvdb_item_set_parent(yvdb_hash_table_lookup(root.get(), key.c_str()), item);
        keys.insert(keys.end(), {key, key + "x", "/e" + key.substr(2), dir});
      }
    }
    const std::string bytes = write_bytes(root.get());
    lookups_agree(bytes, keys);
    const size_t block = u32_at(bytes, 16);
    const uint32_t n_buckets = u32_at(bytes, block + 4);
    const size_t buckets =
        block + 8 + 4 * size_t(u32_at(bytes, block) & yvdb::format::kBloomWordsMask);
    const uint32_t n_items = uint32_t((u32_at(bytes, 20) - buckets - 4 * n_buckets) / 24);
    ASSERT_EQ(n_items, 106u);
    std::vector<uint32_t> stored(n_buckets);
    for (uint32_t b = 0; b < n_buckets; b++) stored[b] = u32_at(bytes, buckets + 4 * b);
    struct Rewrite {
      const char* what;
      uint32_t (*first)(const std::vector<uint32_t>& stored, uint32_t bucket, uint32_t n_items);
    } rewrites[] = {
        {"every bucket from 0",
         [](const std::vector<uint32_t>&, uint32_t, uint32_t) { return 0u; }},
        {"all items, or none",
         [](const std::vector<uint32_t>&, uint32_t b, uint32_t n) { return b % 2 ? n : 0u; }},
        {"running backwards",
         [](const std::vector<uint32_t>&, uint32_t b, uint32_t n) { return n - b % (n + 1); }},
        {"neighbours swapped", [](const std::vector<uint32_t>& s, uint32_t b,
                                  uint32_t) { return (b ^ 1) < s.size() ? s[b ^ 1] : s[b]; }},
    };
    for (const Rewrite& r : rewrites) {
      SCOPED_TRACE(r.what);
      std::string changed = bytes;
      for (uint32_t b = 0; b < n_buckets; b++)
        put_u32(&changed, buckets + 4 * b, r.first(stored, b, n_items));
      lookups_agree(changed, keys);
    }
  }
  // One item, so one bucket.
  {
    VdbTablePtr root = new_table();
    yvdb_hash_table_insert_string(root.get(), "/a", "1");
    lookups_agree(write_bytes(root.get()), {"/a", "/b", "", "/a/"});
  }
  // A chain of 2,000 parents, "/a", "/aa" and so on, each with a file.
  {
    VdbTablePtr root = new_table();
    YvdbItem* parent = nullptr;
    std::vector<std::string> keys;
    std::string dir = "/";
    for (int depth = 0; depth < 2000; depth++) {
      dir += "a";
      YvdbItem* item = yvdb_hash_table_insert(root.get(), dir.c_str());
      if (parent) yvdb_item_set_parent(item, parent);
      const std::string file = dir + "/v";
      yvdb_hash_table_insert_string(root.get(), file.c_str(), "x");
      yvdb_item_set_parent(yvdb_hash_table_lookup(root.get(), file.c_str()), item);
      if (depth % 97 == 0 || depth > 1990) keys.insert(keys.end(), {file, dir + "/w"});
      parent = item;
    }
    lookups_agree(write_bytes(root.get()), keys);
  }
  // Two directories that are each other's parent, with a file in each.
  {
    VdbTablePtr root = new_table();
    YvdbItem* top = yvdb_hash_table_insert(root.get(), "");
    YvdbItem* x = yvdb_hash_table_insert(root.get(), "x");
    yvdb_item_set_parent(x, top);
    yvdb_hash_table_insert_string(root.get(), "xf", "1");
    yvdb_item_set_parent(yvdb_hash_table_lookup(root.get(), "xf"), x);
    std::string bytes = write_bytes(root.get());
    Opened before;
    open_copy(bytes, &before);
    ASSERT_TRUE(before.ok);
    const uint32_t top_index = *before.table.lookup(""), x_index = *before.table.lookup("x");
    lookups_agree(bytes, {"xf", "x", "xg"});
    const size_t items = 24 + 8 + 4 * 3;
    put_u32(&bytes, items + 24 * top_index + 4, x_index);
    lookups_agree(bytes, {"xf", "x", "xg", "f"});
  }
}

// Keys of every length up to 100, plain, all high bytes (negative in the
// hash) and mixed: the reader's hash is the definition applied one byte at
// a time, and each key written is found again under it, with and without
// the index, while its neighbour of one byte more or less is not.
TEST(YvdbReader, KeysOfEveryLengthHashAsWrittenAndAreFound) {
  struct Pattern {
    const char* what;
    char (*byte)(size_t at);
  } patterns[] = {
      {"plain", [](size_t at) { return char('a' + at % 26); }},
      {"high", [](size_t at) { return char(0x80 + at * 7 % 128); }},
      {"mixed", [](size_t at) { return char(at % 3 ? 0xff - at % 64 : '/' + at % 40); }},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.what);
    VdbTablePtr root = new_table();
    std::vector<std::string> keys;
    std::string key;
    for (size_t n = 0; n <= 100; n++) {
      uint32_t h = 5381;
      for (char c : key) h = h * 33 + uint32_t(int32_t(int8_t(c)));
      EXPECT_EQ(yvdb::key_hash(key), h) << n;
      if (n % 2) {
        yvdb_item_set_value(yvdb_hash_table_insert(root.get(), key.c_str()),
                            y_variant_new_int64(int64_t(n)));
        keys.push_back(key);
      }
      key += p.byte(n);
    }
    Opened o;
    open_copy(write_bytes(root.get()), &o);
    ASSERT_TRUE(o.ok) << o.error;
    const yvdb::Table::Index index = o.table.make_index();
    for (const std::string& k : keys) {
      yvdb::Table::ValueBytes value{};
      EXPECT_TRUE(o.table.has(k)) << k.size();
      ASSERT_EQ(int(o.table.find_value(k, "x", &value, &index)), int(yvdb::Table::Find::found))
          << k.size();
      int64_t stored = -1;
      ASSERT_EQ(value.size, sizeof stored);
      std::memcpy(&stored, value.data, sizeof stored);
      EXPECT_EQ(stored, int64_t(k.size()));
      for (const std::string& other : {k.substr(0, k.size() - 1), k + p.byte(k.size())})
        EXPECT_EQ(int(o.table.find_value(other, "x", &value, &index)), int(yvdb::Table::Find::none))
            << other.size();
    }
  }
}

// Damage to single fields of the one-value file documented in
// yvdb-format.h (item "a" = "x"; record at 36, value at 64).
TEST(YvdbReader, OutOfRangeFieldsFailCleanly) {
  VdbTablePtr root = new_table();
  yvdb_hash_table_insert_string(root.get(), "a", "x");
  const std::string good = write_bytes(root.get());
  ASSERT_EQ(good.size(), 68u);
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    bool sound, found, has_value;
  } cases[] = {
      {"root end past the data", 20, 1000, false, false, false},
      {"root start after end", 16, 61, false, false, false},
      {"root too short", 20, 30, false, false, false},
      {"root not whole items", 20, 59, false, false, false},
      {"bucket array past the block", 28, 0x40000000, false, false, false},
      {"bloom words past the block", 24, 0x28000000 | 100, false, false, false},
      {"bucket entry past the items", 32, 7, false, false, false},
      {"parent out of range", 40, 5, false, false, false},
      {"key past the data", 44, 1000, false, false, false},
      {"key size past the data", 48, 0x0076ffff, false, false, false},
      {"unknown payload kind", 48, 0x00580001, false, false, false},
      {"value end past the data", 56, 1000, false, false, false},
      {"value start after end", 52, 69, false, false, false},
      {"nested table shorter than a block", 48, 0x00480001, false, false, false},
      {"wrong hash", 36, 1, true, false, false},
      {"payload kind list", 48, 0x004c0001, true, true, false},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    put_u32(&bytes, c.at, c.value);
    Opened o;
    open_copy(bytes, &o, "hostile.db");
    ASSERT_EQ(o.ok, c.sound) << c.what;
    if (!o.opened) {
      EXPECT_EQ(o.error, "hostile.db: not a valid database") << c.what;
    }
    if (!o.ok) continue;
    EXPECT_EQ(o.table.has("a"), c.found) << c.what;
    VariantPtr v(o.table.get_value("a"));
    EXPECT_EQ(v != nullptr, c.has_value) << c.what;
    std::vector<uint32_t> children;
    EXPECT_FALSE(o.table.item_children(0, &children))
        << c.what;  // 4 bytes of "x": index out of range
    yvdb::Table nested;
    EXPECT_FALSE(o.table.item_table(0, &nested)) << c.what;  // 4 bytes: shorter than a block
    walk(o.table);
  }
}

TEST(YvdbReader, IndexesOutOfRangeGiveNothing) {
  Opened o;
  open_copy(sample_database(), &o);
  ASSERT_TRUE(o.ok);
  uint32_t n = o.table.n_items();
  std::string key;
  std::vector<uint32_t> children;
  yvdb::Table nested;
  for (uint32_t i : {n, n + 1, 0xFFFFFFFFu}) {
    EXPECT_FALSE(o.table.item_key(i, &key));
    EXPECT_EQ(o.table.item_type(i), 0);
    EXPECT_EQ(o.table.item_value(i), nullptr);
    EXPECT_FALSE(o.table.item_children(i, &children));
    EXPECT_FALSE(o.table.item_table(i, &nested));
  }
  // A default table has nothing in it.
  yvdb::Table empty;
  EXPECT_FALSE(empty.has(""));
  EXPECT_TRUE(empty.names().empty());
}

}  // namespace
