// The module loader: opening with lazy binding and local symbols, symbol
// lookup, reference counting, the check and unload hooks, error texts.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdlib>
#include <string>

#include <ymodule.h>

#include "temp_dir.h"

namespace {

// In C++, combining two enumerators with | gives an integer, which doesn't convert back to the
// enum by itself, hence the cast.
constexpr auto kLazyLocal = static_cast<YModuleFlags>(Y_MODULE_BIND_LAZY | Y_MODULE_BIND_LOCAL);

// T is the type of a pointer to the symbol: int* for an int variable, int (*)(int, int) for a
// function. A failed lookup is recorded but doesn't stop the test, and the result is then whatever
// y_module_symbol left in p. The error text is checked for null because streaming a null char
// pointer is undefined.
template <typename T>
T symbol(YModule* m, const char* name) {
  ypointer p = nullptr;
  EXPECT_TRUE(y_module_symbol(m, name, &p))
      << name << ": " << (y_module_error() ? y_module_error() : "");
  return reinterpret_cast<T>(p);
}

}  // namespace

TEST(ModuleLoader, OpensLooksUpAndCloses) {
  ASSERT_TRUE(y_module_supported());
  YModule* m = y_module_open(MOD_PLAIN, kLazyLocal);
  ASSERT_NE(m, nullptr) << y_module_error();
  // A successful open leaves no error text behind.
  EXPECT_EQ(y_module_error(), nullptr);
  EXPECT_STREQ(y_module_name(m), MOD_PLAIN);
  EXPECT_EQ(symbol<int (*)(int, int)>(m, "mod_plain_add")(2, 3), 5);
  EXPECT_EQ(*symbol<int*>(m, "mod_plain_answer"), 42);

  // Starts as a non-null address, so finding null afterwards proves that the failed lookup wrote
  // to it.
  ypointer p = &p;
  EXPECT_FALSE(y_module_symbol(m, "mod_plain_missing", &p));
  EXPECT_EQ(p, nullptr);
  ASSERT_NE(y_module_error(), nullptr);
  EXPECT_NE(std::string(y_module_error()).find("mod_plain_missing"), std::string::npos)
      << y_module_error();

  // The module's variable is itself an int*, so its symbol is an int**. The module keeps this
  // address until its last close, so unloads has to outlive that.
  int unloads = 0;
  *symbol<int**>(m, "mod_plain_unload_counter") = &unloads;
  // A second open is the same module with one more reference.
  YModule* again = y_module_open(MOD_PLAIN, kLazyLocal);
  EXPECT_EQ(again, m);
  EXPECT_TRUE(y_module_close(again));
  // Two opens make two references. The first close leaves one, so the hook hasn't run and the
  // module's functions still work; the second close takes the count from 0 to 1.
  EXPECT_EQ(unloads, 0);
  EXPECT_EQ(symbol<int (*)(int, int)>(m, "mod_plain_add")(1, 1), 2);
  EXPECT_TRUE(y_module_close(m));
  EXPECT_EQ(unloads, 1) << "the unload hook runs before the last close";
}

TEST(ModuleLoader, LocalSymbolsStayOutOfTheGlobalNamespace) {
  YModule* local = y_module_open(MOD_PLAIN, kLazyLocal);
  ASSERT_NE(local, nullptr) << y_module_error();
  // RTLD_DEFAULT searches the global scope, where a module opened with local binding must not
  // appear.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "mod_plain_add"), nullptr);
  // Closed before the next open: while it stays open, another open returns the same module with
  // one more reference, and the global case wouldn't begin with a fresh load.
  y_module_close(local);

  YModule* global = y_module_open(MOD_PLAIN, Y_MODULE_BIND_LAZY);
  ASSERT_NE(global, nullptr) << y_module_error();
  EXPECT_NE(dlsym(RTLD_DEFAULT, "mod_plain_add"), nullptr);
  y_module_close(global);
}

