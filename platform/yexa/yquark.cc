#include <yexa.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Quark n is names[n - 1]; the strings never move (deque), so the map can
// key on views into them.
struct QuarkTable {
  std::mutex lock;
  std::deque<std::string> names;
  std::unordered_map<std::string_view, YQuark> ids;
};

QuarkTable& table() {
  static QuarkTable* t = new QuarkTable;  // lives for the whole process
  return *t;
}

}  // namespace

extern "C" {

YQuark y_quark_try_string(const ychar* string) {
  if (!string) return 0;
  QuarkTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.ids.find(string);
  return it == t.ids.end() ? 0 : it->second;
}

YQuark y_quark_from_string(const ychar* string) {
  if (!string) return 0;
  QuarkTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.ids.find(string);
  if (it != t.ids.end()) return it->second;
  t.names.emplace_back(string);
  YQuark q = static_cast<YQuark>(t.names.size());
  t.ids.emplace(t.names.back(), q);
  return q;
}

YQuark y_quark_from_static_string(const ychar* string) { return y_quark_from_string(string); }

const ychar* y_quark_to_string(YQuark quark) {
  QuarkTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (quark == 0 || quark > t.names.size()) return nullptr;
  return t.names[quark - 1].c_str();
}

}  // extern "C"
