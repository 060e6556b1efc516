// The client's own protocol against independent peers: dbus-daemon, the
// libdbus-1 test service (on a bus and peer to peer) and a misbehaving
// peer that shares no code with the library.
#include <gtest/gtest.h>

#include <yio/ycxx-io.hpp>
#include <yio/yio.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "background.h"
#include "private_bus.h"
#include "run_program.h"
#include "service.h"
#include "value_text.h"

using namespace yexa_test;

namespace {

using y::VariantPtr;
using ConnectionPtr = y::DBusConnectionPtr;

std::string print(YVariant* v) {
  return value_text(v);
}

ConnectionPtr connect_peer(const std::string& address, y::Error& err) {
  return ConnectionPtr(y_dbus_connection_new_for_address_sync(
      address.c_str(), Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, err.out()));
}

VariantPtr echo(YDBusConnection* c, const char* dest, YVariant* args, int timeout_ms,
                y::Error& err) {
  return VariantPtr(y_dbus_connection_call_sync(c, dest, "/echo", "demo.Echo", "Echo", args,
                                                nullptr, Y_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                                nullptr, err.out()));
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Rogue {
  TempDir dir;
  std::unique_ptr<Background> process;
  std::string address;
  Rogue(const std::string& mode, bool tcp = false) {
    std::vector<std::string> args = tcp ? std::vector<std::string>{"tcp", mode}
                                        : std::vector<std::string>{"unix", dir.path(), mode};
    process = std::make_unique<Background>(YDBUS_ROGUE_PEER, args, child_environment({}));
    address = process->line(10000);
  }
};

// Runs `loop` until something quits it, or for `limit_ms` at the most; the
// limit's timer never outlives the call.
void run_loop_at_most(YMainLoop* loop, int limit_ms) {
  struct Limit {
    YMainLoop* loop;
    bool fired = false;
  } limit{loop};
  yuint id = y_timeout_add(
      limit_ms,
      [](ypointer data) -> yboolean {
        auto* l = static_cast<Limit*>(data);
        l->fired = true;
        y_main_loop_quit(l->loop);
        return Y_SOURCE_REMOVE;
      },
      &limit);
  y_main_loop_run(loop);
  if (!limit.fired) y_source_remove(id);
}

}  // namespace

// Every transport and address form reaches the same libdbus-1 server.
TEST(DBusAddress, TransportsAndAddressForms) {
  TempDir dir;
  std::string abstract = "yexa-test-" + std::to_string(getpid());
  struct Case {
    std::string listen;   // what the server listens on
    std::string connect;  // what we dial; "%s" is the server's own address
  } cases[] = {
      {"unix:path=" + dir.file("plain"), "%s"},
      {"unix:abstract=" + abstract, "%s"},
      // Escaped bytes in a value, and a first entry that fails.
      {"unix:path=" + dir.file("escaped"), "unix:path=" + dir.path() + "/%65sc%61ped"},
      {"unix:path=" + dir.file("second"), "unix:path=/nonexistent/socket;%s"},
      {"unix:path=" + dir.file("third"), "nosuch:x=1;;%s"},
  };
  for (const auto& c : cases) {
    TestService service(c.listen);
    std::string address = c.connect;
    size_t at = address.find("%s");
    if (at != std::string::npos) address.replace(at, 2, service.ready());
    y::Error err;
    ConnectionPtr conn = connect_peer(address, err);
    ASSERT_TRUE(conn) << address << ": " << err.message();
    VariantPtr r = echo(conn.get(), nullptr, y_variant_new("(s)", "hi"), 5000, err);
    ASSERT_TRUE(r) << address << ": " << err.message();
    EXPECT_EQ(print(r.get()), "('hi',)") << address;
  }
}

TEST(DBusAddress, BadAddressesNameTheirFault) {
  struct Case {
    const char* address;
    const char* message_part;
  } cases[] = {
      {"", "no transport"},
      {"nonsense", "no transport"},
      {"carrier-pigeon:coop=3", "“carrier-pigeon”"},
      {"unix:path=/a,abstract=b", "exactly one of"},
      {"unix:path=%zz", "bad escape"},
      {"unix:path", "no key or no “=”"},
      {"tcp:host=127.0.0.1", "port="},
      {"tcp:host=127.0.0.1,port=1,family=ipx", "“ipx”"},
      {"unix:path=/nonexistent/socket", "/nonexistent/socket"},
  };
  for (const auto& c : cases) {
    y::Error err;
    ConnectionPtr conn = connect_peer(c.address, err);
    EXPECT_FALSE(conn) << c.address;
    ASSERT_TRUE(err) << c.address;
    EXPECT_NE(std::string(err.message()).find(c.message_part), std::string::npos)
        << c.address << ": " << err.message();
  }
}

// A valid reply in either byte order over unix and tcp, with ANONYMOUS
// where the server refuses EXTERNAL.
TEST(DBusRoguePeer, ByteOrdersTransportsAndMechanisms) {
  struct Case {
    const char* mode;
    bool tcp;
  } cases[] = {{"ok", false},
               {"big-endian", false},
               {"anonymous", false},
               {"ok", true},
               {"big-endian", true}};
  for (const auto& c : cases) {
    Rogue peer(c.mode, c.tcp);
    ASSERT_FALSE(peer.address.empty());
    y::Error err;
    ConnectionPtr conn = connect_peer(peer.address, err);
    ASSERT_TRUE(conn) << err.message();
    VariantPtr r = echo(conn.get(), nullptr, y_variant_new("(s)", "x"), 5000, err);
    ASSERT_TRUE(r) << c.mode << ": " << err.message();
    EXPECT_EQ(print(r.get()), "('fine',)") << c.mode;
  }
}

// Malformed replies, refused or stalled authentication, a peer that goes
// away: each ends the call with a clear error, in time.
TEST(DBusRoguePeer, HostilePeersGiveClearErrorsWithoutHanging) {
  struct Case {
    const char* mode;
    const char* message_part;
  } cases[] = {
      {"stall-auth", "Timeout was reached"},
      {"chatty-auth", "authentication failed"},
      {"reject", "refused authentication"},
      {"disconnect", "closed"},
      {"truncated", "closed"},
      {"bad-signature", "invalid signature"},
      {"deep-nesting", "invalid signature"},
      {"bad-endian", "byte order"},
      {"bad-version", "protocol version"},
      {"oversized", "too large"},
      {"bad-utf8", "UTF-8"},
      {"bad-length", "truncated"},
      {"bad-bool", "boolean"},
      {"bad-path", "object path"},
      {"no-reply-serial", "required header field"},
  };
  for (const auto& c : cases) {
    Rogue peer(c.mode);
    ASSERT_FALSE(peer.address.empty()) << c.mode;
    auto t0 = std::chrono::steady_clock::now();
    y::Error err;
    ConnectionPtr conn = connect_peer(peer.address, err);
    ASSERT_TRUE(conn) << c.mode << ": " << err.message();
    VariantPtr r = echo(conn.get(), nullptr, y_variant_new("(s)", "x"), 1500, err);
    EXPECT_FALSE(r) << c.mode;
    ASSERT_TRUE(err) << c.mode;
    EXPECT_NE(std::string(err.message()).find(c.message_part), std::string::npos)
        << c.mode << ": " << err.message();
    EXPECT_LT(seconds_since(t0), 5.0) << c.mode;
    // After a protocol fault the connection is closed for good.
    if (std::string(c.mode) != "stall-auth") {
      EXPECT_TRUE(y_dbus_connection_is_closed(conn.get())) << c.mode;
    }
  }
}

struct Bus : ::testing::Test {
  PrivateBus bus;
  TestService service{bus.address(), "demo.Service"};
  ConnectionPtr connect() {
    y::Error err;
    ConnectionPtr c(y_dbus_connection_new_for_address_sync(
        bus.address().c_str(), Y_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, nullptr, nullptr,
        err.out()));
    EXPECT_TRUE(c) << err.message();
    return c;
  }
};

// A descriptor goes to the libdbus-1 service through dbus-daemon and comes
// back as a new descriptor of ours that still writes into the same pipe.
TEST_F(Bus, FileDescriptorsTravelBothWays) {
  ConnectionPtr c = connect();
  ASSERT_TRUE(c);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  y::Error err;
  VariantPtr r = echo(c.get(), "demo.Service", y_variant_new("(h)", p[1]), 5000, err);
  ASSERT_TRUE(r) << err.message();
  ASSERT_TRUE(y_variant_is_of_type(r.get(), Y_VARIANT_TYPE("(h)"))) << print(r.get());
  int got = -1;
  y_variant_get(r.get(), "(h)", &got);
  EXPECT_NE(got, p[1]);
  ASSERT_EQ(write(got, "via bus", 7), 7);
  close(got);
  close(p[1]);
  char buf[16] = {};
  EXPECT_EQ(read(p[0], buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "via bus");
  close(p[0]);
}

// The bus answers NoReply when the service dies with our call pending: a
// remote error like any other, not a timeout.
TEST_F(Bus, NoReplyFromTheBusIsARemoteError) {
  ConnectionPtr c = connect();
  ASSERT_TRUE(c);
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.kill_now();
  });
  auto t0 = std::chrono::steady_clock::now();
  y::Error err;
  VariantPtr r(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Hang",
                                           nullptr, nullptr, Y_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                                           err.out()));
  killer.join();
  EXPECT_FALSE(r);
  EXPECT_TRUE(err.matches(Y_DBUS_ERROR, Y_DBUS_ERROR_NO_REPLY)) << err.message();
  EXPECT_EQ(std::string(err.message()).rfind("YDBus.Error:org.freedesktop.DBus.Error.NoReply: ", 0),
            0u)
      << err.message();
  EXPECT_LT(seconds_since(t0), 10.0);
}

