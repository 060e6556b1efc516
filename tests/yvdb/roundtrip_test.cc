// Random trees written by the writer and read back by the reader: every key,
// value, child list and nested table must come back as it went in.
#include <map>
#include <memory>
#include <random>
#include <set>

#include "yvdb_test_util.h"

using namespace yvdb_test;

namespace {

// Random tables are built twice in step, once through the writer and once as an in-memory Model,
// and the model then judges what the reader returns. TreeMaker's fill() adds each item to both
// sides, makes missing parent directories with parent_dir() and link(), and calls itself for
// nested tables. The test serializes the finished table, opens the bytes, and check() compares
// names, payloads and children, following nested tables along with their nested models. A change
// made to the table alone would show up as a reader failure.
struct Model;

// What the reader should find under one key.
struct Expected {
  // At most one of value and nested is set; with neither, the children decide between a directory
  // and a bare item.
  VariantPtr value;
  std::set<std::string> children;  // full keys
  std::unique_ptr<Model> nested;
  bool is_dir = false;
};

struct Model {
  std::map<std::string, Expected> items;
};

class TreeMaker {
 public:
  explicit TreeMaker(unsigned seed) : rng_(seed) {}

  // Uniform over 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Bytes 1..255: ASCII, '/', and a good share of 0x80 and above.
  std::string random_segment() {
    std::string s;
    int length = 1 + pick(8);
    for (int i = 0; i < length; i++) {
      int r = pick(4);
      // Half the bytes are lowercase letters, a quarter digits and a quarter 0x80 to 0xff. Neither
      // NUL nor '/' comes up, so the only separators in a key are those fill() adds.
      s += r == 0 ? char(0x80 + pick(0x80)) : r == 1 ? char('0' + pick(10)) : char('a' + pick(26));
    }
    return s;
  }

  std::string random_utf8() {
    static const char* pieces[] = {"a",  "Z", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "\n", "x"};
    std::string s;
    // Up to 11 pieces, each a whole character, so the text is valid UTF-8 however they combine.
    for (int i = pick(12); i > 0; i--) s += pieces[pick(8)];
    return s;
  }

  // Cases 13 and 18 recurse without a depth limit, but a value leads on average to only 1/20 +
  // 1.5/20 = 0.125 further calls, so the recursion dies out.
  YVariant* random_value() {
    switch (pick(20)) {
      case 0:
        return y_variant_new_boolean(pick(2));
      case 1:
        return y_variant_new_byte(yuint8(pick(256)));
      case 2:
        return y_variant_new_int16(yint16(pick(65536) - 32768));
      case 3:
        return y_variant_new_uint16(yuint16(pick(65536)));
      case 4:
        return y_variant_new_int32(yint32(rng_()));
      case 5:
        return y_variant_new_uint32(yuint32(rng_()));
      case 6:
        // Shifted by 31, a 32-bit draw reaches bit 62 at most, which leaves the sign bit clear.
        return y_variant_new_int64(yint64(rng_()) << 31 | rng_());
      case 7:
        return y_variant_new_uint64(yuint64(rng_()) << 32 | rng_());
      case 8:
        return y_variant_new_handle(pick(100));
      case 9:
        return y_variant_new_double(double(rng_()) / 7.0 - 1e9);
      case 10:
        return y_variant_new_string(random_utf8().c_str());
      case 11:
        return y_variant_new_object_path(pick(2) ? "/" : "/org/yexa/x_1");
      case 12:
        return y_variant_new_signature(pick(2) ? "" : "a{sv}(ii)");
      case 13:
        return y_variant_new_variant(random_value());
      case 14:
        return y_variant_new_maybe(Y_VARIANT_TYPE_STRING, nullptr);
      case 15:
        return y_variant_new_maybe(nullptr, y_variant_new_string(random_utf8().c_str()));
      case 16: {
        std::vector<std::string> strs(pick(5));
        std::vector<const char*> ptrs;
        // strs already has its final size, so no string moves and the collected pointers stay
        // valid.
        for (auto& s : strs) ptrs.push_back((s = random_utf8()).c_str());
        return y_variant_new_strv(ptrs.data(), yssize(ptrs.size()));
      }
      case 17: {
        std::string data = random_utf8();
        YVariant* members[] = {y_variant_new_uint32(yuint32(data.size())), y_variant_new_uint32(0),
                               y_variant_new_bytestring(data.c_str())};
        return y_variant_new_tuple(members, 3);
      }
      case 18: {
        std::vector<YVariant*> entries;
        for (int i = pick(4); i > 0; i--)
          entries.push_back(y_variant_new_dict_entry(y_variant_new_string(random_utf8().c_str()),
                                                     y_variant_new_variant(random_value())));
        // The element type is given because entries may be empty, leaving no child to infer it
        // from.
        return y_variant_new_array(Y_VARIANT_TYPE("{sv}"), entries.data(), entries.size());
      }
      default: {
        std::vector<yint32> ints(pick(6));
        for (auto& i : ints) i = yint32(rng_());
        return y_variant_new_fixed_array(Y_VARIANT_TYPE_INT32, ints.data(), ints.size(),
                                         sizeof(yint32));
      }
    }
  }

