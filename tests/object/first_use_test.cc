// The type registry is built on the first call into the type system, not
// when a program starts: a program that never uses types pays nothing, and
// one that does finds the registry whole, whichever thread came first.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

yexa_test::RunResult run_first_use(const char* mode) {
  yexa_test::RunOptions opts;
  if (mode) opts.args = {mode};
  return yexa_test::run_program(TYPE_FIRST_USE_PROGRAM, opts);
}

// Everything but the last line, which holds the ids.
std::string facts_of(const std::string& out) {
  return out.substr(0, out.rfind("ids: "));
}

}  // namespace

TEST(TypeRegistryFirstUse, BuiltOnFirstCallWholeAndOnceFromManyThreads) {
  const std::string facts =
      "built at load: no\n"
      "threads agree: yes\n"
      "object class made: yes\n"
      "YInitiallyUnowned: parent YObject\n"
      "FirstUse: parent YObject, same id by name yes\n"
      "FirstUse after library types: yes\n"
      "quark names no type: yes\n"
      "YParamUInt64 by name: parent YParam, same as its function yes\n"
      "YBytes by name: parent YBoxed, same as its function yes\n"
      "YParam children: YParamBoolean YParamBoxed YParamChar YParamDouble YParamEnum YParamFlags"
      " YParamFloat YParamInt YParamInt64 YParamLong YParamObject YParamParam YParamPointer"
      " YParamString YParamUChar YParamUInt YParamUInt64 YParamULong YParamVariant\n"
      "YBoxed children: YBytes YClosure YError YString YStrv YValue YVariantType\n"
      "used ones kept: yes\n";
  yexa_test::RunResult threaded = run_first_use(nullptr);
  yexa_test::RunResult serial = run_first_use("serial");
  ASSERT_TRUE(threaded.exited_ok()) << yexa_test::describe(threaded);
  ASSERT_TRUE(serial.exited_ok()) << yexa_test::describe(serial);
  EXPECT_EQ(facts_of(threaded.out), facts);
  EXPECT_EQ(facts_of(serial.out), facts);
  EXPECT_NE(threaded.out.find("ids: "), std::string::npos) << threaded.out;
  EXPECT_EQ(threaded.out, serial.out) << "ids depend on the thread that built the registry";
  EXPECT_EQ(threaded.err, "");
}
