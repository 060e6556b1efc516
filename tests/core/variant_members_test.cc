// Members of a tuple read in one format string (one pass over the framing)
// must be exactly the members read one by one by index, for normal bytes
// and for every damaged form made from them: truncated, or with any value
// in the framing bytes at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <yexa/ycxx.hpp>

namespace {

struct Case {
  const char* type;
  const char* text;
  const char* format;  // one '@' item per member
};

const Case kCases[] = {
    {"(sias)", "('ab', 7, ['x', 'yz'])", "(@s@i@as)"},
    {"(ysx)", "(byte 0x01, 'hello', -5)", "(@y@s@x)"},
    {"(iss)", "(3, 'one', 'two')", "(@i@s@s)"},
    {"(ays(ii)s)", "(b'raw', 'mid', (1, 2), 'end')", "(@ay@s@(ii)@s)"},
    {"{sv}", "{'key', <int64 9>}", "{@s@v}"},
    {"(msi)", "(just 'maybe', 4)", "(@ms@i)"},
};

std::string print(YVariant* v) {
  char* t = y_variant_print(v, TRUE);
  std::string r(t);
  y_free(t);
  return r;
}

// The members, printed, read through the format string.
std::vector<std::string> members_by_format(YVariant* v, const char* format) {
  YVariant* m[4] = {};
  y_variant_get(v, format, &m[0], &m[1], &m[2], &m[3]);
  std::vector<std::string> r;
  for (YVariant* x : m)
    if (x) {
      r.push_back(print(x));
      y_variant_unref(x);
    }
  return r;
}

std::vector<std::string> members_by_index(YVariant* v) {
  std::vector<std::string> r;
  for (size_t i = 0; i < y_variant_n_children(v); i++) {
    YVariant* c = y_variant_get_child_value(v, i);
    r.push_back(print(c));
    y_variant_unref(c);
  }
  return r;
}

std::vector<std::string> read_both(const char* type, const std::string& bytes, const char* format,
                                   std::vector<std::string>* by_index) {
  YVariant* v = y_variant_ref_sink(y_variant_new_from_data(Y_VARIANT_TYPE(type), bytes.data(),
                                                           bytes.size(), FALSE, nullptr, nullptr));
  std::vector<std::string> r = members_by_format(v, format);
  *by_index = members_by_index(v);
  y_variant_unref(v);
  return r;
}

std::string normal_bytes(const char* type, const char* text) {
  y::VariantPtr v = y::sink(y_variant_parse(Y_VARIANT_TYPE(type), text, nullptr, nullptr, nullptr));
  EXPECT_TRUE(v) << text;
  if (!v) return {};
  return std::string(static_cast<const char*>(y_variant_get_data(v.get())),
                     y_variant_get_size(v.get()));
}

TEST(VariantMembers, NormalBytesGiveTheParsedMembers) {
  for (const Case& c : kCases) {
    y::VariantPtr v =
        y::sink(y_variant_parse(Y_VARIANT_TYPE(c.type), c.text, nullptr, nullptr, nullptr));
    ASSERT_TRUE(v) << c.text;
    std::vector<std::string> expected = members_by_index(v.get());
    std::vector<std::string> index;
    EXPECT_EQ(read_both(c.type, normal_bytes(c.type, c.text), c.format, &index), expected)
        << c.type;
    EXPECT_EQ(index, expected) << c.type;
  }
}

TEST(VariantMembers, DamagedFramingReadsAlikeBothWays) {
  for (const Case& c : kCases) {
    const std::string good = normal_bytes(c.type, c.text);
    ASSERT_FALSE(good.empty()) << c.type;
    std::vector<std::string> index;
    for (size_t len = 0; len < good.size(); len++) {
      std::vector<std::string> got = read_both(c.type, good.substr(0, len), c.format, &index);
      EXPECT_EQ(got, index) << c.type << " cut to " << len;
    }
    for (size_t back = 1; back <= 2 && back <= good.size(); back++)
      for (int b = 0; b < 256; b++) {
        std::string bad = good;
        bad[bad.size() - back] = char(b);
        std::vector<std::string> got = read_both(c.type, bad, c.format, &index);
        EXPECT_EQ(got, index) << c.type << " byte -" << back << " = " << b;
      }
  }
}

// Two-byte framing (a tuple longer than 255 bytes), with the framing
// pointing anywhere, past the end and backwards included.
TEST(VariantMembers, WideFramingReadsAlikeBothWays) {
  std::string text = "('" + std::string(300, 'a') + "', 5, '" + std::string(40, 'b') + "')";
  const std::string good = normal_bytes("(sis)", text.c_str());
  ASSERT_GT(good.size(), 300u);
  std::vector<std::string> index;
  for (int hi = 0; hi < 256; hi += 3)
    for (int lo = 0; lo < 256; lo += 5) {
      std::string bad = good;
      bad[bad.size() - 2] = char(lo);
      bad[bad.size() - 1] = char(hi);
      std::vector<std::string> got = read_both("(sis)", bad, "(@s@i@s)", &index);
      EXPECT_EQ(got, index) << "offset " << (hi * 256 + lo);
    }
}

}  // namespace