  // The directory item of `key` (its longest proper prefix ending in '/'),
  // created with its own ancestors when needed.
  YvdbItem* parent_dir(YvdbTable* table, Model* model, const std::string& key) {
    // Starting at the second to last byte skips a directory's own trailing '/': "/ab/" yields "/",
    // and "/ab/c" yields "/ab/". For keys under two bytes the subtraction wraps, and the next
    // check discards the result.
    size_t cut = key.rfind('/', key.size() - 2);
    if (key.size() < 2 || cut == std::string::npos) return nullptr;
    std::string dir = key.substr(0, cut + 1);
    YvdbItem* item = yvdb_hash_table_lookup(table, dir.c_str());
    if (!item) {
      item = yvdb_hash_table_insert(table, dir.c_str());
      model->items[dir].is_dir = true;
      // Only a new directory is linked upwards; an existing one got its parent when it was
      // created. The recursion ends at "/".
      if (YvdbItem* up = parent_dir(table, model, dir)) link(up, item, model);
    }
    return item;
  }

  void link(YvdbItem* parent, YvdbItem* item, Model* model) {
    yvdb_item_set_parent(item, parent);
    model->items[parent->key].children.insert(item->key);
    model->items[parent->key].is_dir = true;
  }

  void fill(YvdbTable* table, Model* model, int n_items, int depth) {
    for (int i = 0; i < n_items; i++) {
      std::string key;
      int shape = pick(10);
      if (shape < 6) {  // a file under some directories
        key = "/";
        for (int d = pick(4); d > 0; d--) key += random_segment() + "/";
        key += random_segment();
      } else {
        key = random_segment();
      }
      // Short segments repeat, so a duplicate is skipped on both sides and fewer than n_items may
      // be added. Generated keys never end in '/', so they can't collide with a directory item.
      if (model->items.count(key) || yvdb_hash_table_lookup(table, key.c_str())) continue;
      YvdbItem* item = yvdb_hash_table_insert(table, key.c_str());
      Expected& e = model->items[key];
      // Tables nest at most two levels below the root. When the depth or budget is exhausted,
      // shape 9 falls through to a plain value.
      if (shape == 9 && depth < 2 && nested_budget_ > 0) {
        nested_budget_--;
        e.nested = std::make_unique<Model>();
        VdbTablePtr nested = new_table();
        fill(nested.get(), e.nested.get(), 20 + pick(200), depth + 1);
        yvdb_item_set_hash_table(item, nested.get());
      } else if (shape != 8) {
        // Sinking the floating reference gives the model a reference of its own, so the expected
        // value stays available for check().
        YVariant* v = y_variant_ref_sink(random_value());
        e.value.reset(v);
        yvdb_item_set_value(item, v);
      }  // shape 8: no payload
      if (shape < 6) {
        if (YvdbItem* dir = parent_dir(table, model, key)) link(dir, item, model);
      }
    }
  }

