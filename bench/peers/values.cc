// The value type against the libraries a C++ engineer would otherwise pick,
// on the same logical data: 100,000 dictionaries of a string, an int32, an
// int64, a double, a boolean, four int32 and a nested two-entry dictionary.
//
// Every side runs once per round, rounds interleave the sides, and each
// figure is the median over the rounds. Readers fold every leaf into one
// checksum; the program stops when two sides disagree, so a faster side
// cannot be one that skipped content. Our side goes through the public C
// API only.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <msgpack.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <yexa.h>

#include "items_generated.h"

namespace {

int g_items = 100000;
int g_rounds = 9;

struct Item {
  std::string name;
  int32_t count;
  int64_t big;
  double ratio;
  bool ok;
  int32_t vals[4];
  int32_t x, y;
};

// Derives every field from the index, so the data is the same on each run. Item 3 is "item-3",
// count 9, big 3000009000, ratio 3 / 7, ok true, vals 3 to 6, x 3 and y -3.
std::vector<Item> make_items() {
  std::vector<Item> items(g_items);
  for (int i = 0; i < g_items; i++) {
    Item& it = items[i];
    it.name = "item-" + std::to_string(i);
    it.count = i * 3;
    // Widened before multiplying, as the product soon passes the 32-bit range.
    it.big = int64_t(i) * 1000003 * 1000;
    it.ratio = i / 7.0;
    it.ok = i % 2;
    for (int k = 0; k < 4; k++) it.vals[k] = i + k;
    it.x = i;
    it.y = -i;
  }
  return items;
}

// The checksum every reader computes: order-independent, so that the
// dictionary walkers may meet members in any order.
struct Sum {
  // Grows by addition alone, wrapping at 64 bits, and that is what makes the order of the leaves
  // irrelevant.
  uint64_t v = 0;
  // The length and the byte values are added and then scaled: "x" gives (1 + 120) * 31 = 3751.
  void str(const char* s, size_t n) {
    uint64_t h = n;
    for (size_t i = 0; i < n; i++) h += uint8_t(s[i]);
    v += h * 31;
  }
  // A negative number wraps, so -5 takes 35 away from the sum.
  void i64(int64_t x) { v += uint64_t(x) * 7; }
  // Takes the bit pattern, so a double read back one unit in the last place off changes the sum.
  // This is why the readers need exact parsing.
  void dbl(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    v += bits;
  }
  // False adds 5 rather than nothing, so a boolean that was skipped shows up too.
  void boolean(bool b) { v += b ? 11 : 5; }
};

// ---- our side -------------------------------------------------------------

YVariant* ours_build(const std::vector<Item>& items) {
  // Fills one outer builder, opening and closing a dictionary in it for each item. The array and
  // the nested dictionary come from builders of their own, because "{sv}" takes a finished value.
  YVariantBuilder outer;
  y_variant_builder_init(&outer, Y_VARIANT_TYPE("aa{sv}"));
  for (const Item& it : items) {
    y_variant_builder_open(&outer, Y_VARIANT_TYPE("a{sv}"));
    y_variant_builder_add(&outer, "{sv}", "name", y_variant_new_string(it.name.c_str()));
    y_variant_builder_add(&outer, "{sv}", "count", y_variant_new_int32(it.count));
    y_variant_builder_add(&outer, "{sv}", "big", y_variant_new_int64(it.big));
    y_variant_builder_add(&outer, "{sv}", "ratio", y_variant_new_double(it.ratio));
    y_variant_builder_add(&outer, "{sv}", "ok", y_variant_new_boolean(it.ok));
    YVariantBuilder vals;
    y_variant_builder_init(&vals, Y_VARIANT_TYPE("ai"));
    for (int32_t v : it.vals) y_variant_builder_add(&vals, "i", v);
    y_variant_builder_add(&outer, "{sv}", "vals", y_variant_builder_end(&vals));
    YVariantBuilder nested;
    y_variant_builder_init(&nested, Y_VARIANT_TYPE("a{si}"));
    y_variant_builder_add(&nested, "{si}", "x", it.x);
    y_variant_builder_add(&nested, "{si}", "y", it.y);
    y_variant_builder_add(&outer, "{sv}", "nested", y_variant_builder_end(&nested));
    y_variant_builder_close(&outer);
  }
  // Sinking the fresh value gives the caller one reference to release.
  YVariant* v = y_variant_ref_sink(y_variant_builder_end(&outer));
  // The bytes are the product: make sure they exist.
  if (!y_variant_get_data(v)) std::abort();
  return v;
}

// Picks the reader from the first character of the type string. Among arrays, "ai" is told apart
// by its second character, and anything else is read as "a{si}", so a new member type in
// ours_build() needs a case here.
void ours_walk_value(YVariant* v, Sum& s) {
  const char* t = y_variant_get_type_string(v);
  switch (t[0]) {
    case 's': {
      size_t n;
      const char* p = y_variant_get_string(v, &n);
      s.str(p, n);
      break;
    }
    case 'i':
      s.i64(y_variant_get_int32(v));
      break;
    case 'x':
      s.i64(y_variant_get_int64(v));
      break;
    case 'd':
      s.dbl(y_variant_get_double(v));
      break;
    case 'b':
      s.boolean(y_variant_get_boolean(v));
      break;
    case 'a':
      if (t[1] == 'i') {
        YVariantIter it;
        y_variant_iter_init(&it, v);
        int32_t x;
        while (y_variant_iter_next(&it, "i", &x)) s.i64(x);
      } else {
        YVariantIter it;
        y_variant_iter_init(&it, v);
        const char* key;
        int32_t x;
        // The & borrows the key from the container, so it is not freed.
        while (y_variant_iter_next(&it, "{&si}", &key, &x)) {
          s.str(key, std::strlen(key));
          s.i64(x);
        }
      }
      break;
    default:
      std::abort();
  }
}

// Adds the keys as well as the values, as the other walkers do.
uint64_t ours_walk(YVariant* root) {
  Sum s;
  YVariantIter outer;
  y_variant_iter_init(&outer, root);
  YVariant* dict;
  // This form hands over a reference to each dictionary, released at the end of the body.
  while ((dict = y_variant_iter_next_value(&outer))) {
    YVariantIter members;
    y_variant_iter_init(&members, dict);
    const char* key;
    YVariant* value;
    // The loop form releases value itself before the next step, so the body only borrows it and
    // must not unref it.
    while (y_variant_iter_loop(&members, "{&sv}", &key, &value)) {
      s.str(key, std::strlen(key));
      ours_walk_value(value, s);
    }
    y_variant_unref(dict);
  }
  return s.v;
}

// Passes FALSE because the bytes are not known to be well formed, so this side starts from raw
// bytes as the other readers do. No destroy function is given, so bytes has to outlive v.
uint64_t ours_read_untrusted(const std::string& bytes) {
  YVariant* v = y_variant_ref_sink(y_variant_new_from_data(Y_VARIANT_TYPE("aa{sv}"), bytes.data(),
                                                           bytes.size(), FALSE, nullptr, nullptr));
  uint64_t sum = ours_walk(v);
  y_variant_unref(v);
  return sum;
}

// ---- RapidJSON and simdjson -------------------------------------------------

std::string json_of(const std::vector<Item>& items) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartArray();
  for (const Item& it : items) {
    w.StartObject();
    w.Key("name");
    w.String(it.name.data(), it.name.size());
    w.Key("count");
    w.Int(it.count);
    w.Key("big");
    w.Int64(it.big);
    w.Key("ratio");
    // The writer keeps a fraction on whole doubles: item 7 gives 1.0, which parsers read back as a
    // double and not as an integer.
    w.Double(it.ratio);
    w.Key("ok");
    w.Bool(it.ok);
    w.Key("vals");
    w.StartArray();
    for (int32_t v : it.vals) w.Int(v);
    w.EndArray();
    w.Key("nested");
    w.StartObject();
    w.Key("x");
    w.Int(it.x);
    w.Key("y");
    w.Int(it.y);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  return std::string(sb.GetString(), sb.GetSize());
}

void rapidjson_walk(const rapidjson::Value& v, Sum& s) {
  if (v.IsString()) {
    s.str(v.GetString(), v.GetStringLength());
  } else if (v.IsBool()) {
    s.boolean(v.GetBool());
  } else if (v.IsInt()) {
    s.i64(v.GetInt());
  } else if (v.IsInt64()) {
    s.i64(v.GetInt64());
  } else if (v.IsDouble()) {
    s.dbl(v.GetDouble());
  } else if (v.IsArray()) {
    for (const auto& e : v.GetArray()) rapidjson_walk(e, s);
  } else if (v.IsObject()) {
    for (const auto& m : v.GetObject()) {
      s.str(m.name.GetString(), m.name.GetStringLength());
      rapidjson_walk(m.value, s);
    }
  }
}

// Goes down recursively and adds keys and leaves to s. A type that json_of() does not produce,
// such as null, stops the program rather than being skipped.
void simdjson_walk(simdjson::dom::element e, Sum& s) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::STRING: {
      std::string_view sv = e.get_string();
      s.str(sv.data(), sv.size());
      break;
    }
    case T::BOOL:
      s.boolean(bool(e.get_bool()));
      break;
    case T::INT64:
      s.i64(int64_t(e.get_int64()));
      break;
    case T::DOUBLE:
      s.dbl(double(e.get_double()));
      break;
    case T::ARRAY:
      for (auto c : e.get_array()) simdjson_walk(c, s);
      break;
    case T::OBJECT:
      for (auto m : e.get_object()) {
        s.str(m.key.data(), m.key.size());
        simdjson_walk(m.value, s);
      }
      break;
    default:
      std::abort();
  }
}

