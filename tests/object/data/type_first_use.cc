// Touches the type system for the first time from several threads at once,
// after telling whether loading the program already built the registry (the
// quarks of the type names exist once it is built). Prints one line per fact;
// the test compares them with what a registry built whole, once, must show.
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
};

YType mine_slot = 0;

void first_use(Seen* seen) {
  seen->unowned = y_type_from_name("YInitiallyUnowned");
  seen->mine =
      y_type_register_static_once(&mine_slot, Y_TYPE_OBJECT, "FirstUse", sizeof(YObjectClass),
                                  nullptr, sizeof(YObject), nullptr, Y_TYPE_FLAG_NONE);
  seen->object_class = y_type_class_peek(Y_TYPE_OBJECT);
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
            s.object_class == seen[0].object_class;
  std::printf("threads agree: %s\n", agree ? "yes" : "no");
  std::printf("object class made: %s\n", seen[0].object_class ? "yes" : "no");
  std::printf("YInitiallyUnowned: parent %s\n", y_type_name(y_type_parent(seen[0].unowned)));
  std::printf("FirstUse: parent %s, same id by name %s\n", y_type_name(y_type_parent(seen[0].mine)),
              y_type_from_name("FirstUse") == seen[0].mine ? "yes" : "no");
  // A type registered after the library's own gets the next id after theirs
  // whichever thread came first: the library's types are always registered
  // before the first caller's.
  std::printf("FirstUse after library types: %s\n", seen[0].mine > seen[0].unowned ? "yes" : "no");
  // Names are looked up through their quarks: a string that is a quark but
  // names no type, before or after the last type's quark, is no type.
  YQuark plain = y_quark_from_string("QuarkButNoType");
  std::printf(
      "quark names no type: %s\n",
      plain && !y_type_from_name("QuarkButNoType") && !y_type_from_name("notify") ? "yes" : "no");
  std::printf("ids: YInitiallyUnowned %lu, FirstUse %lu\n",
              static_cast<unsigned long>(seen[0].unowned),
              static_cast<unsigned long>(seen[0].mine));
  return 0;
}
