// Lookups side by side: a resource bundle against tinycdb on the same
// 100,000 small files, and a settings read (memory back end) against a
// std::unordered_map lookup. Our side goes through the public C API only.
// Each row runs both sides interleaved for several rounds and reports the
// medians; every reader checksums what it read, so both provably read the
// same content.
#include <cdb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <yexa.h>
#include <yio/yio.h>
#include <yvdb-builder.h>

namespace {

constexpr int kFiles = 100000;
// Odd, so the median is a real middle sample: index 5 of 0 to 10.
constexpr int kRounds = 11;
constexpr int kSettingsKeys = 100;
// Reads per timed run, so each of the 100 keys comes up about 2000 times.
constexpr int kSettingsReads = 200000;

using Clock = std::chrono::steady_clock;

// When set, only the row measured under this name runs (for profiling).
std::string only_row;

struct Data {
  std::string dir;
  std::vector<std::string> paths;    // lookup order (shuffled, unlike the files')
  std::vector<std::string> absent;   // keys of the same shape, not stored
  std::vector<std::string> content;  // by path index
  std::string bundle, cdb;
};

// Depends on order, within an entry and across entries, so both sides must read the same keys in
// the same sequence. From 0, "ab" gives 97, then 97 * 31 + 98 = 3105, and 3107 with the size
// added. Overflow wraps, which is well defined for unsigned values.
uint64_t checksum(uint64_t sum, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; i++) sum = sum * 31 + p[i];
  return sum + size;
}

// The directory item of `key`'s parent, made on first use, as the resource
// compiler does.
YvdbItem* bundle_parent(YvdbTable* root, std::string key) {
  // The root directory ends the recursion and has no parent.
  if (key == "/") return nullptr;
  // Dropping one character first steps over a directory's own trailing slash; the loop then cuts
  // back to the slash before it. "/org/yexa/" becomes "/org/", and "/org/a.txt" also becomes
  // "/org/".
  key.pop_back();
  while (key.back() != '/') key.pop_back();
  // An item that is already there was linked to its ancestors when it was made, so the climb can
  // stop.
  if (YvdbItem* item = yvdb_hash_table_lookup(root, key.c_str())) return item;
  YvdbItem* item = yvdb_hash_table_insert(root, key.c_str());
  if (YvdbItem* parent = bundle_parent(root, key)) yvdb_item_set_parent(item, parent);
  return item;
}

// Inserts the files in the order of d.paths, with the directories above them made on the way, and
// writes the table to d.bundle. Each value is a tuple of the length, a zero and the bytes.
void write_bundle(const Data& d) {
  YvdbTable* root = yvdb_hash_table_new(nullptr, nullptr);
  for (size_t i = 0; i < d.paths.size(); i++) {
    YvdbItem* item = yvdb_hash_table_insert(root, d.paths[i].c_str());
    yvdb_item_set_parent(item, bundle_parent(root, d.paths[i]));
    const std::string& c = d.content[i];
    // The stored array includes the terminating nul, while the length member leaves it out: 20
    // bytes of content are stored as 21 with a length of 20.
    YVariant* bytes = y_variant_new_fixed_array(Y_VARIANT_TYPE_BYTE, c.c_str(), c.size() + 1, 1);
    YVariant* members[] = {y_variant_new_uint32(uint32_t(c.size())), y_variant_new_uint32(0),
                           bytes};
    yvdb_item_set_value(item, y_variant_new_tuple(members, 3));
  }
  YError* error = nullptr;
  if (!yvdb_table_write_contents(root, d.bundle.c_str(), yvdb_byteswap_for_little_endian(),
                                 &error)) {
    std::fprintf(stderr, "writing the bundle: %s\n", error->message);
    std::exit(1);
  }
  yvdb_hash_table_unref(root);
}

