// The resource facility of the I/O library: bundles compiled by the real
// compiler, and damaged bundles made with the database writer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <yio/yio.h>
#include <yexa/ycxx.hpp>
#include <yio/ycxx-io.hpp>

#include "bundle_reader.h"
#include "log_capture.h"
#include "yvdb-builder.h"

using restest::Project;
using yexa_test::describe;
using yexa_test::read_file;

namespace {

using y::ResourcePtr;
using y::VdbTablePtr;

// Returns null and fills in error when the bytes are refused. The local reference to the bytes is
// dropped on return, so an opened resource must keep them alive itself. Several callers pass a
// temporary string and do lookups after it is gone, so the result must not depend on data still
// existing.
ResourcePtr open_bytes(const std::string& data, YError** error = nullptr) {
  y::BytesPtr bytes(y_bytes_new(data.data(), data.size()));
  return ResourcePtr(y_resource_new_from_data(bytes.get(), error));
}

// Builds the string from the stored length, so zero bytes inside the data survive and a terminator
// beyond the length is not counted. The reference stays with the caller.
std::string bytes_string(YBytes* b) {
  ysize n = 0;
  const void* p = y_bytes_get_data(b, &n);
  return std::string(static_cast<const char*>(p), n);
}

// A bundle compiled from a small tree with plain and compressed files.
class CompiledBundle : public ::testing::Test {
 protected:
  // Compiles the tree afresh for each test. A failed ASSERT here leaves SetUp at once, and gtest
  // then skips the test body, so tests can use resource_ without checking it.
  void SetUp() override {
    project_.write("a.txt", "alpha");
    // The length is 3000 + 3 = 3003 bytes, which RegisteredLookup expects as the reported size.
    // The different ending shows up a result that was cut short.
    project_.write("b.txt", std::string(3000, 'b') + "end");
    project_.write("empty", "");
    project_.describe(
        "<yresource prefix=\"/org/app\"><file>a.txt</file>"
        "<file compressed=\"true\">b.txt</file></yresource>"
        "<yresource prefix=\"/org\"><file>empty</file>"
        "<file alias=\"z\" compressed=\"true\">empty</file></yresource>");
    yexa_test::RunOptions o;
    // Removed from the compiler's environment so that a value set on the host does not affect the
    // bundle.
    o.unset_env = {"XMLLINT"};
    auto r = project_.compile({"app.yresource.xml"}, o);
    ASSERT_EQ(r.status, 0) << describe(r);
    data_ = read_file(project_.file("app.yresource"));
    y::Error e;
    resource_ = open_bytes(data_, e.out());
    ASSERT_TRUE(resource_) << e.message();
  }

  // Members are destroyed in reverse order, so resource_ goes before data_, and the project goes
  // last.
  Project project_;
  std::string data_;
  ResourcePtr resource_;
};

}  // namespace

// Children are expected as bare names in sorted order, directories with a trailing slash. /org
// combines both prefixes of the description: app/ comes from the first, empty and its alias z from
// the second. The slash at the end of the path asked for is optional.
TEST_F(CompiledBundle, EnumerateChildren) {
  using V = std::vector<std::string>;
  struct Case {
    const char* path;
    V names;
  } cases[] = {
      {"/", {"org/"}},
      {"/org", {"app/", "empty", "z"}},
      {"/org/", {"app/", "empty", "z"}},
      {"/org/app/", {"a.txt", "b.txt"}},
  };
  for (const auto& c : cases) {
    y::Error e;
    EXPECT_EQ(y::take_strv(y_resource_enumerate_children(resource_.get(), c.path,
                                                         Y_RESOURCE_LOOKUP_FLAGS_NONE, e.out())),
              c.names)
        << c.path << ": " << e.message();
  }
  // A file has no children, a path needs its leading slash, and /org/ap must not match as a mere
  // beginning of /org/app.
  for (const char* missing : {"/nope/", "/org/app/a.txt", "", "org/", "/org/ap"}) {
    y::Error e;
    EXPECT_EQ(y_resource_enumerate_children(resource_.get(), missing, Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                            e.out()),
              nullptr)
        << missing;
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_NOT_FOUND)) << missing;
    EXPECT_NE(std::strstr(e.message(), missing), nullptr) << e.message();
  }
}

