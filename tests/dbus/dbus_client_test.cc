// The I/O library's D-Bus client against a private bus and the test service.
#include <gtest/gtest.h>

#include <yio/yio.h>
#include <yexa/ycxx.hpp>
#include <yio/ycxx-io.hpp>

#include "private_bus.h"
#include "run_program.h"
#include "service.h"
#include "value_text.h"

using namespace yexa_test;

namespace {

using y::DBusConnectionPtr;
using y::DBusNodeInfoPtr;
using y::VariantPtr;

std::string print(YVariant* v) {
  return value_text(v);
}

// Members are built in declaration order and destroyed in reverse, so the bus is running before
// the service dials its address and outlives it at the end. Each test gets its own fresh pair, so
// no names or state carry over between tests.
struct Bus : ::testing::Test {
  PrivateBus bus;
  TestService service{bus.address(), "demo.Service"};
  // Returns null on failure instead of stopping the test: the fatal ASSERT macros need a function
  // returning void, so this one records a failure and carries on. A caller that dereferences the
  // result has to check it first.
  DBusConnectionPtr connect() {
    y::Error err;
    DBusConnectionPtr c(y_dbus_connection_new_for_address_sync(
        bus.address().c_str(), Y_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, nullptr, nullptr,
        err.out()));
    EXPECT_TRUE(c) << err.message();
    return c;
  }
};

}  // namespace

TEST(DBusNames, ChecksFollowTheProtocol) {
  // The five flags stand in the order in which the loop below checks them. For example, "org" has
  // no dot, so it fails as a bus name and as an interface but is a good member. ":1.-x" passes
  // because elements of a unique name may begin with a digit or hold a hyphen, while "org.1x"
  // fails because elements of other names may not begin with a digit.
  struct Case {
    const char* s;
    bool name, unique, iface, member, path;
  } cases[] = {
      {"org.example.App", true, false, true, false, false},
      {":1.42", true, true, false, false, false},
      {":1.-x", true, true, false, false, false},
      {"org.example-dash.App", true, false, false, false, false},
      {"org", false, false, false, true, false},
      {"org..x", false, false, false, false, false},
      {"org.1x", false, false, false, false, false},
      {"Get_All2", false, false, false, true, false},
      {"2Get", false, false, false, false, false},
      {"/", false, false, false, false, true},
      {"/a/b_c/D9", false, false, false, false, true},
      {"/a/", false, false, false, false, false},
      {"//a", false, false, false, false, false},
      {"/a-b", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // The checks return a C-style boolean, and the cast makes any nonzero result compare equal to
    // true.
    EXPECT_EQ(bool(y_dbus_is_name(c.s)), c.name) << c.s;
    EXPECT_EQ(bool(y_dbus_is_unique_name(c.s)), c.unique) << c.s;
    EXPECT_EQ(bool(y_dbus_is_interface_name(c.s)), c.iface) << c.s;
    EXPECT_EQ(bool(y_dbus_is_member_name(c.s)), c.member) << c.s;
    EXPECT_EQ(bool(y_dbus_is_object_path(c.s)), c.path) << c.s;
  }
  // A signature may hold several complete types in a row, here a dictionary and a struct. The
  // refused ones are a dict entry outside an array, a maybe type, which D-Bus lacks, and a dict
  // entry whose key is a variant instead of a basic type.
  EXPECT_TRUE(y_dbus_is_signature("a{sv}(ii)"));
  EXPECT_FALSE(y_dbus_is_signature("{sv}"));
  EXPECT_FALSE(y_dbus_is_signature("mi"));
  EXPECT_FALSE(y_dbus_is_signature("a{vs}"));
}

TEST(DBusIntrospection, RecordsListsAndNestedAnnotations) {
  // Each element here feeds a check below: an annotation inside an annotation, an argument without
  // a direction, a signal argument without a name, foreign doc elements that must be skipped, and
  // two child nodes that differ only in having content.
  const char* xml =
      "<node name='/root'>"
      " <interface name='a.B'>"
      "  <annotation name='k1' value='v1'><annotation name='k2' value='v2'/></annotation>"
      "  <method name='M'><arg name='x' type='s'/><arg name='y' type='i' direction='out'/></method>"
      "  <signal name='S'><arg type='as'/></signal>"
      "  <property name='P' type='u' access='readwrite'/>"
      "  <doc:doc xmlns:doc='x'><doc:p>ignored</doc:p></doc:doc>"
      " </interface>"
      " <node name='with'> </node><node name='without'/>"
      "</node>";
  y::Error err;
  DBusNodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, err.out()));
  ASSERT_TRUE(node) << err.message();
  EXPECT_STREQ(node->path, "/root");
  YDBusInterfaceInfo* i = y_dbus_node_info_lookup_interface(node.get(), "a.B");
  ASSERT_NE(i, nullptr);
  ASSERT_NE(i->annotations[0], nullptr);
  EXPECT_STREQ(i->annotations[0]->annotations[0]->value, "v2");
  YDBusMethodInfo* m = y_dbus_interface_info_lookup_method(i, "M");
  ASSERT_NE(m, nullptr);
  // Argument x gives no direction and counts as an input, while y is marked out. The method's
  // arguments are therefore split into two lists, and the input list ends with a null after one
  // entry.
  EXPECT_STREQ(m->in_args[0]->signature, "s");
  EXPECT_EQ(m->in_args[1], nullptr);
  EXPECT_STREQ(m->out_args[0]->name, "y");
  EXPECT_EQ(i->signals[0]->args[0]->name, nullptr);
  EXPECT_EQ(i->properties[0]->flags,
            Y_DBUS_PROPERTY_INFO_FLAGS_READABLE | Y_DBUS_PROPERTY_INFO_FLAGS_WRITABLE);
  EXPECT_EQ(y_dbus_interface_info_lookup_method(i, "Nope"), nullptr);
  // Content, even white space, gives lists; an empty element gives none.
  ASSERT_NE(node->nodes[0]->interfaces, nullptr);
  EXPECT_EQ(node->nodes[0]->interfaces[0], nullptr);
  EXPECT_EQ(node->nodes[1]->interfaces, nullptr);
  EXPECT_EQ(node->nodes[1]->nodes, nullptr);
}