// Without auto-start the bus answers that the name has no owner; with it,
// it tries to start the service (and, having no service files, says so).
TEST_F(Bus, NoAutoStartReachesTheBus) {
  ConnectionPtr c = connect();
  ASSERT_TRUE(c);
  struct Case {
    YDBusCallFlags flags;
    const char* error;
  } cases[] = {{Y_DBUS_CALL_FLAGS_NO_AUTO_START, "org.freedesktop.DBus.Error.NameHasNoOwner"},
               {Y_DBUS_CALL_FLAGS_NONE, "org.freedesktop.DBus.Error.ServiceUnknown"}};
  std::string texts[2];
  for (int i = 0; i < 2; ++i) {
    y::Error err;
    VariantPtr r(y_dbus_connection_call_sync(c.get(), "demo.Nobody", "/", "demo.Nobody", "Nothing",
                                             nullptr, nullptr, cases[i].flags, 5000, nullptr,
                                             err.out()));
    EXPECT_FALSE(r);
    ASSERT_TRUE(err);
    y::CharPtr name(y_dbus_error_get_remote_error(err.get()));
    EXPECT_STREQ(name.get(), cases[i].error);
    texts[i] = err.message();
  }
  EXPECT_NE(texts[1].find(".service files"), std::string::npos) << texts[1];
}