// ---- msgpack ----------------------------------------------------------------

void msgpack_pack_items(msgpack::sbuffer& buf, const std::vector<Item>& items) {
  msgpack::packer<msgpack::sbuffer> pk(buf);
  pk.pack_array(items.size());
  for (const Item& it : items) {
    // msgpack puts the number of entries in front of them, so this 7, and the 4 and 2 below, must
    // match what is packed next. A member added here also has to be added on the other sides, or
    // the checksums part.
    pk.pack_map(7);
    pk.pack("name");
    pk.pack(it.name);
    pk.pack("count");
    pk.pack_int32(it.count);
    pk.pack("big");
    pk.pack_int64(it.big);
    pk.pack("ratio");
    pk.pack_double(it.ratio);
    pk.pack("ok");
    pk.pack(it.ok);
    pk.pack("vals");
    pk.pack_array(4);
    for (int32_t v : it.vals) pk.pack_int32(v);
    pk.pack("nested");
    pk.pack_map(2);
    pk.pack("x");
    pk.pack_int32(it.x);
    pk.pack("y");
    pk.pack_int32(it.y);
  }
}

void msgpack_walk(const msgpack::object& o, Sum& s) {
  switch (o.type) {
    case msgpack::type::STR:
      s.str(o.via.str.ptr, o.via.str.size);
      break;
    case msgpack::type::BOOLEAN:
      s.boolean(o.via.boolean);
      break;
    // The sign decides the type, not the width: count, big, vals and x arrive here, and y arrives
    // below unless it is 0.
    case msgpack::type::POSITIVE_INTEGER:
      s.i64(int64_t(o.via.u64));
      break;
    case msgpack::type::NEGATIVE_INTEGER:
      s.i64(o.via.i64);
      break;
    case msgpack::type::FLOAT64:
      s.dbl(o.via.f64);
      break;
    case msgpack::type::ARRAY:
      for (uint32_t i = 0; i < o.via.array.size; i++) msgpack_walk(o.via.array.ptr[i], s);
      break;
    case msgpack::type::MAP:
      for (uint32_t i = 0; i < o.via.map.size; i++) {
        const msgpack::object& key = o.via.map.ptr[i].key;
        const msgpack::object& val = o.via.map.ptr[i].val;
        // Keys are strings here, so this adds the name to the sum before its value.
        msgpack_walk(key, s);
        // msgpack packs a double with an integral value as an integer:
        // the reader knows the member is a double.
        if (key.via.str.size == 5 && std::memcmp(key.via.str.ptr, "ratio", 5) == 0)
          s.dbl(val.as<double>());
        else
          msgpack_walk(val, s);
      }
      break;
    default:
      std::abort();
  }
}

