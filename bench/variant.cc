// Throughput of the value type on about 10 MB: an array of 100,000
// dictionaries a{sv} of mixed member types. Each benchmark reports bytes
// per second of serialised value (print and parse: of text).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>

namespace {

// Number of dictionaries in the array. It scales every figure here, because both the serialised
// bytes and the text come from the value make_value builds.
constexpr int kDicts = 100000;

// Builds the array with a single builder, opening and closing one nested a{sv} per item, so each
// open needs its close before the next item starts. The result depends only on kDicts, which gives
// the same size on each call. The caller owns the returned reference; both callers hand it
// straight to a y::VariantPtr.
YVariant* make_value() {
  YVariantBuilder outer;
  y_variant_builder_init(&outer, Y_VARIANT_TYPE("aa{sv}"));
  for (int i = 0; i < kDicts; i++) {
    std::string name = "item-" + std::to_string(i);
    // The list ends with nullptr because y_variant_new_strv gets -1 instead of a count.
    const char* tags[] = {"alpha", "beta", nullptr};
    y_variant_builder_open(&outer, Y_VARIANT_TYPE("a{sv}"));
    y_variant_builder_add(&outer, "{sv}", "name", y_variant_new_string(name.c_str()));
    y_variant_builder_add(&outer, "{sv}", "count", y_variant_new_uint32(uint32_t(i) * 3));
    // Dividing by 7.0 keeps the fraction: item 10 gets about 1.4286, where integer division would
    // give 1.
    y_variant_builder_add(&outer, "{sv}", "ratio", y_variant_new_double(i / 7.0));
    y_variant_builder_add(&outer, "{sv}", "tags", y_variant_new_strv(tags, -1));
    y_variant_builder_close(&outer);
  }
  return y_variant_ref_sink(y_variant_builder_end(&outer));
}

// Member order matters: text is printed from serialised, so serialised has to be declared, and
// therefore initialised, first.
struct Fixture {
  y::VariantPtr serialised{make_value()};
  std::string text = y::take_string(y_variant_print(serialised.get(), TRUE));
};

// Built on the first call and then shared. Benchmarks call this before their timing loop, so the
// setup cost stays out of the results.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Containers are serialised as they are made, so serialising is building
// the value from its leaves with builders, then storing its bytes.
void BM_Serialise(benchmark::State& state) {
  size_t size = 0;
  // Declared outside the loop so that later passes reuse its capacity; building and releasing the
  // value remain inside the timed part.
  std::string out;
  for (auto _ : state) {
    y::VariantPtr v(make_value());
    size = y_variant_get_size(v.get());
    out.resize(size);
    y_variant_store(v.get(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  state.counters["size_MB"] = double(size) / 1e6;
}

// Storing the bytes of a finished value.
void BM_Store(benchmark::State& state) {
  Fixture& f = fixture();
  size_t size = y_variant_get_size(f.serialised.get());
  std::string out(size, '\0');
  for (auto _ : state) {
    y_variant_store(f.serialised.get(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
}

// Checking untrusted bytes: a full validating read that writes the normal
// form and compares.
void BM_CheckUntrusted(benchmark::State& state) {
  Fixture& f = fixture();
  size_t size = y_variant_get_size(f.serialised.get());
  // Borrowed from the fixture, whose static lifetime keeps the bytes valid for every pass.
  const void* data = y_variant_get_data(f.serialised.get());
  for (auto _ : state) {
    // A new value is made on each pass, so each check starts from the raw bytes and not from an
    // object already examined.
    y::VariantPtr v = y::sink(
        y_variant_new_from_data(Y_VARIANT_TYPE("aa{sv}"), data, size, FALSE, nullptr, nullptr));
    if (!y_variant_is_normal_form(v.get())) state.SkipWithError("not normal");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
}

// Reads every leaf of the serialised bytes (untrusted, so strings are
// checked as they are read).
void BM_ReadLeaves(benchmark::State& state) {
  Fixture& f = fixture();
  size_t size = y_variant_get_size(f.serialised.get());
  const void* data = y_variant_get_data(f.serialised.get());
  for (auto _ : state) {
    y::VariantPtr v = y::sink(
        y_variant_new_from_data(Y_VARIANT_TYPE("aa{sv}"), data, size, FALSE, nullptr, nullptr));
    // Takes something from each leaf so the reads cannot be optimised away. Item 0 adds 439 for
    // the first letters of its four keys, 105 for "item-0", 0 for count and ratio, and 97 + 98 for
    // the tags: 739.
    uint64_t sum = 0;
    YVariantIter outer;
    y_variant_iter_init(&outer, v.get());
    while (YVariant* dict = y_variant_iter_next_value(&outer)) {
      YVariantIter it;
      y_variant_iter_init(&it, dict);
      const char* key;
      YVariant* value;
      // The breaks below leave only the switch, so this loop runs until the iterator is exhausted.
      // The dict from the outer iterator is released by hand.
      while (y_variant_iter_loop(&it, "{&sv}", &key, &value)) {
        sum += key[0];
        switch (y_variant_classify(value)) {
          case Y_VARIANT_CLASS_STRING:
            sum += y_variant_get_string(value, nullptr)[0];
            break;
          case Y_VARIANT_CLASS_UINT32:
            sum += y_variant_get_uint32(value);
            break;
          case Y_VARIANT_CLASS_DOUBLE:
            sum += uint64_t(y_variant_get_double(value));
            break;
          case Y_VARIANT_CLASS_ARRAY: {
            YVariantIter tags;
            y_variant_iter_init(&tags, value);
            const char* tag;
            while (y_variant_iter_loop(&tags, "&s", &tag)) sum += tag[0];
            break;
          }
          // A member type added to make_value needs its own case, or its leaf goes unread here.
          default:
            break;
        }
      }
      y_variant_unref(dict);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
}

void BM_Print(benchmark::State& state) {
  Fixture& f = fixture();
  size_t len = 0;
  for (auto _ : state) {
    char* text = y_variant_print(f.serialised.get(), TRUE);
    // Kept after the loop because throughput is counted in bytes of text, not of serialised value.
    len = std::strlen(text);
    y_free(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * len));
  state.counters["text_MB"] = double(len) / 1e6;
}

void BM_Parse(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    y::Error err;
    // No type is passed in, so the parser has only the text to work from.
    y::VariantPtr v =
        y::sink(y_variant_parse(nullptr, f.text.c_str(), nullptr, nullptr, err.out()));
    if (!v) state.SkipWithError(err.message());
    benchmark::DoNotOptimize(v.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.text.size()));
}

// No iteration count is fixed, so the library chooses it and may enter a function several times.
BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUntrusted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLeaves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