// Large and many-valued messages cross the real daemon intact.
TEST_F(Bus, LargeArraysAndNestedValuesRoundTrip) {
  ConnectionPtr c = connect();
  ASSERT_TRUE(c);
  std::vector<int32_t> ints(300000);
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int32_t>(i * 7 - 1000);
  YVariant* a =
      y_variant_new_fixed_array(Y_VARIANT_TYPE("i"), ints.data(), ints.size(), sizeof(int32_t));
  y::Error err;
  VariantPtr r(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Echo",
                                           y_variant_new_tuple(&a, 1), nullptr,
                                           Y_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err.out()));
  ASSERT_TRUE(r) << err.message();
  // The libdbus service answers containers with their signature.
  EXPECT_EQ(print(r.get()), "(signature 'ai',)");
}

// Our own signal comes back through dbus-daemon: large arrays (sent from
// the value's own bytes, received into shared buffers) between small
// members arrive intact, in both directions of the client.
TEST_F(Bus, LargeValuesComeBackIntactThroughTheDaemon) {
  ConnectionPtr c = connect();
  ASSERT_TRUE(c);
  std::vector<uint8_t> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  std::vector<double> doubles(20000);
  for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = i * 0.5 - 7;
  YVariant* members[] = {
      y_variant_new_byte(9),
      y_variant_new_fixed_array(Y_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1),
      y_variant_new_string("between"),
      y_variant_new_fixed_array(Y_VARIANT_TYPE("d"), doubles.data(), doubles.size(),
                                sizeof(double)),
      y_variant_new_int16(-5),
  };
  VariantPtr sent(y_variant_ref_sink(y_variant_new_tuple(members, 5)));
  struct Seen {
    VariantPtr value;
    YMainLoop* loop;
  } seen{nullptr, y_main_loop_new(nullptr, FALSE)};
  yuint id = y_dbus_connection_signal_subscribe(
      c.get(), nullptr, "demo.Big", "Sig", "/big", nullptr, Y_DBUS_SIGNAL_FLAGS_NONE,
      [](YDBusConnection*, const ychar*, const ychar*, const ychar*, const ychar*, YVariant* params,
         ypointer data) {
        auto* s = static_cast<Seen*>(data);
        s->value.reset(y_variant_ref(params));
        y_main_loop_quit(s->loop);
      },
      &seen, nullptr);
  ASSERT_GT(id, 0u);
  y::Error err;
  ASSERT_TRUE(y_dbus_connection_emit_signal(c.get(), nullptr, "/big", "demo.Big", "Sig", sent.get(),
                                            err.out()))
      << err.message();
  run_loop_at_most(seen.loop, 10000);
  y_dbus_connection_signal_unsubscribe(c.get(), id);
  y_main_loop_unref(seen.loop);
  ASSERT_TRUE(seen.value) << "the signal did not come back";
  EXPECT_TRUE(y_variant_equal(seen.value.get(), sent.get()));
  VariantPtr back(y_variant_get_child_value(seen.value.get(), 1));
  size_t n = 0;
  const auto* got = static_cast<const uint8_t*>(y_variant_get_fixed_array(back.get(), &n, 1));
  ASSERT_EQ(n, bytes.size());
  EXPECT_EQ(std::memcmp(got, bytes.data(), n), 0);
}