// Keys are stored without a terminating nul, and the readers look them up by the same k.size()
// bytes.
void write_cdb(const Data& d) {
  int fd = open(d.cdb.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  struct cdb_make cm;
  cdb_make_start(&cm, fd);
  for (size_t i = 0; i < d.paths.size(); i++)
    cdb_make_add(&cm, d.paths[i].data(), unsigned(d.paths[i].size()), d.content[i].data(),
                 unsigned(d.content[i].size()));
  // Writes the hash tables and the header that point to the records; until then the file cannot be
  // searched.
  cdb_make_finish(&cm);
  close(fd);
}

Data make_data() {
  Data d;
  char tmpl[] = "/tmp/yexa-bench-lookups-XXXXXX";
  d.dir = mkdtemp(tmpl);
  d.bundle = d.dir + "/bundle.yvdb";
  d.cdb = d.dir + "/bundle.cdb";
  // The fixed seed makes the contents the same on each run, so runs can be compared.
  std::mt19937 rng(42);
  for (int i = 0; i < kFiles; i++) {
    char path[64];
    // Spreads the files over 50 directories of 2000 each: 123 becomes d23/file000123.txt.
    std::snprintf(path, sizeof path, "/org/yexa/bench/d%02d/file%06d.txt", i % 50, i);
    d.paths.push_back(path);
    // The same directory and length as a stored path, so a miss differs from a hit in the last
    // component alone.
    std::snprintf(path, sizeof path, "/org/yexa/bench/d%02d/miss%06d.txt", i % 50, i);
    d.absent.push_back(path);
    // Lengths run from 16 to 63 bytes.
    std::string c(16 + rng() % 48, 'a');
    for (char& ch : c) ch = char('a' + rng() % 26);
    d.content.push_back(c);
  }
  // Both files are built in path order and read in a shuffled one: looking
  // keys up in the order they were added would walk tinycdb's records
  // front to back.
  write_bundle(d);
  write_cdb(d);
  std::vector<size_t> order(kFiles);
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  Data s = d;
  // Paths and contents move by the same permutation, which keeps content[i] belonging to paths[i].
  for (size_t i = 0; i < order.size(); i++) {
    s.paths[i] = d.paths[order[i]];
    s.content[i] = d.content[order[i]];
  }
  // The absent keys have no contents to stay in step with, so they are shuffled on their own.
  std::shuffle(s.absent.begin(), s.absent.end(), rng);
  return s;
}

// Ours: every path once on an open bundle.
uint64_t ours_every_key(YResource* res, const std::vector<std::string>& keys) {
  // A key that is not found adds nothing, so a loss on one side shows up as a different sum in
  // measure().
  uint64_t sum = 0;
  for (const std::string& k : keys) {
    YBytes* b = y_resource_lookup_data(res, k.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!b) continue;
    size_t n;
    const void* p = y_bytes_get_data(b, &n);
    // p belongs to b, so the bytes are summed before b is released.
    sum = checksum(sum, p, n);
    y_bytes_unref(b);
  }
  return sum;
}

// Gives the number of misses, which must equal cdb_absent()'s. with_error chooses whether a failed
// lookup also has to produce an error, so the two rows show what that costs.
uint64_t ours_absent(YResource* res, const std::vector<std::string>& keys, bool with_error) {
  uint64_t misses = 0;
  for (const std::string& k : keys) {
    YError* error = nullptr;
    YBytes* b = y_resource_lookup_data(res, k.c_str(), Y_RESOURCE_LOOKUP_FLAGS_NONE,
                                       with_error ? &error : nullptr);
    if (b)
      y_bytes_unref(b);
    else
      misses++;
    if (error) y_error_free(error);
  }
  return misses;
}

uint64_t cdb_every_key(struct cdb* db, const std::vector<std::string>& keys) {
  uint64_t sum = 0;
  for (const std::string& k : keys) {
    // cdb_find() gives a positive number for a hit, 0 for a miss and a negative one on error. A
    // hit leaves the position and length in db, where the next search overwrites them, so they are
    // used at once.
    if (cdb_find(db, k.data(), unsigned(k.size())) <= 0) continue;
    unsigned n = cdb_datalen(db);
    const void* p = cdb_get(db, n, cdb_datapos(db));
    sum = checksum(sum, p, n);
  }
  return sum;
}

uint64_t cdb_absent(struct cdb* db, const std::vector<std::string>& keys) {
  uint64_t misses = 0;
  for (const std::string& k : keys)
    if (cdb_find(db, k.data(), unsigned(k.size())) <= 0) misses++;
  return misses;
}

// Holds the descriptor and tinycdb's state for it for one scope. The destructor lets go of the
// state before it closes the descriptor.
struct CdbFile {
  int fd;
  struct cdb db;
  explicit CdbFile(const std::string& path) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || cdb_init(&db, fd) != 0) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~CdbFile() {
    cdb_free(&db);
    close(fd);
  }
};

// The caller owns the result and unrefs it; a failure ends the program.
YResource* bundle_load(const std::string& path) {
  YError* error = nullptr;
  YResource* res = y_resource_load(path.c_str(), &error);
  if (!res) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error->message);
    std::exit(1);
  }
  return res;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs both sides kRounds times, alternating which goes first; each returns
