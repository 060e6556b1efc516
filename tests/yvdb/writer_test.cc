// The database writer: exact bytes of small files, the bucket layout, child
// lists, and the checks that refuse a malformed tree.
#include <algorithm>
#include <functional>
#include <cstring>
#include <random>

#include "yvdb_test_util.h"

using namespace yvdb_test;

namespace {

// The 32 bytes are the 8-byte signature, two zero words, the root pointer (24 to 32), and an
// 8-byte block whose second word, the bucket count, is zero.
const char* kEmptyDatabase =
    "59 56 61 72 69 61 6e 74 00 00 00 00 00 00 00 00 18 00 00 00 20 00 00 00"
    " 00 00 00 28 00 00 00 00";

TEST(YvdbWriter, EmptyRootIsHeaderAndEightByteBlock) {
  VdbTablePtr root = new_table();
  std::string bytes = write_bytes(root.get());
  // Passing the literal through unhex and hex gives both sides the same spacing, so a mismatch
  // shows up as readable text.
  EXPECT_EQ(hex(bytes), hex(unhex(kEmptyDatabase)));
}

TEST(YvdbWriter, HashCountsHighBytesAsNegative) {
  struct Case {
    // The last key pins the sign rule. 5381 * 33 is 177573; 0xc3 counts as -61 and gives 177512;
    // that times 33, with 0xa9 as -87, gives 5857809. Unsigned bytes would give a different sum.
    const char* key;
    uint32_t hash;
  } cases[] = {{"", 5381}, {"a", 177670}, {"org", 193501741}, {"\xc3\xa9", 5857809}};
  for (const auto& c : cases) {
    EXPECT_EQ(djb_hash(c.key), c.hash) << c.key;
    EXPECT_EQ(yvdb::key_hash(c.key), c.hash) << c.key;
  }
  // Longer keys of every length up to 40, high bytes anywhere: the same as
  // the definition applied one byte at a time.
  std::string key;
  for (int i = 0; i < 40; i++) {
    // The three branches give bytes 0x80 and up, bytes from 0xfe down, and lower-case letters.
    // None is zero, so the C string handed to djb_hash is as long as the std::string handed to
    // key_hash.
    key += char(i % 3 == 0 ? 0x80 + i : i % 3 == 1 ? 0xff - i : 'a' + i % 26);
    uint32_t h = 5381;
    // The int8_t cast fixes the sign whatever the platform's plain char is, and the uint32_t
    // arithmetic wraps modulo 2^32 without undefined behaviour.
    for (char c : key) h = h * 33 + uint32_t(int32_t(int8_t(c)));
    EXPECT_EQ(djb_hash(key.c_str()), h) << i;
    EXPECT_EQ(yvdb::key_hash(key), h) << i;
  }
  // Plain ASCII keys of every length up to 40 (read a word at a time),
  // then each with one high byte at every place in turn.
  std::string ascii;
  for (int i = 0; i < 40; i++) {
    // Both branches stay below 0x80: odd places run upward from '/', even ones downward from 'z'.
    ascii += char(i % 2 ? '/' + i % 40 : 'z' - i % 26);
    // Place -1 leaves the key pure ASCII, so each length is tried once without a high byte before
    // one is put at each place from 0 to i.
    for (int at = -1; at < i + 1; at++) {
      std::string k = ascii;
      // The multiplier varies the low seven bits with the place, while the OR keeps the top bit
      // set: place 0 gives 0x80, place 1 gives 0xa5.
      if (at >= 0) k[at] = char(0x80 | (at * 37 % 128));
      uint32_t h = 5381;
      for (char c : k) h = h * 33 + uint32_t(int32_t(int8_t(c)));
      EXPECT_EQ(yvdb::key_hash(k), h) << i << " " << at;
    }
  }
}

// The example documented in yvdb-format.h: the key ends at offset 61, so
// the value starts at 64 after three zero bytes.
TEST(YvdbWriter, OneStringValueExactBytes) {
  // The block is 8 bytes, one 4-byte bucket and one 24-byte record, so it runs from 24 to 60
  // (0x3c), where the key is put. The record holds the hash 177670 (0x2b606), ff ff ff ff for no
  // parent, the key's start and size, the type 'v' and the value's range 64 to 68.
  VdbTablePtr root = new_table();
  yvdb_hash_table_insert_string(root.get(), "a", "x");
  std::string bytes = write_bytes(root.get());
  EXPECT_EQ(hex(bytes),
            hex(unhex("59 56 61 72 69 61 6e 74 00 00 00 00 00 00 00 00 18 00 00 00 3c 00 00 00"
                      " 00 00 00 28 01 00 00 00 00 00 00 00"
                      " 06 b6 02 00 ff ff ff ff 3c 00 00 00 01 00 76 00 40 00 00 00 44 00 00 00"
                      " 61 00 00 00 78 00 00 73")));
}

TEST(YvdbWriter, ItemWithoutPayloadHasTypeZeroAndNullPointer) {
  // The empty key hashes to the start value 5381 (0x1505) and takes no bytes, so the file ends
  // with the block at offset 60. The key start still points there, while the unused value range is
  // 0 to 0.
  VdbTablePtr root = new_table();
  yvdb_hash_table_insert(root.get(), "");
  std::string bytes = write_bytes(root.get());
  EXPECT_EQ(hex(bytes),
            hex(unhex("59 56 61 72 69 61 6e 74 00 00 00 00 00 00 00 00 18 00 00 00 3c 00 00 00"
                      " 00 00 00 28 01 00 00 00 00 00 00 00"
                      " 05 15 00 00 ff ff ff ff 3c 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
}

TEST(YvdbWriter, AllItemsInOneBucket) {
  // Three keys whose hashes are all 1 modulo 3.
  std::vector<std::string> keys;
  // The last digit is added to the hash last, so k0 to k9 have consecutive hashes and every third
  // one fits: k1, k4 and k7. With single digits the keys are also collected in sorted order, which
  // the comparison at the end needs.
  for (int i = 0; keys.size() < 3; i++) {
    std::string k = "k" + std::to_string(i);
    if (djb_hash(k.c_str()) % 3 == 1) keys.push_back(k);
  }
  VdbTablePtr root = new_table();
  for (const auto& k : keys) yvdb_hash_table_insert_string(root.get(), k.c_str(), "v");
  std::string bytes = write_bytes(root.get());
  ASSERT_EQ(u32_at(bytes, 28), 3u);  // n_buckets
  // Each bucket word is the index of the bucket's first item, and the bucket ends where the next
  // one starts. So 0, 0, 3 means bucket 0 is empty, bucket 1 holds items 0 to 2, and bucket 2 is
  // empty.
  EXPECT_EQ(u32_at(bytes, 32), 0u);
  EXPECT_EQ(u32_at(bytes, 36), 0u);
  EXPECT_EQ(u32_at(bytes, 40), 3u);
  std::vector<std::string> stored;
  for (int i = 0; i < 3; i++) {
    // The records start after the 24-byte header, the 8-byte block head and three 4-byte buckets:
    // 24 + 8 + 12 = 44.
    size_t rec = 44 + 24 * i;
    EXPECT_EQ(u32_at(bytes, rec) % 3, 1u);
    // Only the low byte of the key size is read, which is enough for these short keys. The cast
    // keeps a byte above 127 from turning negative.
    stored.push_back(bytes.substr(u32_at(bytes, rec + 8), (unsigned char)bytes[rec + 12]));
  }
  // The order of items within a bucket is not fixed by this test, so the keys are sorted before
  // they are compared.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, keys);
}

TEST(YvdbWriter, ChunksFollowTheirItemsInIndexOrderWithAlignment) {
  VdbTablePtr root = new_table();
  // This one call makes the nested table and also the root item "sub" that holds it, so the root
  // has three items: a table, a parent with a child list and a value.
  VdbTablePtr sub(yvdb_hash_table_new(root.get(), "sub"));
  yvdb_hash_table_insert_string(sub.get(), "k", "value");
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "d/");
  YvdbItem* leaf = yvdb_hash_table_insert(root.get(), "d/x");
  yvdb_item_set_parent(leaf, dir);
  yvdb_item_set_value(leaf, y_variant_new_boolean(TRUE));
  std::string bytes = write_bytes(root.get());

  // Walk the records of the root block and check that every chunk starts at
  // the first suitably aligned offset after the previous one.
  size_t end = 24 + 8 + 4 * 3 + 24 * 3;
  // The root block ends at 24 + 8 + 12 + 72 = 116, and the first key must start there without
  // padding.
  ASSERT_EQ(u32_at(bytes, 20), end);
  std::vector<std::pair<size_t, size_t>> chunks;  // offset, alignment
  for (int i = 0; i < 3; i++) {
    size_t rec = 24 + 8 + 12 + 24 * i;
    size_t key_start = u32_at(bytes, rec + 8), key_size = (unsigned char)bytes[rec + 12];
    EXPECT_EQ(key_start, end) << i;
    end = key_start + key_size;
    char type = bytes[rec + 14];
    // Values are aligned to 8 bytes, nested tables and child lists to 4.
    size_t start = u32_at(bytes, rec + 16), align = type == 'v' ? 8 : 4;
    // Each of the three items has a payload, so a zero type would mean one was lost, and the
    // pointer checks below would make no sense.
    ASSERT_NE(type, 0);
    // This rounds the key's end up to the alignment: an end of 117 with alignment 8 gives (117 +
    // 7) / 8 * 8 = 120, and an end of 120 stays 120.
    EXPECT_EQ(start, (end + align - 1) / align * align) << i;
    EXPECT_TRUE(
        std::all_of(bytes.begin() + end, bytes.begin() + start, [](char c) { return c == 0; }));
    // The next item's key must start where this payload ends, so `end` carries the expected
    // position from record to record.
    end = u32_at(bytes, rec + 20);
    if (type == 'H') {
      // The nested table's own key and value come right after its block.
      size_t nested_rec = start + 8 + 4;
      // The nested table has one item, so its only record follows the 8-byte head and one bucket.
      // Its key and value are written before the root's next key, so `end` has to move past them.
      EXPECT_EQ(u32_at(bytes, nested_rec + 8), end);
      end = u32_at(bytes, nested_rec + 20);
    }
  }
  // Nothing may follow the last chunk.
  EXPECT_EQ(bytes.size(), end);
}

// Every order of linking ends in key order, with bytes compared unsigned.
TEST(YvdbWriter, ChildrenLinkedInAnyOrderAreListedInKeyOrder) {
  // The names are in unsigned byte order. Compared as signed chars, the one starting with 0xc3
  // would come first instead of last.
  std::vector<std::string> names = {"a", "b", "m", "z", "\xc3\xa9"};
  std::vector<int> order = {0, 1, 2, 3, 4};
  // next_permutation returns false after the last order, and since the start is sorted, the loop
  // covers all 120 orders.
  do {
    VdbTablePtr root = new_table();
    YvdbItem* parent = yvdb_hash_table_insert(root.get(), "/");
    for (int i : order)
      yvdb_item_set_parent(yvdb_hash_table_insert(root.get(), ("/" + names[i]).c_str()), parent);
    std::string bytes = write_bytes(root.get());
    Opened o;
    open_copy(bytes, &o);
    ASSERT_TRUE(o.ok) << o.error;
    std::vector<std::string> listed;
    ASSERT_TRUE(o.table.list("/", &listed));
    ASSERT_EQ(listed, names);
    // The in-memory list is in order too once written.
    std::vector<std::string> linked;
    // The key is stored whole, parent prefix included, so the + 1 skips the "/".
    for (YvdbItem* c = parent->child; c; c = c->sibling) linked.push_back(c->key + 1);
    ASSERT_EQ(linked, names);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(YvdbWriter, ManyChildrenInRandomOrderAreSorted) {
  VdbTablePtr root = new_table();
  YvdbItem* parent = yvdb_hash_table_insert(root.get(), "");
  std::vector<std::string> keys;
  // 7919 and 100003 share no factor, so the 5000 numbers are all different and no insert meets a
  // duplicate key.
  for (int i = 0; i < 5000; i++) keys.push_back("key" + std::to_string(i * 7919 % 100003));
  // The fixed seed makes a failing order come back on the next run.
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (const auto& k : keys)
    yvdb_item_set_parent(yvdb_hash_table_insert(root.get(), k.c_str()), parent);
  Opened o;
  open_copy(write_bytes(root.get()), &o);
  ASSERT_TRUE(o.ok);
  std::vector<std::string> listed;
  ASSERT_TRUE(o.table.list("", &listed));
  // The expected order is that of the bytes, not of the numbers: "key10" comes before "key9".
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(listed, keys);
}

// A copy of the fields that a refused call must leave alone.
struct Snapshot {
  YvdbItem *parent, *sibling, *child;
  YVariant* value;
  YvdbTable* table;
  // The defaulted comparison looks at the five pointers themselves, not at what they point to, so
  // even a swap for an equal value would be noticed.
  bool operator==(const Snapshot&) const = default;
};
Snapshot snap(const YvdbItem* i) {
  return {i->parent, i->sibling, i->child, i->value, i->table};
}

TEST(YvdbWriter, RefusedCallsWarnAndChangeNothing) {
  // The items are set up so that a case can fail one particular check. "vx" extends "v" and "" but
  // not "d", and the two items with an empty key are a prefix of any key, so linking to them can
  // only fail for another reason.
  VdbTablePtr root = new_table();
  VdbTablePtr other = new_table();
  VdbTablePtr nested = new_table();
  YvdbItem* with_value = yvdb_hash_table_insert(root.get(), "v");
  yvdb_item_set_value(with_value, y_variant_new_int32(1));
  YvdbItem* with_table = yvdb_hash_table_insert(root.get(), "t");
  // The item takes its own reference to the table, so `nested` still releases the one it holds
  // when the test ends.
  yvdb_item_set_hash_table(with_table, nested.get());
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "d");
  YvdbItem* dir_child = yvdb_hash_table_insert(root.get(), "d1");
  yvdb_item_set_parent(dir_child, dir);
  YvdbItem* free_item = yvdb_hash_table_insert(root.get(), "vx");
  YvdbItem* foreign = yvdb_hash_table_insert(other.get(), "");
  YvdbItem* other_dir = yvdb_hash_table_insert(root.get(), "");

  struct Case {
    const char* what;
    // Each call is wrapped in a function so that it runs only after the snapshots are taken and
    // the log capture is in place.
    std::function<void()> call;
    // The items whose fields must come out unchanged, including the current parent where the call
    // tries to link a child elsewhere.
    std::vector<YvdbItem*> touched;
    const char* message;
  } cases[] = {
      {"value on value",
       [&] { yvdb_item_set_value(with_value, y_variant_new_int32(2)); },
       {with_value},
       "payload"},
      {"value on table",
       [&] { yvdb_item_set_value(with_table, y_variant_new_int32(2)); },
       {with_table},
       "payload"},
      {"value on parent",
       [&] { yvdb_item_set_value(dir, y_variant_new_int32(2)); },
       {dir},
       "payload"},
      {"bytes on value",
       [&] { yvdb_item_set_serialised(with_value, "i", "\x02\0\0\0", 4); },
       {with_value},
       "payload"},
      {"bytes on parent",
       [&] { yvdb_item_set_serialised(dir, "i", "\x02\0\0\0", 4); },
       {dir},
       "payload"},
      {"table on value",
       [&] { yvdb_item_set_hash_table(with_value, nested.get()); },
       {with_value},
       "payload"},
      {"table on parent", [&] { yvdb_item_set_hash_table(dir, nested.get()); }, {dir}, "payload"},
      {"borrowed bytes on table",
       [&] { yvdb_item_set_serialised_static(with_table, "\x02\0\0\0\0i\0", 4, 6); },
       {with_table},
       "payload"},
      {"table maker on parent",
       [&] {
         // release() gives up the smart pointer's hold, so whoever calls the maker takes over the
         // table.
         yvdb_item_set_hash_table_maker(
             dir, [](ypointer) { return new_table().release(); }, nullptr);
       },
       {dir},
       "payload"},
      {"not a prefix",
       [&] { yvdb_item_set_parent(free_item, dir); },
       {free_item, dir},
       "not a prefix"},
      {"own parent", [&] { yvdb_item_set_parent(dir, dir); }, {dir}, "not a prefix"},
      // Fails both the prefix and the value check: the prefix check comes first.
      {"prefix first",
       [&] { yvdb_item_set_parent(dir_child, with_value); },
       {dir_child, with_value},
       "not a prefix"},
      {"parent has value",
       [&] { yvdb_item_set_parent(free_item, with_value); },
       {free_item, with_value},
       "value or a table"},
      {"already linked",
       [&] { yvdb_item_set_parent(dir_child, other_dir); },
       {dir_child, other_dir, dir},
       "already has a parent"},
      {"other table",
       [&] { yvdb_item_set_parent(free_item, foreign); },
       {free_item, foreign},
       "different tables"},
  };
  for (const auto& c : cases) {
    std::vector<Snapshot> before;
    for (YvdbItem* i : c.touched) before.push_back(snap(i));
    // A new capture for each case keeps the count of one warning from including those of earlier
    // cases.
    LogCapture log;
    c.call();
    ASSERT_EQ(log.records().size(), 1u) << c.what;
    EXPECT_EQ(log.records()[0].domain, "Yexa-YIO") << c.what;
    EXPECT_EQ(log.records()[0].level, Y_LOG_LEVEL_WARNING) << c.what;
    // The message text shows which check refused the call; a count alone would also pass if a
    // different check had fired.
    EXPECT_NE(log.records()[0].message.find(c.message), std::string::npos)
        << c.what << ": " << log.records()[0].message;
    for (size_t k = 0; k < c.touched.size(); k++)
      EXPECT_TRUE(snap(c.touched[k]) == before[k]) << c.what;
  }
  // The tree is still written as it was built.
  Opened o;
  open_copy(write_bytes(root.get()), &o);
  ASSERT_TRUE(o.ok);
  VariantPtr v(o.table.get_value("v"));
  ASSERT_TRUE(v);
  EXPECT_EQ(y_variant_get_int32(v.get()), 1);
  std::vector<std::string> listed;
  ASSERT_TRUE(o.table.list("d", &listed));
  // The listing gives names without the parent's key, so "d1" appears as "1". It is still there
  // although one case tried to move it to another parent.
  EXPECT_EQ(listed, std::vector<std::string>{"1"});
  // Type 0 means that "vx" has neither a value nor children after three refused attempts to link
  // it.
  EXPECT_EQ(o.table.item_type(*o.table.lookup("vx")), 0);
}

TEST(YvdbWriter, DuplicateKeyWarnsAndKeepsTheFirstItem) {
  VdbTablePtr root = new_table();
  YvdbItem* first = yvdb_hash_table_insert(root.get(), "k");
  // The capture starts after the first insert, so the one record counted belongs to the duplicate.
  LogCapture log;
  EXPECT_EQ(yvdb_hash_table_insert(root.get(), "k"), first);
  EXPECT_EQ(log.records().size(), 1u);
  EXPECT_EQ(yvdb_hash_table_size(root.get()), 1u);
  EXPECT_EQ(yvdb_hash_table_lookup(root.get(), "k"), first);
  EXPECT_EQ(yvdb_hash_table_lookup(root.get(), "missing"), nullptr);
}

TEST(YvdbWriter, KeyTooLongForTheFormatFailsTheWrite) {
  yexa_test::TempDir dir;
  // The record stores the key size in 16 bits. 65535 is the largest that fits; 65536 would wrap to
  // 0, so the write has to fail.
  for (size_t length : {size_t(65535), size_t(65536)}) {
    VdbTablePtr root = new_table();
    std::string key(length, 'k');
    yvdb_hash_table_insert_string(root.get(), key.c_str(), "v");
    std::string path = dir.file("db" + std::to_string(length));
    y::Error err;
    bool ok = yvdb_table_write_contents(root.get(), path.c_str(), yvdb_byteswap_for_little_endian(),
                                        err.out());
    if (length == 65535) {
      ASSERT_TRUE(ok) << err.message();
      Opened o;
      open_copy(yexa_test::read_file(path), &o);
      VariantPtr v(o.table.get_value(key));
      ASSERT_TRUE(v);
      EXPECT_STREQ(y_variant_get_string(v.get(), nullptr), "v");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(std::string(err.message()).find("key too long"), std::string::npos)
          << err.message();
      // The failure must come before the output file is created.
      EXPECT_FALSE(yexa_test::file_exists(path));
    }
  }
}

TEST(YvdbWriter, TableInsideItselfFailsInsteadOfLooping) {
  VdbTablePtr root = new_table();
  VdbTablePtr sub(yvdb_hash_table_new(root.get(), "sub"));
  // The cycle is root, "sub", "loop" and back to root, so a writer that simply followed nested
  // tables would never finish.
  yvdb_item_set_hash_table(yvdb_hash_table_insert(sub.get(), "loop"), root.get());
  yexa_test::TempDir dir;
  y::Error err;
  EXPECT_FALSE(yvdb_table_write_contents(root.get(), dir.file("db").c_str(), FALSE, err.out()));
  EXPECT_NE(std::string(err.message()).find("contains itself"), std::string::npos);
  // Break the cycle so that the tables can be released.
  YvdbItem* loop = yvdb_hash_table_lookup(sub.get(), "loop");
  // "loop" holds a reference to root, which is dropped here by hand. The pointer is cleared
  // afterwards so that releasing `sub` does not drop it a second time.
  yvdb_hash_table_unref(loop->table);
  loop->table = nullptr;
}

TEST(YvdbWriter, FailedFileWriteReportsTheError) {
  VdbTablePtr root = new_table();
  yexa_test::TempDir dir;
  // The directory "missing" is not created, so the file cannot be opened for writing.
  std::string path = dir.file("missing/db");
  y::Error err;
  EXPECT_FALSE(yvdb_table_write_contents(root.get(), path.c_str(), FALSE, err.out()));
  // This must be an ASSERT because the next line reads through the error pointer.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.get()->domain, Y_FILE_ERROR);
}

TEST(YvdbWriter, WritingTwiceGivesTheSameBytesAndReplacesTheFile) {
  VdbTablePtr root = new_table();
  YvdbItem* top = yvdb_hash_table_insert(root.get(), "");
  // The keys are linked out of order on purpose. The first write sorts the child list in memory,
  // so the second starts from a different list and must still give the same bytes.
  for (const char* k : {"c", "a", "b"}) {
    YvdbItem* item = yvdb_hash_table_insert(root.get(), k);
    yvdb_item_set_parent(item, top);
    yvdb_item_set_value(item, y_variant_new_uint64(42));
  }
  yexa_test::TempDir dir;
  // The file already exists, so the write also has to replace what was there.
  std::string path = dir.write("db", "old contents");
  y::Error err;
  ASSERT_TRUE(yvdb_table_write_contents(root.get(), path.c_str(), FALSE, err.out()));
  std::string first = yexa_test::read_file(path);
  // FALSE means the host's own byte order. The other order shows in the signature, whose two
  // 4-byte halves are each reversed: "YVar" becomes "raVY" and "iant" becomes "tnai".
  EXPECT_EQ(first.substr(0, 8), host_is_little() ? "YVariant" : "raVYtnai");
  EXPECT_EQ(write_bytes(root.get(), FALSE), first);
}

TEST(YvdbWriter, ByteswapFlagStoresValuesInTheOtherOrder) {
  VdbTablePtr root = new_table();
  yvdb_item_set_value(yvdb_hash_table_insert(root.get(), "n"), y_variant_new_uint32(0x01020304));
  std::string little = write_bytes(root.get(), yvdb_byteswap_for_little_endian());
  std::string big = write_bytes(root.get(), !yvdb_byteswap_for_little_endian());
  EXPECT_EQ(little.substr(0, 8), "YVariant");
  EXPECT_EQ(big.substr(0, 8), "raVYtnai");
  // The structure is little-endian in both; only the value differs.
  size_t value = u32_at(little, 24 + 8 + 4 + 16);
  EXPECT_EQ(hex(little.substr(value, 4)), "04 03 02 01");
  EXPECT_EQ(hex(big.substr(value, 4)), "01 02 03 04");
  // The comparison skips the 8 signature bytes, which differ, and stops where the value starts.
  EXPECT_EQ(little.substr(8, value - 8), big.substr(8, value - 8));
  for (const std::string* bytes : {&little, &big}) {
    Opened o;
    open_copy(*bytes, &o);
    ASSERT_TRUE(o.ok);
    // The reader reports a swap when the file's value order is not the host's, so exactly one of
    // the two files is byteswapped on a given machine.
    EXPECT_EQ(o.table.byteswapped(), bytes == &big ? host_is_little() : !host_is_little());
    VariantPtr v(o.table.get_value("n"));
    ASSERT_TRUE(v);
    EXPECT_EQ(y_variant_get_uint32(v.get()), 0x01020304u);
  }
}

// Values are stored boxed and in normal form whatever form they arrive in:
// made by constructors, read from bytes that were checked or not, or with
// no bytes of their own; in both byte orders.
TEST(YvdbWriter, ValuesAreStoredBoxedInNormalForm) {
  static const unsigned char kTuple[] = {0x41, 0x42, 0x00};
  // One byte, three padding bytes that are not zero, then a 4-byte integer. The stored form must
  // have zeros in the padding.
  static const unsigned char kLoosePadding[] = {0x01, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00};
  struct Case {
    const char* what;
    std::function<YVariant*()> make;
    // The expected bytes are the value, a zero byte and the type string: "ab" is 61 62 00, then
    // 00, then 73 for "s".
    const char *little, *big;
  } cases[] = {
      {"string", [] { return y_variant_new_string("ab"); }, "61 62 00 00 73", "61 62 00 00 73"},
      {"packed tuple",
       [] {
         // The two integers are swapped one by one while the byte string stays as it is. Only the
         // last member varies in size, so no offsets follow the 4 + 4 + 3 bytes.
         YVariant* members[3] = {
             y_variant_new_uint32(3), y_variant_new_uint32(0),
             y_variant_new_from_data(Y_VARIANT_TYPE_BYTESTRING, kTuple, 3, TRUE, nullptr, nullptr)};
         return y_variant_new_tuple(members, 3);
       },
       "03 00 00 00 00 00 00 00 41 42 00 00 28 75 75 61 79 29",
       "00 00 00 03 00 00 00 00 41 42 00 00 28 75 75 61 79 29"},
      {"unchecked bytes with non-zero padding",
       [] {
         return y_variant_new_from_data(Y_VARIANT_TYPE("(yu)"), kLoosePadding, 8, FALSE, nullptr,
                                        nullptr);
       },
       "01 00 00 00 02 00 00 00 00 28 79 75 29", "01 00 00 00 00 00 00 02 00 28 79 75 29"},
      {"unchecked string without its zero byte",
       [] {
         // A string must end in a zero byte. These two bytes do not, so the value is stored as the
         // empty string, a single zero.
         return y_variant_new_from_data(Y_VARIANT_TYPE_STRING, "ab", 2, FALSE, nullptr, nullptr);
       },
       "00 00 73", "00 00 73"},
      {"trusted integer without bytes",
       [] {
         // There is no data to copy, yet the stored integer must still take its full four bytes,
         // all zero.
         return y_variant_new_from_data(Y_VARIANT_TYPE_UINT32, nullptr, 0, TRUE, nullptr, nullptr);
       },
       "00 00 00 00 00 75", "00 00 00 00 00 75"},
      {"empty array", [] { return y_variant_new_array(Y_VARIANT_TYPE_STRING, nullptr, 0); },
       "00 61 73", "00 61 73"},
      {"unit", [] { return y_variant_new_tuple(nullptr, 0); }, "00 00 28 29", "00 00 28 29"},
      {"variant", [] { return y_variant_new_variant(y_variant_new_uint32(5)); },
       "05 00 00 00 00 75 00 76", "00 00 00 05 00 75 00 76"},
  };
  for (const Case& c : cases) {
    VdbTablePtr root = new_table();
    yvdb_item_set_value(yvdb_hash_table_insert(root.get(), "k"), c.make());
    // Both orders are written from the same tree, so the first write must not leave the value
    // changed for the second.
    for (bool little : {true, false}) {
      yboolean byteswap =
          little ? yvdb_byteswap_for_little_endian() : !yvdb_byteswap_for_little_endian();
      std::string bytes = write_bytes(root.get(), byteswap);
      // The only item's record starts at 36; its value pointer is at 52.
      ASSERT_GE(bytes.size(), 60u) << c.what;
      uint32_t start = u32_at(bytes, 52), end = u32_at(bytes, 56);
      // The value of the only item is the last chunk, so its end is also the end of the file.
      ASSERT_EQ(end, bytes.size()) << c.what;
      EXPECT_EQ(start % 8, 0u) << c.what;
      EXPECT_EQ(hex(bytes.substr(start, end - start)), little ? c.little : c.big)
          << c.what << (little ? " (little-endian)" : " (big-endian)");
    }
  }
}

// A value given as its serialised bytes makes the same file as the value
// itself, in both byte orders; a parent with such a value takes no children.
TEST(YvdbWriter, ValuesGivenAsBytesWriteTheSameFile) {
  // Its 301 bytes, zero included, push the tuple past what a one-byte offset can reach, so wider
  // offsets are covered too.
  const std::string long_string(300, 'x');
  const std::vector<std::function<YVariant*()>> makers = {
      [] { return y_variant_new_string("ab"); },
      [] { return y_variant_new_uint32(0x01020304); },
      [] { return y_variant_new_array(Y_VARIANT_TYPE_STRING, nullptr, 0); },
      [] { return y_variant_new_tuple(nullptr, 0); },
      [] { return y_variant_new_variant(y_variant_new_int64(-5)); },
      [&] {
        YVariant* members[3] = {y_variant_new_string(long_string.c_str()), y_variant_new_int16(7),
                                y_variant_new_string("z")};
        return y_variant_new_tuple(members, 3);
      },
  };
  for (size_t i = 0; i < makers.size(); i++) {
    // The makers return new values. Taking a reference here keeps the value and its data pointer
    // valid for all three tables.
    VariantPtr value(y_variant_ref_sink(makers[i]()));
    VdbTablePtr as_value = new_table();
    VdbTablePtr as_bytes = new_table();
    VdbTablePtr as_borrowed = new_table();
    yvdb_item_set_value(yvdb_hash_table_insert(as_value.get(), "k"), value.get());
    const char* type = y_variant_get_type_string(value.get());
    const ysize size = y_variant_get_size(value.get());
    yvdb_item_set_serialised(yvdb_hash_table_insert(as_bytes.get(), "k"), type,
                             y_variant_get_data(value.get()), size);
    // Boxed by hand: the value's bytes, a zero, the type and its own zero.
    std::string boxed(static_cast<const char*>(y_variant_get_data(value.get())), size);
    // For the string "ab" the value is 3 bytes and the boxed form 5. The type's own zero comes
    // from c_str() and is not counted in the size passed below.
    boxed.push_back('\0');
    boxed.append(type);
    yvdb_item_set_serialised_static(yvdb_hash_table_insert(as_borrowed.get(), "k"), boxed.c_str(),
                                    size, boxed.size());
    // `boxed` stays alive and unchanged through both writes, which read the borrowed item's bytes.
    for (bool byteswap : {false, true}) {
      const std::string expected = hex(write_bytes(as_value.get(), byteswap));
      EXPECT_EQ(hex(write_bytes(as_bytes.get(), byteswap)), expected)
          << "value " << i << (byteswap ? " swapped" : "");
      EXPECT_EQ(hex(write_bytes(as_borrowed.get(), byteswap)), expected)
          << "borrowed value " << i << (byteswap ? " swapped" : "");
    }
  }
  VdbTablePtr root = new_table();
  YvdbItem* parent = yvdb_hash_table_insert(root.get(), "a");
  // The size 2 counts the zero byte that ends the string.
  yvdb_item_set_serialised(parent, "s", "x", 2);
  YvdbItem* child = yvdb_hash_table_insert(root.get(), "ab");
  LogCapture log;
  yvdb_item_set_parent(child, parent);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_NE(log.records()[0].message.find("value or a table"), std::string::npos);
  EXPECT_EQ(child->parent, nullptr);
}

// A table under two items is written twice, each copy whole and with its
// own child list, and the nested tables around it keep their numbering.
TEST(YvdbWriter, TableUnderTwoItemsIsWrittenTwice) {
  VdbTablePtr root = new_table();
  VdbTablePtr shared(yvdb_hash_table_new(root.get(), "first"));
  // The same table now hangs under two items, each with its own reference. This is allowed, unlike
  // a table that contains itself.
  yvdb_item_set_hash_table(yvdb_hash_table_insert(root.get(), "second"), shared.get());
  // Another nested table with a different value is added after the shared one, so a mix-up in
  // numbering or offsets would show when it is read back.
  VdbTablePtr other(yvdb_hash_table_new(root.get(), "other"));
  yvdb_hash_table_insert_string(other.get(), "o", "other value");
  YvdbItem* dir = yvdb_hash_table_insert(shared.get(), "/d/");
  for (const char* key : {"/d/z", "/d/a", "/d/m"}) {
    YvdbItem* item = yvdb_hash_table_insert(shared.get(), key);
    yvdb_item_set_parent(item, dir);
    yvdb_item_set_value(item, y_variant_new_string(key));
  }
  std::string bytes = write_bytes(root.get());
  Opened o;
  open_copy(bytes, &o);
  ASSERT_TRUE(o.ok) << o.error;
  for (const char* name : {"first", "second"}) {
    yvdb::Table t;
    ASSERT_TRUE(o.table.get_table(name, &t)) << name;
    for (const char* key : {"/d/z", "/d/a", "/d/m"}) {
      VariantPtr v(t.get_value(key));
      ASSERT_TRUE(v) << name << " " << key;
      EXPECT_STREQ(y_variant_get_string(v.get(), nullptr), key);
    }
    std::vector<std::string> names;
    // Each copy is listed separately, so a child list that pointed at the other copy's items would
    // be caught.
    ASSERT_TRUE(t.list("/d/", &names)) << name;
    EXPECT_EQ(names, (std::vector<std::string>{"a", "m", "z"})) << name;
  }
  yvdb::Table t;
  ASSERT_TRUE(o.table.get_table("other", &t));
  VariantPtr v(t.get_value("o"));
  ASSERT_TRUE(v);
  EXPECT_STREQ(y_variant_get_string(v.get(), nullptr), "other value");
  // Writing again gives the same bytes: the layout does not drift.
  EXPECT_EQ(write_bytes(root.get()), bytes);
}

// Nested tables made while the file is written, each pass anew, give the
// file that the same tables built beforehand give: with tables nested in
// them, child lists, values, and more items than their size announced.
struct Nest {
  int depth;
  Nest* levels;  // the Nest of every depth, for the tables nested below
  int made = 0;  // tables made at this depth, all passes together
};

// The same subtree each time: a child list, a value, and above depth 0 a
// nested table of its own, made (with `levels`) or built beforehand.
void fill_subtree(YvdbTable* table, int depth, Nest* levels);

// The maker can run several times for one item, once in each pass that needs the table, and must
// return equal contents each time. It returns a new table that the caller takes over.
YvdbTable* make_subtree(ypointer user_data) {
  auto* nest = static_cast<Nest*>(user_data);
  nest->made++;
  // Announced too small on purpose: the table grows past it.
  YvdbTable* table = yvdb_hash_table_new_sized(nullptr, nullptr, 1, 2);
  fill_subtree(table, nest->depth, nest->levels);
  return table;
}

void fill_subtree(YvdbTable* table, int depth, Nest* levels) {
  YvdbItem* dir = yvdb_hash_table_insert(table, "/d/");
  for (const char* key : {"/d/z", "/d/a", "/d/m"}) {
    YvdbItem* item = yvdb_hash_table_insert(table, key);
    yvdb_item_set_parent(item, dir);
    yvdb_item_set_value(item, y_variant_new_string(key));
  }
  yvdb_hash_table_insert_string(table, "depth", std::to_string(depth).c_str());
  // Depth 0 ends the nesting, both for tables built directly and for those that come from makers.
  if (depth == 0) return;
  YvdbItem* below = yvdb_hash_table_insert(table, "below");
  if (levels) {
    // Only the maker and a pointer to the next lower level are stored here; the table is made
    // later, during the write. The `levels` array therefore has to outlive the write.
    yvdb_item_set_hash_table_maker(below, make_subtree, &levels[depth - 1]);
    return;
  }
  VdbTablePtr sub = new_table();
  // Passing nullptr keeps the whole subtree below on the path that builds tables beforehand.
  fill_subtree(sub.get(), depth - 1, nullptr);
  yvdb_item_set_hash_table(below, sub.get());
}

TEST(YvdbWriter, TablesMadeWhileWritingWriteTheSameFile) {
  // Each entry's index equals its depth, which `levels[depth - 1]` relies on, and each points back
  // to the whole array.
  Nest levels[3] = {{0, levels}, {1, levels}, {2, levels}};
  VdbTablePtr built = new_table();
  VdbTablePtr made = new_table();
  for (int depth = 0; depth < 3; depth++) {
    const std::string name = "t" + std::to_string(depth);
    VdbTablePtr sub = new_table();
    fill_subtree(sub.get(), depth, nullptr);
    yvdb_item_set_hash_table(yvdb_hash_table_insert(built.get(), name.c_str()), sub.get());
    yvdb_item_set_hash_table_maker(yvdb_hash_table_insert(made.get(), name.c_str()), make_subtree,
                                   &levels[depth]);
  }
  // A plain value after the nested tables would land at the wrong offset if the made tables came
  // out at a different size.
  yvdb_hash_table_insert_string(built.get(), "top", "x");
  yvdb_hash_table_insert_string(made.get(), "top", "x");
  for (bool byteswap : {false, true})
    EXPECT_EQ(hex(write_bytes(made.get(), byteswap)), hex(write_bytes(built.get(), byteswap)))
        << (byteswap ? "swapped" : "");
  // This shows that the makers really ran at each depth; otherwise equal files would prove little.
  for (const Nest& nest : levels) EXPECT_GT(nest.made, 0) << nest.depth;

  // The reader finds the deepest values through the made tables.
  Opened o;
  open_copy(write_bytes(made.get()), &o);
  ASSERT_TRUE(o.ok) << o.error;
  // The path goes down from t2 through "below" twice, to a depth 0 table that was made by a maker
  // inside a made table.
  yvdb::Table t2, t1, t0;
  ASSERT_TRUE(o.table.get_table("t2", &t2));
  ASSERT_TRUE(t2.get_table("below", &t1));
  ASSERT_TRUE(t1.get_table("below", &t0));
  VariantPtr v(t0.get_value("depth"));
  ASSERT_TRUE(v);
  EXPECT_STREQ(y_variant_get_string(v.get(), nullptr), "0");
  std::vector<std::string> names;
  ASSERT_TRUE(t0.list("/d/", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "m", "z"}));
}

}  // namespace