// The shared buses come from the environment: the system bus from
// DBUS_SYSTEM_BUS_ADDRESS (here a list whose first entry fails), the
// session bus from DBUS_SESSION_BUS_ADDRESS, which must be set.
TEST_F(Bus, SharedBusesFollowTheEnvironment) {
  std::string list = "unix:path=/nonexistent/socket;" + bus.address();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", list.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  y::Error err;
  ConnectionPtr session(y_bus_get_sync(Y_BUS_TYPE_SESSION, nullptr, err.out()));
  EXPECT_FALSE(session);
  EXPECT_NE(std::string(err ? err.message() : "").find("DBUS_SESSION_BUS_ADDRESS"),
            std::string::npos);
  ConnectionPtr system(y_bus_get_sync(Y_BUS_TYPE_SYSTEM, nullptr, err.out()));
  ASSERT_TRUE(system) << err.message();
  ConnectionPtr again(y_bus_get_sync(Y_BUS_TYPE_SYSTEM, nullptr, nullptr));
  EXPECT_EQ(again.get(), system.get());  // one shared connection
  const char* name = y_dbus_connection_get_unique_name(system.get());
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(y_dbus_is_unique_name(name)) << name;
  VariantPtr owner(y_dbus_connection_call_sync(
      system.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", y_variant_new("(s)", "demo.Service"), Y_VARIANT_TYPE("(s)"),
      Y_DBUS_CALL_FLAGS_NONE, 5000, nullptr, err.out()));
  ASSERT_TRUE(owner) << err.message();
  EXPECT_EQ(print(owner.get()), "('" + service.ready() + "',)");
}

// A descriptor in a signal is open while the callbacks run and closed after
// them, so that signals nobody keeps descriptors from do not leak them.
TEST_F(Bus, SignalDescriptorsLastWhileTheCallbacksRun) {
  ConnectionPtr c = connect();
  ASSERT_TRUE(c);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  struct Seen {
    int fd = -1;
    bool wrote = false;
    YMainLoop* loop;
  } seen;
  seen.loop = y_main_loop_new(nullptr, FALSE);
  yuint id = y_dbus_connection_signal_subscribe(
      c.get(), nullptr, "demo.Fd", "Pass", "/fd", nullptr, Y_DBUS_SIGNAL_FLAGS_NONE,
      [](YDBusConnection*, const ychar*, const ychar*, const ychar*, const ychar*, YVariant* params,
         ypointer data) {
        auto* s = static_cast<Seen*>(data);
        y_variant_get(params, "(h)", &s->fd);
        s->wrote = write(s->fd, "sig", 3) == 3;
        y_main_loop_quit(s->loop);
      },
      &seen, nullptr);
  y::Error err;
  ASSERT_TRUE(y_dbus_connection_emit_signal(c.get(), nullptr, "/fd", "demo.Fd", "Pass",
                                            y_variant_new("(h)", p[1]), err.out()))
      << err.message();
  close(p[1]);
  run_loop_at_most(seen.loop, 10000);
  y_dbus_connection_signal_unsubscribe(c.get(), id);
  y_main_loop_unref(seen.loop);
  ASSERT_GE(seen.fd, 0) << "the signal did not come back";
  EXPECT_TRUE(seen.wrote);
  EXPECT_EQ(fcntl(seen.fd, F_GETFD), -1);  // closed after the callbacks
  char buf[8] = {};
  EXPECT_EQ(read(p[0], buf, sizeof buf), 3);  // every write end is closed now: no hang
  EXPECT_STREQ(buf, "sig");
  close(p[0]);
}
