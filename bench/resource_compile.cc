// The resource compiler on a large tree: 1,000 files of 16 KiB and 20 files
// of 1 MiB of mildly compressible text, compiled with and without
// compression, next to floors measured in the same run:
//   - compression floor: read each file and compress it with zlib at level 9;
//   - read floor: cat of the same files to /dev/null;
//   - durable-write floor: the files concatenated into a temporary file,
//     which is synced and renamed into place, and its folder synced: the
//     least a compiler that writes its result safely has to do.
// Then bundles of 10 MB and 200 MB (ten and twenty files), as a bundle and as
// generated source, to show that peak memory stays flat.
// Compare the medians of an interleaved run:
//   bench-resource_compile --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// "peak_rss_MiB" is the child's peak resident memory, "input_MiB" the size
// of the input. YEXA_BENCH_COMPILER names another compiler binary to
// measure instead of the one built here (to compare two builds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kFloorMode[] = "--durable-write-floor";

struct DataSet {
  std::string dir;
  std::vector<std::string> files;  // relative to dir
  size_t total = 0;
};

// Words drawn with a skewed distribution: text that deflate shrinks to
// roughly a third, not to almost nothing.
std::string text_of_size(size_t size, std::mt19937& rng) {
  static const char* words[] = {"resource", "bundle", "the",   "of",     "and",  "compile",
                                "file",     "path",   "value", "table",  "item", "key",
                                "data",     "yexa",   "a",     "stream", "zlib", "level"};
  std::string out;
  out.reserve(size + 16);
  std::geometric_distribution<int> pick(0.25);
  std::uniform_int_distribution<int> digit(0, 9999);
  while (out.size() < size) {
    int w = pick(rng) % 18;
    out += words[w];
    if (w % 5 == 0) out += std::to_string(digit(rng));
    out += (out.size() % 71 < 8) ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

const DataSet& data_set() {
  static DataSet* set = [] {
    auto* s = new DataSet;
    char tmpl[] = "/tmp/yexa-bench-resources-XXXXXX";
    s->dir = mkdtemp(tmpl);
    std::mt19937 rng(42);
    auto add = [&](const std::string& name, size_t size) {
      fs::create_directories(fs::path(s->dir + "/" + name).parent_path());
      std::ofstream(s->dir + "/" + name, std::ios::binary) << text_of_size(size, rng);
      s->files.push_back(name);
      s->total += size;
    };
    for (int i = 0; i < 1000; ++i) add("small/f" + std::to_string(i) + ".txt", 16 * 1024);
    for (int i = 0; i < 20; ++i) add("large/f" + std::to_string(i) + ".txt", 1024 * 1024);
    for (bool compressed : {false, true}) {
      std::ofstream xml(s->dir + (compressed ? "/packed.yresource.xml" : "/plain.yresource.xml"));
      xml << "<yresources><yresource prefix=\"/bench\">\n";
      for (const auto& f : s->files)
        xml << "<file" << (compressed ? " compressed=\"true\"" : "") << ">" << f << "</file>\n";
      xml << "</yresource></yresources>\n";
    }
    std::atexit([] { fs::remove_all(data_set().dir); });
    return s;
  }();
  return *set;
}

std::string tool_path(const char* name) {
  if (const char* other = std::getenv("YEXA_BENCH_COMPILER")) return other;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

// Runs argv in dir with standard output to out (default /dev/null); returns
// the child's peak resident memory in KiB.
long run(const std::vector<std::string>& args, const std::string& dir,
         const char* out = "/dev/null");

// The child's own peak: a child started from this process inherits this
// process's peak (Linux keeps the larger of the old and the new memory's at
// exec), so the program is started from the small /usr/bin/time, which
// reports it. Falls back to run()'s figure without /usr/bin/time.
long run_measured(const std::vector<std::string>& args, const std::string& dir) {
  if (access("/usr/bin/time", X_OK) != 0) return run(args, dir);
  const std::string report = dir + "/peak.txt";
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), args.begin(), args.end());
  run(timed, dir);
  std::ifstream in(report);
  long kib = 0;
  in >> kib;
  return kib;
}

long run(const std::vector<std::string>& args, const std::string& dir, const char* out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::abort();
  }
  return usage.ru_maxrss;
}

void report(benchmark::State& state, long peak_kib) {
  const DataSet& d = data_set();
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["input_MiB"] = static_cast<double>(d.total) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.total));
}

void BM_CompileUncompressed(benchmark::State& state) {
  const DataSet& d = data_set();
  long peak = 0;
  for (auto _ : state)
    peak = std::max(peak, run({tool_path("yexa-compile-resources"), "--target", "out.yresource",
                               "plain.yresource.xml"},
                              d.dir));
  report(state, peak);
}

void BM_CompileCompressed(benchmark::State& state) {
  const DataSet& d = data_set();
  long peak = 0;
  for (auto _ : state)
    peak = std::max(peak, run({tool_path("yexa-compile-resources"), "--target", "out.yresource",
                               "packed.yresource.xml"},
                              d.dir));
  report(state, peak);
}

