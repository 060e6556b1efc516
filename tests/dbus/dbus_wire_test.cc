// The wire form against byte vectors: what we write, what we read in both
// byte orders, and what we refuse to read.
#include <gtest/gtest.h>

#include <yexa/ycxx.hpp>
#include <yio/yio.h>

#include <cstring>
#include <functional>

#include "ydbus-wire.h"
#include "value_text.h"

namespace {

using y::VariantPtr;
using Bytes = std::vector<uint8_t>;

std::string print(YVariant* v) {
  return value_text(v);
}

VariantPtr parse(const char* text) {
  y::Error err;
  VariantPtr v(y_variant_parse(nullptr, text, nullptr, nullptr, err.out()));
  EXPECT_TRUE(v) << text << ": " << err.message();
  return VariantPtr(y_variant_ref_sink(v.release()));
}

// Built from the iterator pair, so zero bytes inside the data are kept. A constructor taking a C
// string would stop at the first zero, and nearly every wire message has one in its header.
std::string as_string(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// The body of a message with this signature, read as a tuple.
std::string read_body(const char* signature, const Bytes& body, bool big_endian) {
  y::Error err;
  // Validation comes before reading. A refused body is returned as "invalid: " plus the reason, so
  // one string carries either outcome: the tests of good bodies compare it whole, the test of bad
  // ones looks for the prefix and a part of the reason.
  if (!ydbus::body_validate(signature, body.data(), body.size(), big_endian, 0, err.out()))
    return std::string("invalid: ") + err.message();
  ydbus::Message m;
  m.signature = signature;
  m.body = as_string(body);
  m.big_endian = big_endian;
  VariantPtr v(ydbus::body_read_tuple(&m, nullptr));
  return print(v.get());
}

ydbus::Message call_message(const char* path, const char* member, const char* args) {
  ydbus::Message m;
  m.type = ydbus::kMethodCall;
  // Serial 0 is refused by message_parse, as the header test below shows, so a message that is to
  // be read back needs another number.
  m.serial = 1;
  m.path = path;
  m.member = member;
  // With null args the body and its signature stay empty, which the reserved-path check relies on.
  // Otherwise body_append_tuple fills in both from the parsed tuple.
  if (args) {
    VariantPtr a = parse(args);
    y::Error err;
    EXPECT_TRUE(ydbus::body_append_tuple(&m, a.get(), err.out())) << err.message();
  }
  return m;
}

}  // namespace

TEST(DBusWire, MethodCallBytesAreExact) {
  ydbus::Message m = call_message("/a", "M", "('hi',)");
  std::string wire = ydbus::message_serialize(m);
  // The field area starts at offset 16. The path field takes 11 bytes and is padded to 32, the
  // member field takes 10 and is padded to 48, and the signature field takes 7 and ends at 55. The
  // header therefore says 55 - 16 = 39: padding between fields counts, the last byte of padding
  // before the body at 56 does not. The body is 4 + 2 + 1 = 7 bytes.
  const Bytes expected = {
      'l', 1, 0,   1, 7,   0,   0, 0, 1,   0,   0, 0, 39, 0, 0, 0,  // fixed header
      1,   1, 'o', 0, 2,   0,   0, 0, '/', 'a', 0, 0, 0,  0, 0, 0,  // path, padding
      3,   1, 's', 0, 1,   0,   0, 0, 'M', 0,   0, 0, 0,  0, 0, 0,  // member, padding
      8,   1, 'g', 0, 1,   's', 0, 0,                               // signature, padding
      2,   0, 0,   0, 'h', 'i', 0,                                  // body
  };
  EXPECT_EQ(wire, as_string(expected));
}

TEST(DBusWire, BodiesReadInBothByteOrders) {
  // In the "nuxds" bodies the int16 is at 0, two bytes of padding follow, and the uint32 is at 4,
  // the int64 at 8, the double at 16 and the string length at 24. Both byte orders must print the
  // same text; the uint32 bytes 1, 2, 3, 4 read big-endian are 0x01020304, or 16909060.
  struct Case {
    const char* signature;
    bool big_endian;
    // An array length leaves out the padding before the first element. In the "a{sv}" bodies the
    // entry starts at 8 and ends at 24, so the length is 16, although four bytes of padding sit
    // between the two. That padding is there even without elements: the empty "a(i)" takes 8
    // bytes, the empty "as" only 4. In the "aq" case, bytes read in the wrong order would swap 1
    // and 256.
    Bytes body;
    const char* expected;
  } cases[] = {
      {"nuxds",
       true,
       {0xff, 0xfe, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5,   6,   7, 8,
        0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'o', 'k', 0},
       "(int16 -2, uint32 16909060, int64 72623859790382856, 1.5, 'ok')"},
      {"nuxds",
       false,
       {0xfe, 0xff, 0, 0, 4, 3, 2,    1,    8, 7, 6, 5, 4,   3,   2, 1,
        0,    0,    0, 0, 0, 0, 0xf8, 0x3f, 2, 0, 0, 0, 'o', 'k', 0},
       "(int16 -2, uint32 16909060, int64 72623859790382856, 1.5, 'ok')"},
      {"ai", false, {8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, "([1, 2],)"},
      {"ai", true, {0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2}, "([1, 2],)"},
      {"aq", true, {0, 0, 0, 4, 0, 1, 1, 0}, "([uint16 1, 256],)"},
      {"a{sv}",
       false,
       {16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'k', 0, 1, 'i', 0, 0, 0, 0, 5, 0, 0, 0},
       "({'k': <5>},)"},
      {"a{sv}",
       true,
       {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1, 'k', 0, 1, 'i', 0, 0, 0, 0, 0, 0, 0, 5},
       "({'k': <5>},)"},
      {"ybv",
       false,
       {7, 0, 0, 0, 1, 0, 0, 0, 1, 'v', 0, 1, 'y', 0, 9},
       "(byte 0x07, true, <<byte 0x09>>)"},
      {"a(yy)", false, {2, 0, 0, 0, 0, 0, 0, 0, 1, 2}, "([(byte 0x01, byte 0x02)],)"},
      {"as", false, {0, 0, 0, 0}, "(@as [],)"},
      {"a(i)", false, {0, 0, 0, 0, 0, 0, 0, 0}, "(@a(i) [],)"},
      {"og",
       false,
       {2, 0, 0, 0, '/', 'p', 0, 5, 'a', '{', 's', 'v', '}', 0},
       "(objectpath '/p', signature 'a{sv}')"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_body(c.signature, c.body, c.big_endian), c.expected)
        << c.signature << (c.big_endian ? " BE" : " LE");
}

TEST(DBusWire, InvalidBodiesAreRefusedWithTheReason) {
  Bytes deep;
  // Each round adds the signature of a variant that holds another variant. After 65 of them the
  // last byte opens one more signature that is cut off, so the depth has to be noticed before the
  // end of the data is, or the reason would be "truncated".
  for (int i = 0; i < 65; ++i) deep.insert(deep.end(), {1, 'v', 0});
  deep.push_back(1);
  struct Case {
    const char* signature;
    Bytes body;
    // Part of the message, chosen so that the intended check has to be the one that fires. The
    // "ay" length bytes 0, 0, 0, 5 are 5 << 24 = 83886080, above the 64 MiB that D-Bus allows an
    // array, and the expected answer is "array too long" even though the body is also cut short.
    const char* reason;
  } cases[] = {
      {"b", {2, 0, 0, 0}, "boolean"},
      {"s", {2, 0, 0, 0, 'a', 'b'}, "truncated"},
      {"s", {2, 0, 0, 0, 'a', 'b', 'c'}, "terminator"},
      {"s", {2, 0, 0, 0, 'a', 0, 0}, "nul byte"},
      {"s", {2, 0, 0, 0, 0xc3, 0x28, 0}, "UTF-8"},
      {"s", {3, 0, 0, 0, 0xed, 0xa0, 0x80, 0}, "UTF-8"},  // a surrogate
      {"o", {3, 0, 0, 0, '/', '/', 'a', 0}, "object path"},
      {"g", {2, '(', 'i', 0}, "invalid signature"},
      {"ai", {3, 0, 0, 0, 1, 2, 3}, "multiple"},
      {"ay", {0, 0, 0, 5}, "array too long"},
      {"as", {8, 0, 0, 0, 1, 0, 0, 0, 'a', 0}, "truncated"},
      {"yi", {1, 0xff, 0, 0, 2, 0, 0, 0}, "padding"},
      {"v", {2, 'i', 'i', 0, 0, 0, 0, 0, 0, 0, 0, 0}, "one type"},
      {"h", {0, 0, 0, 0}, "handle"},
      {"i", {1, 0}, "truncated"},
      {"u", {1, 0, 0, 0, 0xff}, "longer"},
      {"v", deep, "nested"},
  };
  for (const auto& c : cases) {
    std::string got = read_body(c.signature, c.body, false);
    // rfind with position 0 can match only at the start, so this is a prefix test. A body that was
    // wrongly accepted shows up here with its printed value.
    EXPECT_EQ(got.rfind("invalid: ", 0), 0u) << c.signature << ": " << got;
    EXPECT_NE(got.find(c.reason), std::string::npos) << c.signature << ": " << got;
  }
}

// Values to the wire and back, through a whole message.
TEST(DBusWire, ValuesRoundTripThroughMessages) {
  // The texts mix element sizes so that padding falls in different places, and they nest variants,
  // dictionaries and tuples. Empty arrays carry a type such as @as because their text gives the
  // parser no element to take the type from.
  const char* values[] = {
      "(int16 -3, uint16 4, 5, uint32 6, int64 -7, uint64 8, 9.5, true, byte 0x10, 's', objectpath "
      "'/o', "
      "signature 'a{sv}')",
      "([1, 2, 3], [byte 1, 2], @ad [1.5, -2.25], @as [], [('a', <@ay [1]>)], @ab [true, false])",
      "({'a': <{'b': <int16 1>}>}, [@a{sx} {}, {'c': 3}], <<<'deep'>>>)",
      "([[uint64 1], [2, 3]], [(byte 1, (int16 2, [3.5]))], {'u': objectpath '/x/y'})",
  };
  for (const char* text : values) {
    ydbus::Message m = call_message("/p", "M", text);
    std::string wire = ydbus::message_serialize(m);
    const auto* bytes = reinterpret_cast<const uint8_t*>(wire.data());
    y::Error err;
    // The size worked out from the header must cover exactly what was written. ASSERT ends the
    // test here, since parsing and comparing would tell nothing more once the framing is wrong.
    ASSERT_EQ(ydbus::message_frame_size(bytes, wire.size(), err.out()), wire.size()) << text;
    ydbus::Message back;
    ASSERT_TRUE(ydbus::message_parse(bytes, wire.size(), &back, err.out()))
        << text << ": " << err.message();
    VariantPtr v(ydbus::body_read_tuple(&back, nullptr));
    // The expected value is parsed afresh from the text, so it does not depend on anything the
    // message code did with the first one.
    VariantPtr want = parse(text);
    EXPECT_TRUE(y_variant_equal(v.get(), want.get())) << text << " came back as " << print(v.get());
  }
}

// These values can be written as text but have no D-Bus form: maybe types, also inside a variant,
// an empty tuple as a member, and a body that is not a tuple. The last case gets past the text
// parser as a signature value, so the check has to happen while the body is appended.
TEST(DBusWire, UnsendableValuesAreRefused) {
  struct Case {
    const char* value;
    const char* reason;
  } cases[] = {
      {"(@mi 5,)", "maybe"},
      {"(<@mi nothing>,)", "maybe"},
      {"5", "must be a tuple"},
      {"((),)", "cannot be sent"},
      {"(signature 'mi',)", "not a valid D-Bus signature"},
  };
  for (const auto& c : cases) {
    ydbus::Message m;
    VariantPtr v = parse(c.value);
    y::Error err;
    EXPECT_FALSE(ydbus::body_append_tuple(&m, v.get(), err.out())) << c.value;
    // Returning false is not enough; the error has to be set too, and its message is read on the
    // next line.
    ASSERT_TRUE(err) << c.value;
    EXPECT_NE(std::string(err.message()).find(c.reason), std::string::npos)
        << c.value << ": " << err.message();
  }
}

// A valid message with one fault put in; header faults are found before
// any field is used.
TEST(DBusWire, InvalidHeadersAreRefusedWithTheReason) {
  // The same message as in MethodCallBytesAreExact, so its byte table gives the meaning of every
  // offset below: 27 is padding after the path, 32 the member's field code, 34 its type, and 53
  // the body's signature.
  const std::string good = ydbus::message_serialize(call_message("/a", "M", "('hi',)"));
  // Writes in the byte order of the machine, which agrees with the 'l' mark of the message on a
  // little-endian one.
  auto set32 = [](std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
  struct Case {
    const char* what;
    // The lambdas have different types, and some capture set32, so std::function gives them a
    // common one.
    std::function<void(std::string&)> mutate;
    // Changing the field length from 39 to 47 moves the computed body start from 56 to 64, so the
    // total becomes 71 and no longer matches the 63 bytes given. With the signature 'i' the body
    // uses 4 of its 7 bytes and 3 are left over. An unknown field code is skipped, so the
    // complaint is about the missing member. As a signal, the message lacks an interface.
    const char* reason;
  } cases[] = {
      {"byte order", [](std::string& s) { s[0] = 'X'; }, "byte order"},
      {"version", [](std::string& s) { s[3] = 2; }, "protocol version"},
      {"type 0", [](std::string& s) { s[1] = 0; }, "type 0"},
      {"serial 0", [&](std::string& s) { set32(s, 8, 0); }, "serial 0"},
      {"huge body", [&](std::string& s) { set32(s, 4, 200u << 20); }, "too large"},
      {"huge fields", [&](std::string& s) { set32(s, 12, 100u << 20); }, "header fields too long"},
      {"fields length", [&](std::string& s) { set32(s, 12, 47); }, "does not match"},
      {"padding", [](std::string& s) { s[27] = 1; }, "padding"},
      {"field type", [](std::string& s) { s[34] = 'o'; }, "wrong type"},
      {"unknown field", [](std::string& s) { s[32] = 0x7f; }, "required header field"},
      {"field code 0", [](std::string& s) { s[32] = 0; }, "code 0"},
      {"repeated", [](std::string& s) { s[16] = 3, s[18] = 's'; }, "repeated"},
      {"body signature", [](std::string& s) { s[53] = 'i'; }, "body longer than its signature"},
      {"call type with no path", [](std::string& s) { s[1] = ydbus::kSignal; },
       "required header field"},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy, so faults do not add up from one case to the next.
    std::string bad = good;
    c.mutate(bad);
    const auto* bytes = reinterpret_cast<const uint8_t*>(bad.data());
    ydbus::Message m;
    y::Error err;
    EXPECT_FALSE(ydbus::message_parse(bytes, bad.size(), &m, err.out())) << c.what;
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(std::string(err.message()).find(c.reason), std::string::npos)
        << c.what << ": " << err.message();
  }
  // The reserved local path is never accepted from a peer.
  std::string local =
      ydbus::message_serialize(call_message("/org/freedesktop/DBus/Local", "M", nullptr));
  ydbus::Message m;
  y::Error err;
  EXPECT_FALSE(ydbus::message_parse(reinterpret_cast<const uint8_t*>(local.data()), local.size(),
                                    &m, err.out()));
  EXPECT_NE(std::string(err ? err.message() : "").find("reserved"), std::string::npos);
}

TEST(DBusWire, SignatureLimits) {
  // The cases come in pairs around each limit: 32 nested arrays pass and 33 do not, the same holds
  // for parentheses, and 255 characters pass while 256 do not, as the length of a signature is
  // sent in one byte. The others break the grammar, for example a dictionary entry outside an
  // array or with a variant as its key.
  struct Case {
    std::string sig;
    bool valid;
  } cases[] = {
      {"", true},
      {"a{sv}(ii)h", true},
      {"aai", true},
      {"a{vs}", false},
      {"{sv}", false},
      {"a{s}", false},
      {"a{sii}", false},
      {"()", false},
      {"a", false},
      {"mi", false},
      {"(ii", false},
      {"ii)", false},
      {std::string(32, 'a') + "y", true},
      {std::string(33, 'a') + "y", false},
      {std::string(32, '(') + "y" + std::string(32, ')'), true},
      {std::string(33, '(') + "y" + std::string(33, ')'), false},
      // Dictionary entries have a bound of their own, apart from parentheses.
      {"a{s" + std::string(32, '(') + "y" + std::string(32, ')') + "}", true},
      {std::string(32, '(') + "a{sy}" + std::string(32, ')'), true},
      {std::string(255, 'y'), true},
      {std::string(256, 'y'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ydbus::signature_is_valid(c.sig), c.valid) << c.sig;
    // The library has its own check of signatures; both must give the same verdict on every case.
    EXPECT_EQ(bool(y_dbus_is_signature(c.sig.c_str())), c.valid) << c.sig;
  }
}

TEST(DBusAuth, ExchangesEndAsTheServerSays) {
  using State = ydbus::AuthClient::State;
  struct Case {
    const char* what;
    bool offer_fd;
    // Cutting the input into pieces shows that feed() keeps an unfinished line until its end
    // arrives: "O", "K 0123", "abcd\r" and "\n" count as one OK line. "OK 01" alone leaves the
    // client waiting, while 20000 bytes without a line end make it fail.
    std::vector<std::string> server;  // what arrives, piece by piece
    std::string sent;                 // our answers, all together
    State end;
    bool fd_agreed;
  } cases[] = {
      {"external and fds",
       true,
       {"OK 0123abcd\r\n", "AGREE_UNIX_FD\r\n"},
       "NEGOTIATE_UNIX_FD\r\nBEGIN\r\n",
       State::kDone,
       true},
      {"fds refused",
       true,
       {"OK 0123abcd\r\n", "ERROR no\r\n"},
       "NEGOTIATE_UNIX_FD\r\nBEGIN\r\n",
       State::kDone,
       false},
      {"no fd offer", false, {"OK 0123abcd\r\n"}, "BEGIN\r\n", State::kDone, false},
      {"split lines", false, {"O", "K 0123", "abcd\r", "\n"}, "BEGIN\r\n", State::kDone, false},
      {"anonymous",
       false,
       {"REJECTED EXTERNAL ANONYMOUS\r\n", "OK 99\r\n"},
       "AUTH ANONYMOUS 79657861\r\nBEGIN\r\n",
       State::kDone,
       false},
      {"refused", false, {"REJECTED DBUS_COOKIE_SHA1\r\n"}, "", State::kFailed, false},
      {"anonymous once",
       false,
       {"REJECTED ANONYMOUS\r\n", "REJECTED ANONYMOUS\r\n"},
       "AUTH ANONYMOUS 79657861\r\n",
       State::kFailed,
       false},
      {"error then reject",
       false,
       {"ERROR what\r\n", "REJECTED X\r\n"},
       "CANCEL\r\n",
       State::kFailed,
       false},
      {"bad guid", false, {"OK not-hex\r\n"}, "", State::kFailed, false},
      {"garbage", false, {"HELLO THERE\r\n"}, "", State::kFailed, false},
      {"silent so far", false, {"OK 01"}, "", State::kWaiting, false},
      {"overlong", false, {std::string(20000, 'D')}, "", State::kFailed, false},
  };
  for (const auto& c : cases) {
    ydbus::AuthClient auth(c.offer_fd, 1000);
    // The length is given because the string starts with a zero byte, which would otherwise end it
    // at once: 1 + 14 + 8 + 2 = 25. The user id 1000 is sent as the hex codes of its digits, 31 30
    // 30 30.
    EXPECT_EQ(auth.start(), std::string("\0AUTH EXTERNAL 31303030\r\n", 25));
    std::string sent;
    State s = State::kWaiting;
    // Only the state after the last piece is compared, while the answers to all pieces collect in
    // `sent`.
    for (const auto& piece : c.server) s = auth.feed(piece.data(), piece.size(), &sent);
    EXPECT_EQ(s, c.end) << c.what << ": " << auth.failure();
    EXPECT_EQ(sent, c.sent) << c.what;
    EXPECT_EQ(auth.unix_fd_agreed(), c.fd_agreed) << c.what;
  }
  // A server that never stops talking is cut off after a bounded exchange.
  ydbus::AuthClient chatty(false, 0);
  std::string sent;
  State s = State::kWaiting;
  // The count bounds the test itself, so a client that never gave up would fail the next check and
  // not hang. The 9 is the length of the line with its CR and LF.
  for (int i = 0; i < 1000 && s == State::kWaiting; ++i) s = chatty.feed("DATA 00\r\n", 9, &sent);
  EXPECT_EQ(s, State::kFailed);
  EXPECT_NE(chatty.failure().find("too many"), std::string::npos) << chatty.failure();
}

// All at once: nothing more to send, the first message's answer may follow
// in the same read, and any first answer but OK asks to start over.
TEST(DBusAuth, PipelinedExchange) {
  using State = ydbus::AuthClient::State;
  struct Case {
    const char* what;
    bool offer_fd;
    std::string server;
    State end;
    bool fd_agreed;
    std::string rest;
  } cases[] = {
      {"fds agreed, answer behind", true, "OK 0123abcd\r\nAGREE_UNIX_FD\r\nl\2\1\1", State::kDone,
       true, "l\2\1\1"},
      {"fds refused", true, "OK 0123abcd\r\nERROR no\r\n", State::kDone, false, ""},
      {"no fd offer", false, "OK 0123abcd\r\n", State::kDone, false, ""},
      {"rejected", true, "REJECTED ANONYMOUS\r\n", State::kRetry, false, ""},
      {"data", false, "DATA\r\n", State::kRetry, false, ""},
  };
  for (const auto& c : cases) {
    ydbus::AuthClient auth(c.offer_fd, 1000);
    // BEGIN is part of the opening here, sent before any answer is known. That is why REJECTED
    // ANONYMOUS leads to kRetry in this test, while the step-by-step client answers it with a
    // second AUTH.
    std::string begin = std::string("\0AUTH EXTERNAL 31303030\r\n", 25) +
                        (c.offer_fd ? "NEGOTIATE_UNIX_FD\r\n" : "") + "BEGIN\r\n";
    EXPECT_EQ(auth.start_pipelined(), begin) << c.what;
    std::string sent;
    EXPECT_EQ(auth.feed(c.server.data(), c.server.size(), &sent), c.end) << c.what;
    EXPECT_EQ(sent, "") << c.what;
    EXPECT_EQ(auth.unix_fd_agreed(), c.fd_agreed) << c.what;
    // What follows the last authentication line belongs to the message stream and must be handed
    // back unchanged. After a retry the connection is given up, so nothing is compared.
    if (c.end == State::kDone) {
      EXPECT_EQ(auth.take_rest(), c.rest) << c.what;
    }
  }
}

// Large arrays go out by reference and come back sharing the received
// buffer; the members around them keep their places.
TEST(DBusWire, LargeArraysTravelByReference) {
  std::vector<uint8_t> bytes(100000);
  // The value wraps at 256 and repeats only after 256 elements, so data shifted by a few bytes
  // would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  std::vector<int64_t> longs(3000);
  for (size_t i = 0; i < longs.size(); ++i) longs[i] = static_cast<int64_t>(i) * -1000003;
  // Small members stand before, between and after the arrays, so a wrong offset past an array that
  // is kept apart would spoil the ones behind it. The byte array's data runs from 8 to 100008, the
  // string from there to 100020, and the int64 elements start at 100024, a multiple of 8.
  YVariant* members[] = {
      y_variant_new_byte(1),
      y_variant_new_fixed_array(Y_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1),
      y_variant_new_string("between"),
      y_variant_new_fixed_array(Y_VARIANT_TYPE("x"), longs.data(), longs.size(), sizeof(int64_t)),
      y_variant_new_int16(-5),
  };
  VariantPtr sent(y_variant_ref_sink(y_variant_new_tuple(members, 5)));
  ydbus::Message m;
  m.type = ydbus::kSignal;
  m.serial = 3;
  m.path = "/p";
  m.interface = "a.b";
  m.member = "C";
  y::Error err;
  ASSERT_TRUE(ydbus::body_append_tuple(&m, sent.get(), err.out())) << err.message();
  EXPECT_EQ(m.segments.size(), 2u);  // the two arrays stayed in the value
  std::string wire = ydbus::message_serialize(m);
  YBytes* frame = y_bytes_new(wire.data(), wire.size());
  ydbus::Message back;
  bool ok = ydbus::message_parse(static_cast<const uint8_t*>(y_bytes_get_data(frame, nullptr)),
                                 wire.size(), &back, err.out(), frame);
  // The test gives up its reference before the body is read, so `back` must hold one of its own
  // for the bytes it shares.
  y_bytes_unref(frame);
  ASSERT_TRUE(ok) << err.message();
  VariantPtr v(ydbus::body_read_tuple(&back, nullptr));
  // The text is cut to 200 characters, as a mismatch would otherwise print over a hundred thousand
  // elements.
  EXPECT_TRUE(y_variant_equal(v.get(), sent.get())) << print(v.get()).substr(0, 200);
}

// Bodies of one large array or string read as a tuple over the received
// bytes; each must equal what was sent, the 8-byte-aligned elements too.
TEST(DBusWire, SingleLargeMembersShareTheBody) {
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
  std::vector<double> doubles(9000);
  for (size_t i = 0; i < doubles.size(); ++i) doubles[i] = i / 3.0;
  std::string text(50000, 'z');
  text[7] = 'a';
  // The large values take 70000, 72000 and 50000 bytes. The doubles need four bytes of padding
  // after the array length, so their data starts at offset 8 of the body.
  YVariant* values[] = {
      y_variant_new_fixed_array(Y_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1),
      y_variant_new_fixed_array(Y_VARIANT_TYPE("d"), doubles.data(), doubles.size(),
                                sizeof(double)),
      y_variant_new_string(text.c_str()),
      y_variant_new_fixed_array(Y_VARIANT_TYPE_BYTE, bytes.data(), 10,
                                1),  // small: built, not shared
  };
  for (YVariant* value : values) {
    VariantPtr sent(y_variant_ref_sink(y_variant_new_tuple(&value, 1)));
    ydbus::Message m;
    m.type = ydbus::kMethodReturn;
    m.serial = 2;
    // A method return has to name the call it answers, and needs no path or member.
    m.reply_serial = 1;
    y::Error err;
    ASSERT_TRUE(ydbus::body_append_tuple(&m, sent.get(), err.out())) << err.message();
    std::string wire = ydbus::message_serialize(m);
    YBytes* frame = y_bytes_new(wire.data(), wire.size());
    ydbus::Message back;
    bool ok = ydbus::message_parse(static_cast<const uint8_t*>(y_bytes_get_data(frame, nullptr)),
                                   wire.size(), &back, err.out(), frame);
    y_bytes_unref(frame);
    ASSERT_TRUE(ok) << err.message();
    VariantPtr v(ydbus::body_read_tuple(&back, nullptr));
    // Comparing the types first tells a wrongly typed tuple apart from one with wrong contents.
    EXPECT_STREQ(y_variant_get_type_string(v.get()), y_variant_get_type_string(sent.get()));
    EXPECT_TRUE(y_variant_equal(v.get(), sent.get())) << y_variant_get_type_string(sent.get());
  }
}