TEST(DBusIntrospection, MalformedDocumentsAreErrorsWithPositions) {
  // In order: a closing tag that doesn't match, a root that isn't a node, a method directly inside
  // a node, an interface without a name, an unknown access value, and an empty document.
  const char* bad[] = {
      "<node><interface name='x'></node>",
      "<interface name='x'/>",
      "<node><method name='m'/></node>",
      "<node><interface><method name='m'/></interface></node>",
      ("<node><interface name='i'><property name='p' type='s' "
       "access='sometimes'/></interface></node>"),
      "",
  };
  for (const char* xml : bad) {
    // A new error for each document keeps one row's failure from satisfying the check of the next.
    y::Error err;
    DBusNodeInfoPtr node(y_dbus_node_info_new_for_xml(xml, err.out()));
    EXPECT_FALSE(node) << xml;
    EXPECT_TRUE(err) << xml;
  }
}

TEST_F(Bus, CallsTheBusAndConvertsReplies) {
  DBusConnectionPtr c = connect();
  ASSERT_TRUE(c);
  ASSERT_NE(y_dbus_connection_get_unique_name(c.get()), nullptr);
  EXPECT_EQ(y_dbus_connection_get_unique_name(c.get())[0], ':');
  y::Error err;
  // The call goes to the bus itself, which owns the name org.freedesktop.DBus. The given reply
  // type makes any reply other than a tuple holding one string array an error, and -1 selects the
  // default timeout.
  VariantPtr names(y_dbus_connection_call_sync(
      c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, Y_VARIANT_TYPE("(as)"), Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  ASSERT_TRUE(names) << err.message();
  // The quotes are part of the search, so a longer name that merely contains demo.Service would
  // not match.
  EXPECT_NE(print(names.get()).find("'demo.Service'"), std::string::npos);

  VariantPtr owner(y_dbus_connection_call_sync(
      c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetNameOwner", y_variant_new("(s)", "demo.Service"), Y_VARIANT_TYPE("(s)"),
      Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  ASSERT_TRUE(owner) << err.message();
  // For a service on a bus, ready() yields its unique name, which is what the bus reports as the
  // owner. The comma before the bracket is how a tuple of one member is printed.
  EXPECT_EQ(print(owner.get()), "('" + service.ready() + "',)");
}

TEST_F(Bus, ArgumentsOfEveryBasicKindReachThePeer) {
  DBusConnectionPtr c = connect();
  y::Error err;
  // Numbers without a type keyword take the defaults, so -5 is an int32 and 2.5 a double.
  YVariant* args =
      y_variant_parse(nullptr,
                      "(true, byte 7, int16 -3, uint16 4, -5, uint32 6, int64 -7, uint64 8, 2.5, "
                      "'text', objectpath '/p', signature 'a{sv}')",
                      nullptr, nullptr, err.out());
  ASSERT_NE(args, nullptr) << err.message();
  VariantPtr r(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Raw",
                                           args, nullptr, Y_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                           err.out()));
  ASSERT_TRUE(r) << err.message();
  // The text matches the input except that bytes print in hexadecimal, so byte 7 becomes 0x07.
  EXPECT_EQ(print(r.get()),
            "(true, byte 0x07, int16 -3, uint16 4, -5, uint32 6, int64 -7, uint64 8, 2.5, 'text', "
            "objectpath '/p', signature 'a{sv}')");
  // Containers come back as the signature the peer saw.
  YVariant* nested = y_variant_parse(nullptr, "([1, 2], {'a': <[byte 1]>}, ('x', [<1>]))", nullptr,
                                     nullptr, nullptr);
  VariantPtr r2(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Raw",
                                            nested, nullptr, Y_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                            err.out()));
  ASSERT_TRUE(r2) << err.message();
  // One signature per argument: [1, 2] is 'ai', the dictionary with a variant value is 'a{sv}',
  // and the struct of a string and an array of variants is '(sav)'.
  EXPECT_EQ(print(r2.get()), "(signature 'ai', signature 'a{sv}', signature '(sav)')");
}

TEST_F(Bus, ErrorsRemoteLocalAndTypeMismatch) {
  DBusConnectionPtr c = connect();
  y::Error err;
  VariantPtr r(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Fail",
                                           nullptr, nullptr, Y_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                           err.out()));
  EXPECT_FALSE(r);
  // The remote error's name is carried inside the message, between the prefix and the peer's own
  // text, and y_dbus_error_get_remote_error gets it back below. Later calls reuse err, so each
  // error is checked before the next call replaces it.
  EXPECT_STREQ(err.message(), "YDBus.Error:demo.Error.Failed: it failed on purpose");
  EXPECT_TRUE(err.matches(Y_DBUS_ERROR, Y_DBUS_ERROR_REMOTE));
  EXPECT_EQ(y::take_string(y_dbus_error_get_remote_error(err.get())), "demo.Error.Failed");

  // The timeout is 200 ms, so the unanswered call ends quickly with a local I/O error instead of a
  // D-Bus one.
  r.reset(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Hang",
                                      nullptr, nullptr, Y_DBUS_CALL_FLAGS_NONE, 200, nullptr,
                                      err.out()));
  EXPECT_FALSE(r);
  EXPECT_TRUE(err.matches(Y_IO_ERROR, Y_IO_ERROR_TIMED_OUT)) << err.message();

  // The peer does answer here, with '(s)'. The client compares that with the requested '(i)' and
  // gives an error in place of the value.
  r.reset(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Echo",
                                      y_variant_new("(s)", "x"), Y_VARIANT_TYPE("(i)"),
                                      Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  EXPECT_FALSE(r);
  EXPECT_STREQ(err.message(), "Method 'Echo' returned type '(s)', but expected '(i)'");

  // The argument is a maybe value, which has no D-Bus form, so the call fails with an error naming
  // that type.
  r.reset(
      y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Echo",
                                  y_variant_parse(nullptr, "(@mi 5,)", nullptr, nullptr, nullptr),
                                  nullptr, Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(err.message()).find("maybe"), std::string::npos) << err.message();

  // The flag decides which error comes back: with plain flags the bus would try to start the
  // service and report ServiceUnknown.
  r.reset(y_dbus_connection_call_sync(c.get(), "demo.Nobody", "/x", "demo.X", "Y", nullptr, nullptr,
                                      Y_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, err.out()));
  EXPECT_FALSE(r);
  EXPECT_TRUE(err.matches(Y_DBUS_ERROR, Y_DBUS_ERROR_NAME_HAS_NO_OWNER)) << err.message();
}

TEST_F(Bus, SignalsArriveThroughTheMainLoop) {
  DBusConnectionPtr c = connect();
  struct Seen {
    std::string line;
    int count = 0;
  } seen;
  // The subscription is made before Emit is called, so the signal can't slip past. The sender
  // filter is the service's unique name, and the null after the path means that no first argument
  // is matched.
  yuint id = y_dbus_connection_signal_subscribe(
      c.get(), service.ready().c_str(), "demo.Echo", "Ping", "/echo", nullptr,
      Y_DBUS_SIGNAL_FLAGS_NONE,
      [](YDBusConnection*, const ychar*, const ychar* path, const ychar* iface, const ychar* member,
         YVariant* params, ypointer data) {
        // A lambda used as a C callback can't capture, so the record travels through the user data
        // pointer.
        auto* s = static_cast<Seen*>(data);
        s->line = std::string(path) + " " + iface + "." + member + " " + print(params);
        s->count++;
      },
      &seen, nullptr);
  ASSERT_GT(id, 0u);
  VariantPtr r(y_dbus_connection_call_sync(c.get(), "demo.Service", "/echo", "demo.Echo", "Emit",
                                           y_variant_new("(s)", "hi"), nullptr,
                                           Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  ASSERT_TRUE(r);
  // Callbacks run only when the main context is iterated. Each round drains what is ready without
  // blocking and then sleeps 20 ms, so the wait ends after about two seconds (100 rounds) at the
  // latest. If nothing came, the line is still empty and the comparison below fails.
  for (int i = 0; i < 100 && seen.count == 0; ++i) {
    while (y_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(20000);
  }
  EXPECT_EQ(seen.line, "/echo demo.Echo.Ping ('hi',)");
  // The callback holds a pointer to a local variable, so the subscription has to end before this
  // function returns.
  y_dbus_connection_signal_unsubscribe(c.get(), id);
}

TEST(DBusPeer, ConnectsWithoutABus) {
  TempDir dir;
  // Without a bus name the service listens on the given address itself, and ready() then yields
  // the address to dial. The directory is declared first so that it outlives the socket inside it.
  TestService service("unix:path=" + dir.file("peer"));
  y::Error err;
  DBusConnectionPtr c(y_dbus_connection_new_for_address_sync(
      service.ready().c_str(), Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr,
      err.out()));
  ASSERT_TRUE(c) << err.message();
  // Unique names are handed out by a bus, so a direct connection has none, and the call below
  // passes a null destination.
  EXPECT_EQ(y_dbus_connection_get_unique_name(c.get()), nullptr);
  VariantPtr r(y_dbus_connection_call_sync(c.get(), nullptr, "/echo", "demo.Echo", "Echo",
                                           y_variant_new("(s)", "p2p"), Y_VARIANT_TYPE("(s)"),
                                           Y_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out()));
  ASSERT_TRUE(r) << err.message();
  EXPECT_EQ(print(r.get()), "('p2p',)");
}

TEST(DBusPeer, BadAddressesFailCleanly) {
  // The first two can't be parsed as addresses. The last two are well formed but nothing is
  // expected to listen there, so they fail when connecting.
  for (const char* address :
       {"", "nonsense", "unix:path=/nonexistent/socket", "tcp:host=127.0.0.1,port=1"}) {
    y::Error err;
    DBusConnectionPtr c(y_dbus_connection_new_for_address_sync(
        address, Y_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, err.out()));
    EXPECT_FALSE(c) << address;
    EXPECT_TRUE(err) << address;
  }
}