// ---- FlatBuffers ------------------------------------------------------------

void flatbuffers_build(flatbuffers::FlatBufferBuilder& fb, const std::vector<Item>& items) {
  // A FlatBuffers table cannot be started while a child is being built, so strings and vectors
  // come first and the table then refers to them by offset.
  std::vector<flatbuffers::Offset<bench::Item>> offs;
  offs.reserve(items.size());
  for (const Item& it : items) {
    auto name = fb.CreateString(it.name);
    auto vals = fb.CreateVector(it.vals, 4);
    // The key strings are written anew for each item, so the bytes hold them once per item.
    flatbuffers::Offset<bench::Pair> pairs[2] = {bench::CreatePair(fb, fb.CreateString("x"), it.x),
                                                 bench::CreatePair(fb, fb.CreateString("y"), it.y)};
    auto nested = fb.CreateVector(pairs, 2);
    offs.push_back(bench::CreateItem(fb, name, it.count, it.big, it.ratio, it.ok, vals, nested));
  }
  fb.Finish(bench::CreateItems(fb, fb.CreateVector(offs)));
}

// The members are named by the schema, not by the bytes: the walk adds the
// names the other sides read from their data.
uint64_t flatbuffers_walk(const uint8_t* buf) {
  // Must match the member names the other builders write, or the checksums differ. The nested "x"
  // and "y" are real strings in the buffer and are read from there.
  static const char* const names[] = {"name", "count", "big", "ratio", "ok", "vals", "nested"};
  Sum s;
  for (const bench::Item* it : *bench::GetItems(buf)->items()) {
    for (const char* n : names) s.str(n, std::strlen(n));
    s.str(it->name()->data(), it->name()->size());
    s.i64(it->count());
    s.i64(it->big());
    s.dbl(it->ratio());
    s.boolean(it->ok());
    for (int32_t v : *it->vals()) s.i64(v);
    for (const bench::Pair* p : *it->nested()) {
      s.str(p->key()->data(), p->key()->size());
      s.i64(p->value());
    }
  }
  return s.v;
}

