// Type records referenced often are pinned for the life of the process so
// that values of common container types skip the shared reference count;
// a peer can send any number of distinct types, so the pinned set has a
// fixed bound, and records past it stay counted and freed as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

#include "yvariant-private.h"

namespace {

// A distinct tuple type for each k: its members spell k in base 4.
std::string tuple_type(unsigned k) {
  std::string t = "(";
  do {
    t += "ynqi"[k % 4];
    k /= 4;
  } while (k);
  return t + "y)";
}

// Makes and drops a serialised value of the type `times` times, each one
// referencing the type's record.
void use_type(const std::string& type, unsigned times) {
  std::vector<uint8_t> zeros(64, 0);
  for (unsigned i = 0; i < times; i++) {
    YVariant* v = y_variant_ref_sink(y_variant_new_from_data(
        Y_VARIANT_TYPE(type.c_str()), zeros.data(), zeros.size(), FALSE, nullptr, nullptr));
    ASSERT_STREQ(y_variant_get_type_string(v), type.c_str());
    y_variant_unref(v);
  }
}

bool is_pinned(const std::string& type) {
  yv::TypeInfo* t = yv::info_get(type.c_str(), type.size());
  bool pinned = t->immortal.load();
  yv::info_unref(t);
  return pinned;
}

TEST(VariantTypePins, OftenUsedTypeIsPinnedRarelyUsedIsNot) {
  size_t before = yv::info_n_pinned();
  use_type("a(sxq)", yv::kPinInfoAfter + 8);
  use_type("a(sxn)", 3);
  EXPECT_TRUE(is_pinned("a(sxq)"));
  EXPECT_FALSE(is_pinned("a(sxn)"));
  EXPECT_EQ(yv::info_n_pinned(), before + 1);
  // A pinned record still reads its values.
  YVariant* v = y_variant_ref_sink(
      y_variant_parse(nullptr, "[('a', int64 -5, uint16 7)]", nullptr, nullptr, nullptr));
  ASSERT_STREQ(y_variant_get_type_string(v), "a(sxq)");
  const char* s = nullptr;
  yint64 x = 0;
  yuint16 q = 0;
  y_variant_get_child(v, 0, "(&sxq)", &s, &x, &q);
  EXPECT_STREQ(s, "a");
  EXPECT_EQ(x, -5);
  EXPECT_EQ(q, 7);
  y_variant_unref(v);
}

TEST(VariantTypePins, ManyDistinctTypesStopAtTheBound) {
  const unsigned n = unsigned(yv::kMaxPinnedInfos) * 3;
  for (unsigned k = 0; k < n; k++) use_type(tuple_type(k), yv::kPinInfoAfter + 2);
  EXPECT_EQ(yv::info_n_pinned(), yv::kMaxPinnedInfos);
  unsigned pinned = 0;
  for (unsigned k = 0; k < n; k++) pinned += is_pinned(tuple_type(k));
  EXPECT_LE(pinned, yv::kMaxPinnedInfos);
  // Records past the bound keep working through their counts.
  use_type(tuple_type(n - 1), 4);
  EXPECT_FALSE(is_pinned(tuple_type(n - 1)));
}

}  // namespace
