// The hash-table database at scale: writing a table of N string values, and
// opening the file and looking every key up. Each reports the process's
// peak resident memory; run one benchmark per process (--benchmark_filter)
// so that the figure is that benchmark's own. The lookup benchmark writes
// its file in a child process, so its figure is the reader's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <yexa.h>
#include <yvdb-builder.h>
#include <yvdb-reader.h>

namespace {

std::string key_of(int64_t i) {
  return "/org/yexa/key-" + std::to_string(i * 2654435761 % 1000003) + "-" + std::to_string(i);
}

std::vector<std::string> keys_of(int64_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (int64_t i = 0; i < n; i++) keys.push_back(key_of(i));
  return keys;
}

std::string bench_path(int64_t n) {
  return std::string(y_get_tmp_dir()) + "/bench-yvdb-" + std::to_string(getpid()) + "-" +
         std::to_string(n);
}

void write_database(const std::string& path, int64_t n) {
  YvdbTable* root = yvdb_hash_table_new(nullptr, nullptr);
  for (int64_t i = 0; i < n; i++)
    yvdb_hash_table_insert_string(root, key_of(i).c_str(), "a string value");
  YError* error = nullptr;
  if (!yvdb_table_write_contents(root, path.c_str(), yvdb_byteswap_for_little_endian(), &error)) {
    std::fprintf(stderr, "%s\n", error->message);
    std::abort();
  }
  yvdb_hash_table_unref(root);
}

double peak_rss_mib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

void write_in_child(const std::string& path, int64_t n) {
  pid_t pid = fork();
  if (pid == 0) {
    write_database(path, n);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
}

void BM_Write(benchmark::State& state) {
  int64_t n = state.range(0);
  std::string path = bench_path(n);
  for (auto _ : state) write_database(path, n);
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_OpenAndLookUpAll(benchmark::State& state) {
  int64_t n = state.range(0);
  std::string path = bench_path(n);
  write_in_child(path, n);
  std::vector<std::string> keys = keys_of(n);
  for (auto _ : state) {
    yvdb::Table table;
    if (!yvdb::Table::open_file(path.c_str(), &table, nullptr)) std::abort();
    size_t found = 0;
    for (const auto& k : keys) {
      YVariant* v = table.get_value(k);
      found += v != nullptr;
      y_variant_unref(v);
    }
    if (found != keys.size()) std::abort();
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The lookup alone (bucket, hash and key comparison), without making values.
void BM_OpenAndFindAll(benchmark::State& state) {
  int64_t n = state.range(0);
  std::string path = bench_path(n);
  write_in_child(path, n);
  std::vector<std::string> keys = keys_of(n);
  for (auto _ : state) {
    yvdb::Table table;
    if (!yvdb::Table::open_file(path.c_str(), &table, nullptr)) std::abort();
    size_t found = 0;
    for (const auto& k : keys) found += table.has(k);
    if (found != keys.size()) std::abort();
  }
  unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

BENCHMARK(BM_Write)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenAndLookUpAll)
    ->Arg(250000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OpenAndFindAll)
    ->Arg(250000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