TEST(ModuleLoader, LazyBindingLoadsModulesWithUnresolvedFunctions) {
  const char* bind_now = std::getenv("LD_BIND_NOW");
  // The loader treats an empty LD_BIND_NOW as unset, so only a non-empty value skips the test.
  if (bind_now && *bind_now) GTEST_SKIP() << "LD_BIND_NOW overrides lazy binding";
  // Without Y_MODULE_BIND_LAZY all functions are resolved during the open, so the undefined one
  // makes the open fail.
  YModule* now = y_module_open(MOD_LAZY, Y_MODULE_BIND_LOCAL);
  EXPECT_EQ(now, nullptr) << "binding everything at load finds the missing function";
  ASSERT_NE(y_module_error(), nullptr);
  EXPECT_NE(std::string(y_module_error()).find("mod_lazy_nowhere"), std::string::npos)
      << y_module_error();

  YModule* lazy = y_module_open(MOD_LAZY, kLazyLocal);
  ASSERT_NE(lazy, nullptr) << y_module_error();
  // Only the function that is complete is called. Calling mod_lazy_absent would make the loader
  // look for the undefined symbol and end the process.
  EXPECT_EQ(symbol<int (*)()>(lazy, "mod_lazy_present")(), 7);
  y_module_close(lazy);
}

TEST(ModuleLoader, FailuresCarryTheLoadersText) {
  yexa_test::TempDir dir;
  std::string missing = dir.file("libmissing.so");
  YError* error = nullptr;
  EXPECT_EQ(y_module_open_full(missing.c_str(), kLazyLocal, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(y_error_matches(error, Y_MODULE_ERROR, Y_MODULE_ERROR_FAILED));
  EXPECT_NE(std::string(error->message).find(missing), std::string::npos) << error->message;
  EXPECT_NE(std::string(error->message).find("No such file"), std::string::npos) << error->message;
  EXPECT_STREQ(y_module_error(), error->message);
  // Frees the error and sets the pointer back to null, so that it can be passed to another open
  // further down.
  y_clear_error(&error);

  std::string garbage = dir.write("libgarbage.so", "this is not a shared object\n");
  EXPECT_EQ(y_module_open(garbage.c_str(), kLazyLocal), nullptr);
  EXPECT_NE(y_module_error(), nullptr);

  // The module's check hook reads this variable from the test's own process. It is unset right
  // after the open, because the other tests open the same module and need it accepted.
  setenv("MOD_PLAIN_REFUSE", "1", 1);
  EXPECT_EQ(y_module_open_full(MOD_PLAIN, kLazyLocal, &error), nullptr);
  unsetenv("MOD_PLAIN_REFUSE");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(y_error_matches(error, Y_MODULE_ERROR, Y_MODULE_ERROR_CHECK_FAILED));
  // The message is the module's path, a colon and the text that the hook returned.
  EXPECT_EQ(std::string(error->message), std::string(MOD_PLAIN) + ": refused by its check");
  y_clear_error(&error);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "mod_plain_answer"), nullptr) << "a refused module is unloaded";
}

TEST(ModuleLoader, TheProgramItselfAndPathBuilding) {
  // A null file name opens the running program itself, whose module name is "main".
  YModule* self = y_module_open(nullptr, Y_MODULE_BIND_LAZY);
  ASSERT_NE(self, nullptr) << y_module_error();
  EXPECT_STREQ(y_module_name(self), "main");
  // A lookup through the program also reaches functions it links to, and must give the same
  // address as the program's own reference.
  EXPECT_EQ(symbol<ypointer>(self, "y_module_open"), reinterpret_cast<ypointer>(&y_module_open));
  y_module_close(self);

  // A bare name gets "lib" and ".so", while a full file name stays as it is. A slash at the end of
  // the directory isn't doubled, and a null or empty directory adds no slash at all.
  struct {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"/usr/lib/mods", "foo", "/usr/lib/mods/libfoo.so"},
      {"/usr/lib/mods/", "foo", "/usr/lib/mods/libfoo.so"},
      {nullptr, "foo", "libfoo.so"},
      {"", "libbar.so", "libbar.so"},
      {"d", "libbar.so", "d/libbar.so"},
  };
  for (const auto& c : cases) {
    // The path is newly allocated for the caller, who releases it with y_free.
    ychar* path = y_module_build_path(c.dir, c.name);
    EXPECT_STREQ(path, c.want);
    y_free(path);
  }
}
