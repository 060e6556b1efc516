// Touches the type system for the first time from several threads at once,
// after telling whether loading the program already built the registry (the
// quarks of the type names exist once it is built). Prints one line per fact;
// the test compares them with what a registry built whole, once, must show.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <yexa-object.h>

namespace {

constexpr int kThreads = 8;

struct Seen {
  YType unowned = 0;
  YType mine = 0;
  ypointer object_class = nullptr;
  YType param_int = 0;  // library types registered on their first use
  YType strv = 0;
};

YType mine_slot = 0;

void first_use(Seen* seen) {
  seen->unowned = y_type_from_name("YInitiallyUnowned");
  seen->mine =
      y_type_register_static_once(&mine_slot, Y_TYPE_OBJECT, "FirstUse", sizeof(YObjectClass),
                                  nullptr, sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE);
  seen->object_class = y_type_class_peek(Y_TYPE_OBJECT);
  seen->param_int = y_param_spec_int_get_type();
  seen->strv = y_strv_get_type();
}

// The names of a type's children, sorted: they do not depend on which of
// them were used first.
std::string children_of(YType type) {
  yuint n = 0;
  YType* children = y_type_children(type, &n);
  std::vector<std::string> names;
  for (yuint i = 0; i < n; ++i) names.push_back(y_type_name(children[i]));
  y_free(children);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) out += " " + name;
  return out;
}

}  // namespace

// With the argument "serial" the one first use is made by the main thread:
// the ids must not depend on how the registry came to be built.
int main(int argc, char** argv) {
  std::printf("built at load: %s\n", y_quark_try_string("YObject") ? "yes" : "no");
  bool serial = argc > 1 && std::string(argv[1]) == "serial";
  std::vector<Seen> seen(serial ? 1 : kThreads);
  std::vector<std::thread> threads;
  for (Seen& s : seen) threads.emplace_back(first_use, &s);
  for (std::thread& t : threads) t.join();
  bool agree = true;
  for (const Seen& s : seen)
    agree = agree && s.unowned == seen[0].unowned && s.mine == seen[0].mine &&
            s.object_class == seen[0].object_class && s.param_int == seen[0].param_int &&
            s.strv == seen[0].strv;
  std::printf("threads agree: %s\n", agree ? "yes" : "no");
  std::printf("object class made: %s\n", seen[0].object_class ? "yes" : "no");
  std::printf("YInitiallyUnowned: parent %s\n", y_type_name(y_type_parent(seen[0].unowned)));
  std::printf("FirstUse: parent %s, same id by name %s\n", y_type_name(y_type_parent(seen[0].mine)),
              y_type_from_name("FirstUse") == seen[0].mine ? "yes" : "no");
  // A type registered after the library's own gets the next id after theirs
  // whichever thread came first: the types the registry starts with are
  // always registered before the first caller's.
  std::printf("FirstUse after library types: %s\n", seen[0].mine > seen[0].unowned ? "yes" : "no");
  // Names are looked up through their quarks: a string that is a quark but
  // names no type, before or after the last type's quark, is no type.
  YQuark plain = y_quark_from_string("QuarkButNoType");
  std::printf(
      "quark names no type: %s\n",
      plain && !y_type_from_name("QuarkButNoType") && !y_type_from_name("notify") ? "yes" : "no");
  // Library types not used yet are found by name, and whole in the lists of
  // children; those used already keep their ids.
  YType uint64_by_name = y_type_from_name("YParamUInt64");
  std::printf("YParamUInt64 by name: parent %s, same as its function %s\n",
              y_type_name(y_type_parent(uint64_by_name)),
              uint64_by_name == y_param_spec_uint64_get_type() ? "yes" : "no");
  YType bytes_by_name = y_type_from_name("YBytes");
  std::printf("YBytes by name: parent %s, same as its function %s\n",
              y_type_name(y_type_parent(bytes_by_name)),
              bytes_by_name == y_bytes_get_type() ? "yes" : "no");
  std::printf("YParam children:%s\n", children_of(Y_TYPE_PARAM).c_str());
  std::printf("YBoxed children:%s\n", children_of(Y_TYPE_BOXED).c_str());
  std::printf("used ones kept: %s\n", y_type_from_name("YParamInt") == seen[0].param_int &&
                                              y_type_from_name("YStrv") == seen[0].strv &&
                                              y_type_is_a(seen[0].param_int, Y_TYPE_PARAM)
                                          ? "yes"
                                          : "no");
  std::printf("ids: YInitiallyUnowned %lu, FirstUse %lu\n",
              static_cast<unsigned long>(seen[0].unowned),
              static_cast<unsigned long>(seen[0].mine));
  return 0;
}