TEST_F(CompiledBundle, InfoAndData) {
  struct Case {
    const char* path;
    std::string data;
    yuint32 flags;
  } cases[] = {
      {"/org/app/a.txt", "alpha", 0},
      {"/org/app/b.txt", std::string(3000, 'b') + "end", Y_RESOURCE_FLAGS_COMPRESSED},
      {"/org/empty", "", 0},
      {"/org/z", "", Y_RESOURCE_FLAGS_COMPRESSED},
  };
  for (const auto& c : cases) {
    // Starting from 99 shows that the call really writes its results: /org/empty must report 0 for
    // both size and flags, which zeroed variables would hide.
    ysize size = 99;
    yuint32 flags = 99;
    y::Error e;
    ASSERT_TRUE(y_resource_get_info(resource_.get(), c.path, Y_RESOURCE_LOOKUP_FLAGS_NONE, &size,
                                    &flags, e.out()))
        << c.path << ": " << e.message();
    // For compressed entries this is the unpacked size: b.txt reports 3003, however few bytes the
    // bundle stores for it.
    EXPECT_EQ(size, c.data.size());
    EXPECT_EQ(flags, c.flags);
    y::BytesPtr bytes(
        y_resource_lookup_data(resource_.get(), c.path, Y_RESOURCE_LOOKUP_FLAGS_NONE, e.out()));
    ASSERT_TRUE(bytes) << e.message();
    EXPECT_EQ(bytes_string(bytes.get()), c.data);
    // A zero byte follows the data, so text can be used in place.
    const char* p = static_cast<const char*>(y_bytes_get_data(bytes.get(), nullptr));
    // An empty entry may have a null data pointer, in which case there is no terminator to look
    // at.
    if (p) {
      EXPECT_EQ(p[c.data.size()], '\0');
    }
  }
  // Directories exist for enumeration but hold no data, so with or without the slash they count as
  // not found here. The null size and flags show that both results are optional.
  for (const char* bad : {"/", "/org/", "/org", "/org/app", "/missing", "org/app/a.txt", ""}) {
    y::Error e;
    EXPECT_FALSE(y_resource_get_info(resource_.get(), bad, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr,
                                     nullptr, e.out()))
        << bad;
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_NOT_FOUND)) << bad;
    EXPECT_EQ(y_resource_lookup_data(resource_.get(), bad, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr),
              nullptr)
        << bad;
  }
}

