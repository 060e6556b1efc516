// Throughput of the value type on about 10 MB: an array of 100,000
// dictionaries a{sv} of mixed member types. Each benchmark reports bytes
// per second of serialised value (print and parse: of text).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <yexa/ycxx.hpp>

namespace {

constexpr int kDicts = 100000;

YVariant* make_value() {
  YVariantBuilder outer;
  y_variant_builder_init(&outer, Y_VARIANT_TYPE("aa{sv}"));
  for (int i = 0; i < kDicts; i++) {
    std::string name = "item-" + std::to_string(i) + "-with-a-longer-name";
    const char* tags[] = {"alpha", "beta", "gamma", nullptr};
    y_variant_builder_open(&outer, Y_VARIANT_TYPE("a{sv}"));
    y_variant_builder_add(&outer, "{sv}", "name", y_variant_new_string(name.c_str()));
    y_variant_builder_add(&outer, "{sv}", "index", y_variant_new_int32(i));
    y_variant_builder_add(&outer, "{sv}", "size", y_variant_new_uint64(uint64_t(i) * 4096));
    y_variant_builder_add(&outer, "{sv}", "ratio", y_variant_new_double(i / 7.0));
    y_variant_builder_add(&outer, "{sv}", "enabled", y_variant_new_boolean(i % 2));
    y_variant_builder_add(&outer, "{sv}", "tags", y_variant_new_strv(tags, -1));
    y_variant_builder_add(&outer, "{sv}", "point", y_variant_new("(ii)", i, -i));
    y_variant_builder_close(&outer);
  }
  return y_variant_ref_sink(y_variant_builder_end(&outer));
}

struct Fixture {
  y::VariantPtr tree{make_value()};
  y::VariantPtr serialised{y_variant_get_normal_form(tree.get())};
  std::string text = y::take_string(y_variant_print(serialised.get(), TRUE));
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Serialise(benchmark::State& state) {
  Fixture& f = fixture();
  size_t size = 0;
  for (auto _ : state) {
    y::VariantPtr normal(y_variant_get_normal_form(f.tree.get()));
    size = y_variant_get_size(normal.get());
    benchmark::DoNotOptimize(y_variant_get_data(normal.get()));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  state.counters["size_MB"] = double(size) / 1e6;
}

// Reads every leaf of the serialised bytes (untrusted, so strings are
// checked as they are read).
void BM_ReadLeaves(benchmark::State& state) {
  Fixture& f = fixture();
  size_t size = y_variant_get_size(f.serialised.get());
  const void* data = y_variant_get_data(f.serialised.get());
  for (auto _ : state) {
    y::VariantPtr v = y::sink(y_variant_new_from_data(Y_VARIANT_TYPE("aa{sv}"), data, size, FALSE, nullptr, nullptr));
    uint64_t sum = 0;
    YVariantIter outer;
    y_variant_iter_init(&outer, v.get());
    while (YVariant* dict = y_variant_iter_next_value(&outer)) {
      YVariantIter it;
      y_variant_iter_init(&it, dict);
      const char* key;
      YVariant* value;
      while (y_variant_iter_loop(&it, "{&sv}", &key, &value)) {
        sum += key[0];
        switch (y_variant_classify(value)) {
          case Y_VARIANT_CLASS_STRING: sum += y_variant_get_string(value, nullptr)[0]; break;
          case Y_VARIANT_CLASS_INT32: sum += uint64_t(y_variant_get_int32(value)); break;
          case Y_VARIANT_CLASS_UINT64: sum += y_variant_get_uint64(value); break;
          case Y_VARIANT_CLASS_DOUBLE: sum += uint64_t(y_variant_get_double(value)); break;
          case Y_VARIANT_CLASS_BOOLEAN: sum += uint64_t(y_variant_get_boolean(value)); break;
          case Y_VARIANT_CLASS_ARRAY: {
            YVariantIter tags;
            y_variant_iter_init(&tags, value);
            const char* tag;
            while (y_variant_iter_loop(&tags, "&s", &tag)) sum += tag[0];
            break;
          }
          default: {
            int32_t a, b;
            y_variant_get(value, "(ii)", &a, &b);
            sum += uint64_t(a + b);
          }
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
    y::VariantPtr v = y::sink(y_variant_parse(nullptr, f.text.c_str(), nullptr, nullptr, err.out()));
    if (!v) state.SkipWithError(err.message());
    benchmark::DoNotOptimize(v.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.text.size()));
}

BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLeaves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