// a checksum that must agree. Gives the medians in seconds.
struct Pair {
  // Seconds per run. Both are 0 when the row was filtered out, which the print functions take as
  // "not measured".
  double ours, peer;
};

Pair measure(const char* what, const std::function<uint64_t()>& ours,
             const std::function<uint64_t()>& peer) {
  if (!only_row.empty() && only_row != what) return {0, 0};
  std::vector<double> a, b;
  for (int r = 0; r < kRounds; r++) {
    uint64_t sa = 0, sb = 0;
    auto run = [](const std::function<uint64_t()>& f, uint64_t* sum) {
      auto t0 = Clock::now();
      *sum = f();
      return seconds(Clock::now() - t0);
    };
    // Alternating spreads the effect of going second, such as warmer caches: of 11 rounds, ours
    // opens 6 and the peer 5.
    if (r % 2 == 0) {
      a.push_back(run(ours, &sa));
      b.push_back(run(peer, &sb));
    } else {
      b.push_back(run(peer, &sb));
      a.push_back(run(ours, &sa));
    }
    // Checked on each round, outside the timed part.
    if (sa != sb) {
      std::fprintf(stderr, "%s: the two sides read different content (%llx, %llx)\n", what,
                   (unsigned long long)sa, (unsigned long long)sb);
      std::exit(1);
    }
  }
  return {median(a), median(b)};
}

void print_rate(const char* what, const char* peer, Pair p, double n) {
  if (p.ours == 0) return;  // not measured
  std::printf("%-44s ours %8.2f M/s  %-22s %8.2f M/s  ours/peer %5.2fx\n", what, n / p.ours / 1e6,
              peer, n / p.peer / 1e6, p.peer / p.ours);
}

// scale turns seconds into unit. The ratio has the same direction as in print_rate().
void print_time(const char* what, const char* peer, Pair p, double scale, const char* unit) {
  if (p.ours == 0) return;  // not measured
  std::printf("%-44s ours %8.3f %s  %-22s %8.3f %s  ours/peer %5.2fx\n", what, p.ours * scale, unit,
              peer, p.peer * scale, unit, p.peer / p.ours);
}

void bench_resources(const Data& d) {
  YResource* res = bundle_load(d.bundle);
  CdbFile cdb(d.cdb);
  double n = double(d.paths.size());

  print_rate("every key, open handle", "tinycdb",
             measure(
                 "every key", [&] { return ours_every_key(res, d.paths); },
                 [&] { return cdb_every_key(&cdb.db, d.paths); }),
             n);
  print_rate("absent keys (no error record)", "tinycdb",
             measure(
                 "absent", [&] { return ours_absent(res, d.absent, false); },
                 [&] { return cdb_absent(&cdb.db, d.absent); }),
             n);
  print_rate("absent keys (with an error record)", "tinycdb",
             measure(
                 "absent+error", [&] { return ours_absent(res, d.absent, true); },
                 [&] { return cdb_absent(&cdb.db, d.absent); }),
             n);
  y_resource_unref(res);

  print_rate("open, then every key", "tinycdb",
             measure(
                 "open+every key",
                 [&] {
                   // Loading and releasing are inside the timed part here, unlike in the rows
                   // above.
                   YResource* r = bundle_load(d.bundle);
                   uint64_t sum = ours_every_key(r, d.paths);
                   y_resource_unref(r);
                   return sum;
                 },
                 [&] {
                   CdbFile c(d.cdb);
                   return cdb_every_key(&c.db, d.paths);
                 }),
             n);
  // Opening alone: many times per round, so the clock resolves it.
  constexpr int kOpens = 200;
  // Both sides return 0 because nothing is read, so the comparison in measure() passes.
  Pair open = measure(
      "open",
      [&] {
        for (int i = 0; i < kOpens; i++) y_resource_unref(bundle_load(d.bundle));
        return uint64_t(0);
      },
      [&] {
        // Each pass opens the file and, at the end of the loop body, closes it again.
        for (int i = 0; i < kOpens; i++) CdbFile c(d.cdb);
        return uint64_t(0);
      });
  // Dividing by kOpens gives the time of one opening: 0.1 s for 200 becomes 0.5 ms. A skipped row
  // stays 0 and is still not printed.
  print_time("open a bundle file (y_resource_load)", "tinycdb",
             {open.ours / kOpens, open.peer / kOpens}, 1e3, "ms");
}