 private:
  // All draws share this generator, so adding or moving one changes every later key and value for
  // a seed.
  std::mt19937 rng_;
  int nested_budget_ = 12;  // nested tables in the whole tree
};

// A failed ASSERT returns from the current call only, so after a nested mismatch the outer table's
// check carries on.
void check(const yvdb::Table& table, const Model& model, const std::string& where) {
  std::set<std::string> want_names;
  for (const auto& [key, e] : model.items) {
    want_names.insert(key);
    auto index = table.lookup(key);
    ASSERT_TRUE(index) << where << hex(key);
    std::string stored;
    ASSERT_TRUE(table.item_key(*index, &stored));
    ASSERT_EQ(stored, key);
    if (e.value) {
      ASSERT_EQ(table.item_type(*index), 'v');
      VariantPtr got(table.get_value(key));
      ASSERT_TRUE(got) << where << hex(key);
      ASSERT_TRUE(y_variant_equal(got.get(), e.value.get()))
          << where << hex(key) << ": " << y_variant_get_type_string(got.get()) << " vs "
          << y_variant_get_type_string(e.value.get());
    } else if (e.nested) {
      ASSERT_EQ(table.item_type(*index), 'H');
      yvdb::Table nested;
      ASSERT_TRUE(table.get_table(key, &nested));
      check(nested, *e.nested, where + hex(key) + " > ");
    } else if (!e.children.empty()) {
      ASSERT_EQ(table.item_type(*index), 'L');
      std::vector<std::string> listed, want;
      ASSERT_TRUE(table.list(key, &listed));
      // Listed names are relative: "/ab/c" under "/ab/" is "c". Dropping a shared prefix keeps the
      // set's order, so list() must return byte order too.
      for (const auto& c : e.children)
        want.push_back(c.substr(key.size()));  // std::set: byte order
      ASSERT_EQ(listed, want) << where << hex(key);
    } else {
      ASSERT_EQ(table.item_type(*index), 0);
      EXPECT_EQ(table.get_value(key), nullptr);
    }
  }
  std::vector<std::string> names = table.names();
  ASSERT_EQ(std::set<std::string>(names.begin(), names.end()), want_names) << where;
  // The set comparison hides repeated names; the count catches them.
  ASSERT_EQ(names.size(), want_names.size());
  // Keys that are not there: near misses of real ones.
  for (const auto& [key, e] : model.items) {
    // A near miss may be a real key, as "/ab" can exist beside "/ab/", so those are skipped.
    for (std::string miss : {key + "x", key.substr(0, key.size() - 1), "\xff" + key}) {
      if (!model.items.count(miss)) {
        ASSERT_FALSE(table.has(miss)) << where << hex(miss);
      }
    }
  }
}

TEST(YvdbRoundTrip, RandomNestedTreesComeBackIntact) {
  for (unsigned seed : {1u, 2u, 3u}) {
    TreeMaker maker(seed);
    VdbTablePtr root = new_table();
    Model model;
    maker.fill(root.get(), &model, 3000, 0);
    // Duplicates lower the count and created directories raise it; the total must still exceed the
    // 3000 attempts.
    ASSERT_GT(model.items.size(), 3000u);
    // One table is written with each swap setting, and both results must match the same model.
    for (yboolean swap : {yboolean(FALSE), yboolean(TRUE)}) {
      std::string bytes = write_bytes(root.get(), swap);
      Opened o;
      open_copy(bytes, &o);
      ASSERT_TRUE(o.ok) << o.error;
      // Counts top-level items only; nested tables have their own models.
      EXPECT_EQ(o.table.n_items(), model.items.size());
      check(o.table, model, "seed " + std::to_string(seed) + ": ");
    }
  }
}

}  // namespace
