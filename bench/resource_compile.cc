// The resource compiler on a large tree: 1,000 files of 16 KiB and 20 files
// of 1 MiB of mildly compressible text, compiled with and without
// compression, next to two floors measured in the same run:
//   - compression floor: read each file and compress it with zlib at level 9;
//   - read floor: cat of the same files to /dev/null.
// Compare the medians (--benchmark_repetitions); "peak_rss_MiB" is the
// child's peak resident memory, "input_MiB" the size of the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

// Runs argv in dir with standard output to out (default /dev/null); returns
// the child's peak resident memory in KiB.
long run(const std::vector<std::string>& args, const std::string& dir,
         const char* out = "/dev/null") {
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

BENCHMARK(BM_CompileUncompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FloorCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FloorCatToSyncedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CompileCompressed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FloorZlib9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