// The compression floor: only reading and compressing, in this process.
void BM_FloorZlib9(benchmark::State& state) {
  const DataSet& d = data_set();
  std::string in;
  std::vector<unsigned char> out;
  for (auto _ : state) {
    size_t packed = 0;
    for (const auto& f : d.files) {
      std::ifstream file(d.dir + "/" + f, std::ios::binary | std::ios::ate);
      in.resize(static_cast<size_t>(file.tellg()));
      file.seekg(0);
      file.read(in.data(), static_cast<std::streamsize>(in.size()));
      uLongf n = compressBound(static_cast<uLong>(in.size()));
      out.resize(n);
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(in.data()),
                static_cast<uLong>(in.size()), 9);
      packed += n;
    }
    benchmark::DoNotOptimize(packed);
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(d.total);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  report(state, usage.ru_maxrss);
}

void BM_FloorCat(benchmark::State& state) {
  const DataSet& d = data_set();
  std::vector<std::string> args = {"cat"};
  args.insert(args.end(), d.files.begin(), d.files.end());
  long peak = 0;
  for (auto _ : state) peak = std::max(peak, run(args, d.dir));
  report(state, peak);
}

// For context: the read floor plus writing the same bytes to a file and
// syncing it, which the compiler has to do with its result.
void BM_FloorCatToSyncedFile(benchmark::State& state) {
  const DataSet& d = data_set();
  std::vector<std::string> args = {"cat"};
  args.insert(args.end(), d.files.begin(), d.files.end());
  const std::string out = d.dir + "/cat.out";
  long peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, run(args, d.dir, out.c_str()));
    int fd = open(out.c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
  }
  report(state, peak);
}

// Copies a file's bytes to fd.
void append_file(int fd, const std::string& path, std::vector<char>& buffer) {
  int in = open(path.c_str(), O_RDONLY);
  ssize_t n;
  while ((n = read(in, buffer.data(), buffer.size())) > 0)
    if (write(fd, buffer.data(), static_cast<size_t>(n)) != n) std::abort();
  close(in);
}

// The durable write of the concatenated files, in this process: the work
// alone, without starting a program.
void durable_concatenate(const std::string& dir, const std::vector<std::string>& files) {
  std::vector<char> buffer(256 * 1024);
  std::string tmp = dir + "/floor.XXXXXX";
  int fd = mkstemp(tmp.data());
  for (const auto& f : files) append_file(fd, dir + "/" + f, buffer);
  fsync(fd);
  close(fd);
  rename(tmp.c_str(), (dir + "/floor.out").c_str());
  int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(folder);
  close(folder);
}

void BM_FloorDurableWrite(benchmark::State& state) {
  const DataSet& d = data_set();
  for (auto _ : state) durable_concatenate(d.dir, d.files);
  report(state, 0);
}

// The same as a program of its own (this one, started again), like the
// compiler: the floor that a compiler run can be held to.
void BM_FloorDurableWriteProcess(benchmark::State& state) {
  const DataSet& d = data_set();
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe").string(), kFloorMode, d.dir};
  args.insert(args.end(), d.files.begin(), d.files.end());
  long peak = 0;
  for (auto _ : state) peak = std::max(peak, run(args, d.dir));
  report(state, peak);
}

// A bundle of `mib` MiB in `count` files, for the memory figures.
const DataSet& sized_set(int mib, int count) {
  static std::map<int, DataSet*> sets;
  DataSet*& s = sets[mib];
  if (s) return *s;
  s = new DataSet;
  char tmpl[] = "/tmp/yexa-bench-sized-XXXXXX";
  s->dir = mkdtemp(tmpl);
  std::mt19937 rng(mib);
  std::ofstream xml(s->dir + "/sized.yresource.xml");
  xml << "<yresources><yresource prefix=\"/sized\">\n";
  for (int i = 0; i < count; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    size_t size = static_cast<size_t>(mib) * 1024 * 1024 / static_cast<size_t>(count);
    std::ofstream(s->dir + "/" + name, std::ios::binary) << text_of_size(size, rng);
    s->files.push_back(name);
    s->total += size;
    xml << "<file>" << name << "</file>\n";
  }
  xml << "</yresource></yresources>\n";
  std::string dir = s->dir;
  static std::vector<std::string> dirs;
  dirs.push_back(dir);
  if (dirs.size() == 1)
    std::atexit([] {
      for (const auto& d : dirs) fs::remove_all(d);
    });
  return *s;
}

void BM_SizedBundle(benchmark::State& state, int mib, int count, bool source) {
  const DataSet& d = sized_set(mib, count);
  long peak = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {tool_path("yexa-compile-resources")};
    if (source) args.push_back("--generate-source");
    args.insert(args.end(),
                {"--target", source ? "out.c" : "out.yresource", "sized.yresource.xml"});
    peak = std::max(peak, run_measured(args, d.dir));
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["bundle_MiB"] = static_cast<double>(d.total) / (1024.0 * 1024.0);
}

BENCHMARK_CAPTURE(BM_SizedBundle, bundle_10MB, 10, 10, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SizedBundle, source_10MB, 10, 10, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SizedBundle, bundle_200MB, 200, 20, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_SizedBundle, source_200MB, 200, 20, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FloorDurableWriteProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FloorDurableWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CompileUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FloorCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FloorCatToSyncedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CompileCompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FloorZlib9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// "bench-resource_compile --durable-write-floor DIR FILE...": the floor
// program; anything else runs the benchmarks.
int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == kFloorMode) {
    durable_concatenate(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