// A schema of int32 keys, compiled by our schema compiler.
std::string make_schema_dir(const Data& d) {
  std::string dir = d.dir + "/schemas";
  std::string xml = "<schemalist><schema id='org.yexa.bench' path='/org/yexa/bench/'>\n";
  // The default of key number i is i, the value bench_settings() puts in its map, so the sums
  // agree.
  for (int i = 0; i < kSettingsKeys; i++)
    xml += "<key name='key" + std::to_string(i) + "' type='i'><default>" + std::to_string(i) +
           "</default></key>\n";
  xml += "</schema></schemalist>\n";
  // One shell command: cat takes the XML from the pipe until pclose() ends it, and then the
  // compiler runs. The && chain makes a failure of any step the status that pclose() returns.
  std::string cmd = "mkdir -p " + dir + " && cat > " + dir + "/bench.yschema.xml && " +
                    YEXA_COMPILE_SCHEMAS + " " + dir;
  FILE* p = popen(cmd.c_str(), "w");
  std::fputs(xml.c_str(), p);
  if (pclose(p) != 0) {
    std::fprintf(stderr, "compiling the schema failed\n");
    std::exit(1);
  }
  return dir;
}

void bench_settings(const Data& d) {
  std::string dir = make_schema_dir(d);
  // Both variables are set before the settings object is made, so that it is created with this
  // schema directory and back end.
  setenv("YSETTINGS_SCHEMA_DIR", dir.c_str(), 1);
  setenv("YSETTINGS_BACKEND", "memory", 1);
  YSettings* settings = y_settings_new("org.yexa.bench");
  std::vector<std::string> names;
  std::unordered_map<std::string, int32_t> map;
  for (int i = 0; i < kSettingsKeys; i++) {
    names.push_back("key" + std::to_string(i));
    map.emplace("/org/yexa/bench/key" + std::to_string(i), i);
  }
  std::vector<std::string> full;
  // The peer looks up full paths and ours looks up short names, since the settings object already
  // stands for the path.
  for (auto& n : names) full.push_back("/org/yexa/bench/" + n);
  // The same sequence of keys on both sides.
  std::vector<int> order(kSettingsReads);
  std::mt19937 rng(7);
  // The indices are drawn beforehand, so the random generator costs neither side any time.
  for (int& o : order) o = int(rng() % kSettingsKeys);

  auto ours = [&] {
    uint64_t sum = 0;
    for (int o : order) {
      YVariant* v = y_settings_get_value(settings, names[o].c_str());
      sum += uint64_t(y_variant_get_int32(v));
      y_variant_unref(v);
    }
    return sum;
  };
  auto peer = [&] {
    uint64_t sum = 0;
    for (int o : order) sum += uint64_t(map.find(full[o])->second);
    return sum;
  };
  // Nothing has been written yet, so these reads return the schema's defaults.
  Pair defaults = measure("default", ours, peer);
  print_time("read one settings key (default value)", "unordered_map",
             {defaults.ours / kSettingsReads, defaults.peer / kSettingsReads}, 1e9, "ns");
  // Stores in each key the value it already had by default. The sums stay the same, and the second
  // row differs from the first only in where the value comes from.
  for (int i = 0; i < kSettingsKeys; i++)
    y_settings_set_value(settings, names[i].c_str(), y_variant_new_int32(i));
  Pair stored = measure("stored", ours, peer);
  print_time("read one settings key (stored value)", "unordered_map",
             {stored.ours / kSettingsReads, stored.peer / kSettingsReads}, 1e9, "ns");
  y_object_unref(settings);
}

}  // namespace

int main(int argc, char** argv) {
  // For profiling: an argument picks one group (resources, settings), a
  // second one row by its name in measure() ("absent+error", "stored"...).
  const std::string only = argc > 1 ? argv[1] : "";
  // The row name filters inside measure(); the group name decides which functions run at all. A
  // row of the other group therefore prints nothing.
  if (argc > 2) only_row = argv[2];
  Data d = make_data();
  std::printf("%d resources; bundle %lld bytes\n", kFiles, [&] {
    struct stat st;
    stat(d.bundle.c_str(), &st);
    return (long long)st.st_size;
  }());
  if (only.empty() || only == "resources") bench_resources(d);
  if (only.empty() || only == "settings") bench_settings(d);
  // Removes the bundle, the cdb file and the compiled schemas, which all lie under d.dir.
  std::string cleanup = "rm -rf " + d.dir;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