TEST_F(CompiledBundle, DataOutlivesTheBundle) {
  y::BytesPtr bytes(y_resource_lookup_data(resource_.get(), "/org/app/a.txt",
                                           Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  // Drops the test's reference to the bundle before the data is read, so the bytes must themselves
  // keep alive whatever memory they point into.
  resource_.reset();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes_string(bytes.get()), "alpha");
}

TEST_F(CompiledBundle, RegisteredLookup) {
  const char* path = "/org/app/a.txt";
  // The registered set is shared by the whole process. This first miss shows that no earlier test
  // left a bundle with this path behind, which is why each test that registers one must also take
  // it out again.
  EXPECT_EQ(y_resources_lookup_data(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr), nullptr);
  y_resources_register(resource_.get());
  y::BytesPtr bytes(y_resources_lookup_data(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes_string(bytes.get()), "alpha");
  ysize size = 0;
  EXPECT_TRUE(y_resources_get_info("/org/app/b.txt", Y_RESOURCE_LOOKUP_FLAGS_NONE, &size, nullptr,
                                   nullptr));
  EXPECT_EQ(size, 3003u);
  EXPECT_EQ(y::take_strv(
                y_resources_enumerate_children("/org/app", Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)),
            (std::vector<std::string>{"a.txt", "b.txt"}));
  // Registration holds its own reference.
  YResource* raw = resource_.release();
  // release() hands over the pointer without dropping its reference, so this unref gives up the
  // test's own. From here raw stays valid through the registration alone.
  y_resource_unref(raw);
  EXPECT_TRUE(y_resources_get_info(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
  // Takes away the last reference the test knows of, so raw must not be used after this call.
  y_resources_unregister(raw);
  y::Error e;
  EXPECT_EQ(y_resources_lookup_data(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, e.out()), nullptr);
  EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_NOT_FOUND));
}

TEST_F(CompiledBundle, StaticResource) {
  // The struct points straight at the bytes of data_, which must stay unchanged and alive until
  // the fini call. The remaining fields start out null, and s.resource is filled in when the
  // bundle is opened.
  YStaticResource s = {reinterpret_cast<const yuint8*>(data_.data()), data_.size(), nullptr,
                       nullptr, nullptr};
  const char* path = "/org/empty";
  EXPECT_FALSE(y_resources_get_info(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
  YResource* r = y_static_resource_get_resource(&s);
  ASSERT_NE(r, nullptr);
  // The first call opens the bundle and later calls return the same object.
  EXPECT_EQ(y_static_resource_get_resource(&s), r);
  // Opening it does not register it.
  EXPECT_FALSE(y_resources_get_info(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
  y_static_resource_init(&s);
  y_static_resource_init(&s);  // once registered is enough
  EXPECT_TRUE(y_resources_get_info(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
  // One fini undoes both init calls, so registrations are not counted. It also clears s.resource,
  // which is what makes the second fini below harmless.
  y_static_resource_fini(&s);
  EXPECT_FALSE(y_resources_get_info(path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr));
  EXPECT_EQ(s.resource, nullptr);
  y_static_resource_fini(&s);  // already released: nothing to do
}

// A bundle cut short is damaged as a whole, never a bundle with fewer
// entries: from bytes, from a file, and through the inspection tool.
TEST_F(CompiledBundle, TruncatedCopiesAreRefused) {
  // Tries each length near the two ends and every seventh in between. For 1000 bytes that is 0 to
  // 64 one by one, then 71, 78 and so on to 939, then each length up to 999. The full length is
  // left out because it is a good bundle. Writing n + 64 > size rather than n > size - 64 avoids
  // an unsigned wrap for a bundle under 64 bytes.
  for (size_t n = 0; n < data_.size(); n += (n < 64 || n + 64 > data_.size() ? 1 : 7)) {
    y::Error e;
    EXPECT_FALSE(open_bytes(data_.substr(0, n), e.out())) << n;
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL)) << n << e.message();
  }
  for (size_t n : {data_.size() - 1, data_.size() * 3 / 4}) {
    SCOPED_TRACE(n);
    // The length in the name gives each cut its own file.
    const std::string path = project_.write("cut" + std::to_string(n), data_.substr(0, n));
    y::Error e;
    ResourcePtr r(y_resource_load(path.c_str(), e.out()));
    EXPECT_FALSE(r);
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL)) << e.message();
    // An error from loading must name the file, which opening from bytes cannot do.
    EXPECT_NE(std::string(e.message()).find(path), std::string::npos) << e.message();

    yexa_test::RunOptions o;
    o.args = {"list", path};
    auto t = yexa_test::run_program(yexa_test::tool_path("yresource"), o);
    // The tool does not treat a damaged bundle as a failure of its own: it exits with 0, lists
    // nothing, and reports on stderr a file of a kind it cannot handle.
    EXPECT_EQ(t.status, 0) << describe(t);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err,
              "Don't know how to handle " + path + "\nyresource is built without elf support\n");
  }
  // The whole file still loads from disk, mapped.
  const std::string path = project_.write("whole", data_);
  ResourcePtr r(y_resource_load(path.c_str(), nullptr));
  ASSERT_TRUE(r);
  y::BytesPtr a(
      y_resource_lookup_data(r.get(), "/org/app/a.txt", Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  ASSERT_TRUE(a);
  EXPECT_EQ(bytes_string(a.get()), "alpha");
  // Index 5 is just past the five letters of alpha: the terminator must be there for mapped data
  // too.
  EXPECT_EQ(static_cast<const char*>(y_bytes_get_data(a.get(), nullptr))[5], '\0');
}

// A pointer outside the bundle anywhere (here: the parent index of the
// first item, leaving the end of the file whole) makes the whole bundle
// damaged: it opens, but answers nothing, and the registered set passes
// over it to the next bundle.
TEST_F(CompiledBundle, APointerOutsideTheBundleRefusesItWhole) {
  // Reads a little-endian 32-bit number on any host. The uint8_t casts matter where char is
  // signed: without them a byte such as 0xf0 would be sign-extended and spoil the upper bits.
  auto u32_at = [&](size_t at) {
    return uint32_t(uint8_t(data_[at])) | uint32_t(uint8_t(data_[at + 1])) << 8 |
           uint32_t(uint8_t(data_[at + 2])) << 16 | uint32_t(uint8_t(data_[at + 3])) << 24;
  };
  // The items start after a 24-byte header, two 4-byte counts and a table of 4-byte slots, whose
  // number is stored at offset 28. With 5 slots, for example, they start at 24 + 8 + 20 = 52.
  const size_t items = 24 + 8 + 4 * size_t(u32_at(28));
  // Offset 20 holds the end of the item area and an item takes 24 bytes, so the quotient is the
  // number of items.
  ASSERT_GT((u32_at(20) - items) / 24, 1u);  // item 0 is not the last one
  struct Case {
    const char* what;
    size_t at;
  } cases[] = {{"parent index", items + 4}, {"key start", items + 8}, {"payload end", items + 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an intact copy, so exactly one field is damaged at a time.
    std::string damaged = data_;
    // Makes the field 0xf0f0f0f0, about four thousand million and far beyond the end of the data.
    // The four bytes are equal, so byte order does not matter.
    for (int i = 0; i < 4; i++) damaged[c.at + i] = char(0xf0);
    y::Error e;
    ResourcePtr r = open_bytes(damaged, e.out());
    ASSERT_TRUE(r) << e.message();
    // The error must be INTERNAL, not NOT_FOUND, even for entries whose own items were left
    // intact: a caller can tell a damaged bundle from a missing path.
    for (const char* path : {"/org/app/a.txt", "/org/empty", "/org/app/b.txt"}) {
      y::Error le;
      EXPECT_EQ(y_resource_lookup_data(r.get(), path, Y_RESOURCE_LOOKUP_FLAGS_NONE, le.out()),
                nullptr);
      EXPECT_TRUE(le.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL)) << le.message();
      EXPECT_FALSE(y_resource_get_info(r.get(), path, Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr,
                                       nullptr, nullptr));
    }
    y::Error ee;
    EXPECT_EQ(
        y_resource_enumerate_children(r.get(), "/org/", Y_RESOURCE_LOOKUP_FLAGS_NONE, ee.out()),
        nullptr);
    EXPECT_TRUE(ee.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL)) << ee.message();

    // Both bundles are registered at once, so the good answers below have to come from resource_
    // in spite of the damaged one beside it.
    y_resources_register(r.get());
    y_resources_register(resource_.get());
    y::BytesPtr bytes(
        y_resources_lookup_data("/org/app/a.txt", Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    // EXPECT with a null check, not ASSERT: an early return here would leave both bundles
    // registered after their owners are gone.
    EXPECT_TRUE(bytes && bytes_string(bytes.get()) == "alpha");
    EXPECT_EQ(y::take_strv(y_resources_enumerate_children("/org/app", Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                                          nullptr)),
              (std::vector<std::string>{"a.txt", "b.txt"}));
    // Done in each pass, since r is released at the end of the loop body and the next case
    // registers resource_ again.
    y_resources_unregister(resource_.get());
    y_resources_unregister(r.get());
  }
}

// A miss names the path, whatever its length, for a bundle alone and for
// the registered set; without an error record it just fails.
TEST_F(CompiledBundle, MissesNameThePath) {
  // The two forms of /org/app name a directory that exists, yet a data lookup must report them in
  // the same words as a path that is absent.
  std::vector<std::string> paths = {"/org/app/missing", "/org/app/", "relative", "/org/app"};
  // n counts the whole path: 200 gives a slash and 199 letters. Each message must carry the path
  // in full.
  for (size_t n : {200, 222, 223, 224, 300}) paths.push_back("/" + std::string(n - 1, 'p'));
  y_resources_register(resource_.get());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.size());
    const std::string want = "The resource at '" + path + "' does not exist";
    y::Error e;
    EXPECT_EQ(y_resource_lookup_data(resource_.get(), path.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                     e.out()),
              nullptr);
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_NOT_FOUND));
    EXPECT_EQ(std::string(e.message()), want);
    // A second record is needed because e is already set, and a report over a set error keeps the
    // old one and logs a warning.
    y::Error r;
    EXPECT_EQ(y_resources_lookup_data(path.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE, r.out()),
              nullptr);
    EXPECT_EQ(std::string(r.message()), want);
    EXPECT_EQ(y_resource_lookup_data(resource_.get(), path.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                     nullptr),
              nullptr);
  }
  y_resources_unregister(resource_.get());
}

// A miss over an error that is already set keeps that one and warns, as
// every error report does.
TEST_F(CompiledBundle, MissOverAnEarlierErrorKeepsIt) {
  YError* e = nullptr;
  y_set_error_literal(&e, Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL, "first");
  // Must exist before the lookup so that it catches the warning.
  LogCapture log;
  EXPECT_EQ(
      y_resource_lookup_data(resource_.get(), "/org/app/missing", Y_RESOURCE_LOOKUP_FLAGS_NONE, &e),
      nullptr);
  EXPECT_TRUE(log.has_level(Y_LOG_LEVEL_WARNING));
  ASSERT_TRUE(e);
  EXPECT_TRUE(y_error_matches(e, Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL));
  EXPECT_STREQ(e->message, "first");
  // The lookup left the record in place, so it still belongs to the test.
  y_error_free(e);
}

// Threads that race to the first lookups of a new bundle (which check it
// and index it) all get the right answers.
TEST_F(CompiledBundle, FirstLookupsFromManyThreads) {
  // A bundle is checked and indexed on its first lookups, so each bundle offers the race once.
  // Twenty rounds with a fresh one give twenty chances.
  for (int round = 0; round < 20; round++) {
    ResourcePtr fresh = open_bytes(data_);
    ASSERT_TRUE(fresh);
    // Threads count wrong answers here and the main thread does the asserting. Each of the four
    // makes one lookup that must hit and one that must miss, so the count can reach 8.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&] {
        y::BytesPtr hit(y_resource_lookup_data(fresh.get(), "/org/app/a.txt",
                                               Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
        if (!hit || bytes_string(hit.get()) != "alpha") wrong++;
        if (y_resource_lookup_data(fresh.get(), "/org/app/none.txt", Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                   nullptr))
          wrong++;
      });
    // The lambdas hold references to fresh and wrong, so all threads must end before the count is
    // read and the round's variables are destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
}

TEST(ResourceFacility, RefusesDataThatIsNotABundle) {
  // The inputs are nothing at all, the eight letters YVariant with nothing after them, 100 bytes
  // of other text, and YVariant with each four-byte half reversed, followed by 24 bytes of 0xff.
  for (std::string data : {std::string(), std::string("YVariant"), std::string(100, 'x'),
                           std::string("raVYtnai") + std::string(24, '\xff')}) {
    y::Error e;
    EXPECT_FALSE(open_bytes(data, e.out())) << data.size();
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL)) << e.message();
  }
  y::Error e;
  EXPECT_EQ(y_resource_load("/nonexistent/bundle", e.out()), nullptr);
  EXPECT_TRUE(e);
}

namespace {

// Writes a bundle whose one file entry /f holds the given value.
std::string bundle_with_value(const Project& p, YVariant* value) {
  VdbTablePtr root(yvdb_hash_table_new(nullptr, nullptr));
  YvdbItem* dir = yvdb_hash_table_insert(root.get(), "/");
  YvdbItem* file = yvdb_hash_table_insert(root.get(), "/f");
  // Links /f below the directory item, which therefore has to be inserted first.
  yvdb_item_set_parent(file, dir);
  yvdb_item_set_value(file, value);
  std::string name = p.file("damaged.yresource");
  EXPECT_TRUE(yvdb_table_write_contents(root.get(), name.c_str(), yvdb_byteswap_for_little_endian(),
                                        nullptr));
  return read_file(name);
}

// Builds the tuple of size, flags and bytes that makes up a file entry. The size is whatever the
// caller claims and is not compared with data.size(), so an entry can contradict its own data.
YVariant* entry_value(yuint32 size, yuint32 flags, const std::string& data) {
  // The byte array owns a copy, released with the value.
  ypointer copy = y_memdup2(data.data(), data.size());
  // copy is passed twice: once as the bytes to use, and once as the argument for y_free when the
  // value is released.
  YVariant* members[3] = {
      y_variant_new_uint32(size), y_variant_new_uint32(flags),
      y_variant_new_from_data(Y_VARIANT_TYPE("ay"), copy, data.size(), TRUE, y_free, copy)};
  return y_variant_new_tuple(members, 3);
}

}  // namespace

TEST(ResourceFacility, DamagedEntriesAreErrors) {
  Project p;
  // The length is given because the stream contains a zero byte, where a plain C string would end.
  std::string zlib_of_abc("\x78\xda\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);
  // A plain entry must hold exactly size + 1 bytes, the last one zero: size 3 goes with the four
  // bytes of abc and its terminator. Sizes 10 and 2 break the count, abcd has the right count but
  // ends in d, and empty data lacks even the terminator. A compressed entry must unpack to exactly
  // size bytes and use up the whole stream, so 4 for abc fails, and so do two extra bytes at the
  // end.
  struct Case {
    const char* what;
    YVariant* value;
  } cases[] = {
      {"wrong type", y_variant_new_string("not an entry")},
      {"size beyond data", entry_value(10, 0, std::string("abc\0", 4))},
      {"size short of data", entry_value(2, 0, std::string("abc\0", 4))},
      {"no terminator", entry_value(3, 0, "abcd")},
      {"no data at all", entry_value(0, 0, "")},
      {"compressed, wrong size", entry_value(4, 1, zlib_of_abc)},
      {"compressed, size too large", entry_value(0xffffffffu, 1, zlib_of_abc)},
      {"compressed, trailing bytes", entry_value(3, 1, zlib_of_abc + "xx")},
      {"compressed, not zlib", entry_value(3, 1, "abc")},
  };
  for (const auto& c : cases) {
    ResourcePtr r = open_bytes(bundle_with_value(p, c.value));
    // A bad entry does not stop the bundle from opening; it is found when that entry is looked up.
    ASSERT_TRUE(r) << c.what;
    y::Error e;
    EXPECT_EQ(y_resource_lookup_data(r.get(), "/f", Y_RESOURCE_LOOKUP_FLAGS_NONE, e.out()), nullptr)
        << c.what;
    EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_INTERNAL)) << c.what << e.message();
  }
  // The good forms of the same data, for contrast.
  ResourcePtr plain = open_bytes(bundle_with_value(p, entry_value(3, 0, std::string("abc\0", 4))));
  y::BytesPtr a(y_resource_lookup_data(plain.get(), "/f", Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  ASSERT_TRUE(a);
  EXPECT_EQ(bytes_string(a.get()), "abc");
  ResourcePtr packed = open_bytes(bundle_with_value(p, entry_value(3, 1, zlib_of_abc)));
  y::BytesPtr b(y_resource_lookup_data(packed.get(), "/f", Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  ASSERT_TRUE(b);
  EXPECT_EQ(bytes_string(b.get()), "abc");
}

// Keys whose hashes are equal ("aa" and "b@" hash alike, as do "x/" and
// "y\x0e") reach the comparison of the keys themselves: a stored key
// answers only for itself, whether its leaf or one of its parents differs.
TEST(ResourceFacility, KeysWithEqualHashesAreTold) {
  Project p;
  VdbTablePtr root(yvdb_hash_table_new(nullptr, nullptr));
  // Inserts a key and links it to its parent item, which must have been added before. The top item
  // has none and passes null.
  auto add = [&](const char* key, YvdbItem* parent) {
    YvdbItem* item = yvdb_hash_table_insert(root.get(), key);
    if (parent) yvdb_item_set_parent(item, parent);
    return item;
  };
  YvdbItem* top = add("/", nullptr);
  YvdbItem* x = add("/x/", top);
  YvdbItem* aa = add("/x/aa/", x);
  // The three files hold different digits, so a lookup that lands on the wrong item shows which
  // one it reached.
  yvdb_item_set_value(add("/x/aa/f", aa), entry_value(1, 0, std::string("1\0", 2)));
  yvdb_item_set_value(add("/x/f", x), entry_value(1, 0, std::string("2\0", 2)));
  yvdb_item_set_value(add("/f", top), entry_value(1, 0, std::string("3\0", 2)));
  std::string name = p.file("collide.yresource");
  ASSERT_TRUE(yvdb_table_write_contents(root.get(), name.c_str(), yvdb_byteswap_for_little_endian(),
                                        nullptr));
  ResourcePtr r = open_bytes(read_file(name));
  ASSERT_TRUE(r);
  // With a hash of the form h * 33 + c, aa gives 97 * 33 + 97 = 3298 and b@ gives 98 * 33 + 64 =
  // 3298; x/ and y\x0e both give 4007. So /x/b@/f differs from a stored key in a parent, and
  // /y\x0ef even in where its slashes are. That literal is written in two pieces because f is a
  // hex digit and would otherwise become part of the escape.
  struct Case {
    const char* path;
    const char* want;  // null: missing
  } cases[] = {
      {"/x/aa/f", "1"},
      {"/x/b@/f", nullptr},
      {"/x/aa/g", nullptr},
      {"/x/f", "2"},
      {"/y\x0e"
       "f",
       nullptr},
      {"/f", "3"},
      {"/x/aa/f/", nullptr},
      {"/x/aaf", nullptr},
  };
  // The second round puts the same questions to a bundle that is already checked, and the answers
  // must not change.
  for (int round = 0; round < 2; round++)  // the first lookups also check the bundle
    for (const Case& c : cases) {
      y::Error e;
      y::BytesPtr b(y_resource_lookup_data(r.get(), c.path, Y_RESOURCE_LOOKUP_FLAGS_NONE, e.out()));
      if (c.want) {
        ASSERT_TRUE(b) << c.path << ": " << e.message();
        EXPECT_EQ(bytes_string(b.get()), c.want) << c.path;
      } else {
        EXPECT_FALSE(b) << c.path;
        // A collision is an ordinary miss, not a sign of damage, so the code is NOT_FOUND.
        EXPECT_TRUE(e.matches(Y_RESOURCE_ERROR, Y_RESOURCE_ERROR_NOT_FOUND)) << c.path;
      }
    }
}

TEST(ResourceFacility, ZlibRoundTrip) {
  std::string text;
  // Counts from 0 to 96 over and over, which gives 14480 characters with plenty of repetition to
  // compress.
  for (int i = 0; i < 5000; ++i) text += std::to_string(i % 97) + " ";
  y::Error e;
  y::BytesPtr packed(y_zlib_compress(text.data(), text.size(), 9, e.out()));
  ASSERT_TRUE(packed) << e.message();
  std::string stream = bytes_string(packed.get());
  // The stream is also unpacked by the test helper, so the result does not rest on
  // y_zlib_decompress alone.
  EXPECT_EQ(restest::inflate_zlib(stream, text.size()), text);
  y::BytesPtr back(y_zlib_decompress(stream.data(), stream.size(), text.size(), e.out()));
  ASSERT_TRUE(back) << e.message();
  EXPECT_EQ(bytes_string(back.get()), text);
  // The stream must be complete: losing its last byte is a failure, not a shorter result.
  EXPECT_EQ(y_zlib_decompress(stream.data(), stream.size() - 1, text.size(), nullptr), nullptr);
  // The expected size must be exact. Asking for 14479 of the 14480 bytes fails instead of
  // returning the text cut short.
  EXPECT_EQ(y_zlib_decompress(stream.data(), stream.size(), text.size() - 1, nullptr), nullptr);
}