// ---- the runner -------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Side {
  // Sides with the same work are compared with each other; the name "ours" marks the one the
  // ratios are taken against.
  std::string work, name;
  size_t bytes;  // of the side's own representation, for MB/s
  // Returns the result that main checks after each run.
  std::function<uint64_t()> run;
  std::vector<double> times;
};

// Works on a copy; for an even count it gives the upper middle value, and it needs at least one
// sample.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_items = std::atoi(argv[1]);
  if (argc > 2) g_rounds = std::atoi(argv[2]);
  // A third argument keeps one kind of work (for profiling): parse, print,
  // build or read, or one side of it (parse/ours).
  std::string only = argc > 3 ? argv[3] : "";
  // atoi() gives 0 for text that is not a number, so such arguments end up here too.
  if (g_items <= 0 || g_rounds <= 0) {
    std::fprintf(stderr, "usage: %s [items] [rounds] [work]\n", argv[0]);
    return 2;
  }
  std::vector<Item> items = make_items();

  // Inputs of each side, made once.
  YVariant* value = ours_build(items);
  std::string ours_bytes(static_cast<const char*>(y_variant_get_data(value)),
                         y_variant_get_size(value));
  char* printed = y_variant_print(value, FALSE);
  std::string ours_text(printed);
  y_free(printed);
  std::string json = json_of(items);
  // simdjson reads past the end of its input and needs spare bytes there. The padded copy is made
  // once, outside the timed runs.
  simdjson::padded_string json_padded(json);
  // Full precision: without it RapidJSON may read a double one unit in the
  // last place off, which is not the same content.
  constexpr unsigned kExact = rapidjson::kParseFullPrecisionFlag;
  rapidjson::Document doc;
  doc.Parse<kExact>(json.c_str(), json.size());
  msgpack::sbuffer packed;
  msgpack_pack_items(packed, items);
  flatbuffers::FlatBufferBuilder fb_in;
  flatbuffers_build(fb_in, items);
  std::string fb_bytes(reinterpret_cast<const char*>(fb_in.GetBufferPointer()), fb_in.GetSize());
  // Shared by both simdjson sides and kept across rounds, so its buffers are reused. An element
  // points into the parser and is valid until the next parse.
  simdjson::dom::parser sj;

  std::vector<Side> sides = {
      {"parse", "ours", ours_text.size(),
       [&] {
         YError* err = nullptr;
         YVariant* v = y_variant_parse(Y_VARIANT_TYPE("aa{sv}"), ours_text.data(),
                                       ours_text.data() + ours_text.size(), nullptr, &err);
         if (!v) {
           std::fprintf(stderr, "parse: %s\n", err->message);
           std::exit(1);
         }
         // The number of items, which the runner compares with g_items.
         uint64_t n = y_variant_n_children(v);
         y_variant_unref(v);
         return n;
       }},
      {"parse", "rapidjson", json.size(),
       [&] {
         rapidjson::Document d;
         d.Parse<kExact>(json.c_str(), json.size());
         if (d.HasParseError()) std::exit(1);
         return uint64_t(d.Size());
       }},
      // For reference: RapidJSON's default, which trades exact doubles for speed.
      {"parse", "rapidjson-approx", json.size(),
       [&] {
         rapidjson::Document d;
         d.Parse(json.c_str(), json.size());
         if (d.HasParseError()) std::exit(1);
         return uint64_t(d.Size());
       }},
      {"parse", "simdjson", json.size(),
       [&] {
         simdjson::dom::element e;
         // get() returns an error code, and nonzero means that parsing failed.
         if (sj.parse(json_padded).get(e)) std::exit(1);
         return uint64_t(simdjson::dom::array(e).size());
       }},
      {"print", "ours", ours_text.size(),
       [&] {
         char* t = y_variant_print(value, FALSE);
         // Counting the length is part of the measured time; a text of another length than the
         // first gives 0 and stops the program.
         uint64_t n = std::strlen(t);
         y_free(t);
         return n == ours_text.size() ? uint64_t(1) : uint64_t(0);
       }},
      {"print", "rapidjson", json.size(),
       [&] {
         rapidjson::StringBuffer sb;
         rapidjson::Writer<rapidjson::StringBuffer> w(sb);
         // doc was parsed with full precision, so its doubles print as they were written and the
         // length comes out the same.
         doc.Accept(w);
         return sb.GetSize() == json.size() ? uint64_t(1) : uint64_t(0);
       }},
      {"build", "ours", ours_bytes.size(),
       [&] {
         YVariant* v = ours_build(items);
         uint64_t n = y_variant_get_size(v) == ours_bytes.size();
         y_variant_unref(v);
         return n;
       }},
      {"build", "flatbuffers", fb_bytes.size(),
       [&] {
         flatbuffers::FlatBufferBuilder fb;
         flatbuffers_build(fb, items);
         return uint64_t(fb.GetSize() == fb_bytes.size());
       }},
      {"build", "msgpack", packed.size(),
       [&] {
         msgpack::sbuffer b;
         msgpack_pack_items(b, items);
         return uint64_t(b.size() == packed.size());
       }},
      {"read", "ours", ours_bytes.size(), [&] { return ours_read_untrusted(ours_bytes); }},
      {"read", "msgpack", packed.size(),
       [&] {
         // The handle owns the memory of the unpacked objects, so it has to live through the walk.
         msgpack::object_handle oh = msgpack::unpack(packed.data(), packed.size());
         Sum s;
         msgpack_walk(oh.get(), s);
         return s.v;
       }},
      {"read", "flatbuffers", fb_bytes.size(),
       [&] {
         flatbuffers::Verifier v(reinterpret_cast<const uint8_t*>(fb_bytes.data()),
                                 fb_bytes.size());
         // The generated accessors follow offsets without checking them, so the buffer is verified
         // first, within the measured time.
         if (!bench::VerifyItemsBuffer(v)) std::exit(1);
         return flatbuffers_walk(reinterpret_cast<const uint8_t*>(fb_bytes.data()));
       }},
      {"read", "simdjson", json.size(),
       [&] {
         simdjson::dom::element e;
         if (sj.parse(json_padded).get(e)) std::exit(1);
         Sum s;
         simdjson_walk(e, s);
         return s.v;
       }},
  };

  if (!only.empty())
    std::erase_if(sides,
                  [&](const Side& s) { return s.work != only && s.work + "/" + s.name != only; });

  // Sides of one work agree on their result (the checksum for readers,
  // the item count or a size check for the others).
  std::map<std::string, uint64_t> expect;
  for (int r = 0; r < g_rounds; r++) {
    // One run of each side per round, so a slow spell of the machine touches the sides alike
    // rather than one of them.
    for (Side& s : sides) {
      auto t0 = Clock::now();
      uint64_t result = s.run();
      s.times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      // Parsers must return the item count, and the print and build sides 1. The 0 for readers is
      // replaced just below.
      uint64_t want = s.work == "parse" ? uint64_t(g_items) : s.work == "read" ? 0 : 1;
      if (s.work == "read") {
        // The first reader to run sets the checksum; emplace() leaves it alone afterwards, so
        // later readers and rounds are held to it.
        auto [it, fresh] = expect.emplace(s.work, result);
        want = it->second;
      }
      if (std::getenv("BENCH_SHOW"))
        std::fprintf(stderr, "%s/%s %" PRIu64 "\n", s.work.c_str(), s.name.c_str(), result);
      // With BENCH_SHOW set, results are printed and a mismatch does not stop the run.
      if (result != want && !std::getenv("BENCH_SHOW")) {
        std::fprintf(stderr, "%s/%s: result %" PRIu64 ", expected %" PRIu64 "\n", s.work.c_str(),
                     s.name.c_str(), result, want);
        return 1;
      }
    }
  }
  y_variant_unref(value);

  std::printf("%-6s %-17s %10s %10s %12s\n", "work", "side", "ms", "MB/s", "ours/side");
  // Collected before any row is printed, since each row of another side divides by the time of
  // ours for the same work.
  std::map<std::string, double> ours_time;
  for (Side& s : sides)
    if (s.name == "ours") ours_time[s.work] = median(s.times);
  for (Side& s : sides) {
    double t = median(s.times);
    std::printf("%-6s %-17s %10.2f %10.1f", s.work.c_str(), s.name.c_str(), t * 1e3,
                s.bytes / t / 1e6);
    // Above 1 means that ours is faster: 30 ms against 20 ms for ours prints 1.50x.
    if (s.name != "ours") std::printf(" %11.2fx", t / ours_time[s.work]);
    std::printf("\n");
  }
  return 0;
}
