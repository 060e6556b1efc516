// The markup parser: events, text runs, flags, errors with positions,
// attribute collection and escaping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <yexa/ycxx.hpp>

#include "temp_dir.h"

using yexa_test::read_file;
using yexa_test::TempDir;

namespace {

struct Recorder {
  std::string events;
  std::vector<std::string> stacks;  // element stack seen at each start tag
  // When set, the handler for this element name raises an error.
  std::string fail_on;
  std::string fail_on_text;
};

void rec_start(YMarkupParseContext* ctx, const char* name, const char** an, const char** av,
               void* ud, YError** error) {
  auto* r = static_cast<Recorder*>(ud);
  r->events += "<";
  r->events += name;
  for (int i = 0; an[i]; i++) r->events += std::string(" ") + an[i] + "=" + av[i];
  r->events += ">";
  std::string st;
  for (const char* const* s = y_markup_parse_context_get_element_stack(ctx); *s; s++)
    st += std::string(*s) + "/";
  r->stacks.push_back(st);
  EXPECT_STREQ(y_markup_parse_context_get_element(ctx), name);
  if (r->fail_on == name)
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_UNKNOWN_ELEMENT,
                "Element <%s> not allowed here", name);
}

void rec_end(YMarkupParseContext* ctx, const char* name, void* ud, YError**) {
  auto* r = static_cast<Recorder*>(ud);
  EXPECT_STREQ(y_markup_parse_context_get_element(ctx), name);
  r->events += std::string("</") + name + ">";
}

void rec_text(YMarkupParseContext* ctx, const char* text, size_t len, void* ud, YError** error) {
  auto* r = static_cast<Recorder*>(ud);
  std::string t(text, len);
  r->events += "[" + t + "]";
  if (!r->fail_on_text.empty() && t.find(r->fail_on_text) != std::string::npos)
    y_set_error(error, Y_MARKUP_ERROR, Y_MARKUP_ERROR_INVALID_CONTENT,
                "text may not appear inside <%s>", y_markup_parse_context_get_element(ctx));
}

void rec_pass(YMarkupParseContext*, const char* text, size_t len, void* ud, YError**) {
  static_cast<Recorder*>(ud)->events += "{" + std::string(text, len) + "}";
}

const YMarkupParser kParser = {rec_start, rec_end, rec_text, rec_pass, nullptr};

struct Result {
  bool ok;
  std::string events;
  YQuark domain = 0;
  int code = -1;
  std::string message;
};

// Parses doc fed in pieces of `chunk` bytes (0: all at once), then ends the parse.
Result parse(const std::string& doc, int flags, size_t chunk = 0, Recorder rec = {}) {
  YMarkupParseContext* ctx =
      y_markup_parse_context_new(&kParser, (YMarkupParseFlags)flags, &rec, nullptr);
  y::Error err;
  bool ok = true;
  size_t step = chunk ? chunk : (doc.empty() ? 1 : doc.size());
  for (size_t i = 0; ok && i < doc.size(); i += step)
    ok = y_markup_parse_context_parse(ctx, doc.data() + i, (yssize)std::min(step, doc.size() - i),
                                      err.out());
  if (ok) ok = y_markup_parse_context_end_parse(ctx, err.out());
  y_markup_parse_context_free(ctx);
  Result r{ok, rec.events};
  if (err) {
    r.domain = err.get()->domain;
    r.code = err.get()->code;
    r.message = err.message();
  }
  return r;
}

}  // namespace

TEST(Markup, EventsAreTheSameHoweverTheInputIsSplit) {
  struct Case {
    const char* doc;
    int flags;
    const char* want;
  } cases[] = {
      {"<a x='1' y=\"&lt;2&gt;\">hi <b/>there</a>", 0, "<a x=1 y=<2>>[hi ]<b></b>[there]</a>"},
      {"<?xml version='1.0'?>\n<a>x &amp; y &#233; &#x41;</a>\n", 0, "<a>[x & y é A]</a>"},
      {"<a><![CDATA[<raw> & ]]></a>", 0, "<a>{<![CDATA[<raw> & ]]>}</a>"},
      {"<a>p<![CDATA[<raw>]]>q</a>", Y_MARKUP_TREAT_CDATA_AS_TEXT, "<a>[p<raw>q]</a>"},
      {"<a><!--note--><?pi data?></a>", 0, "<a>{<!--note-->}{<?pi data?>}</a>"},
      {"<a x:y='1' z='2'><x:b k='v'><c>lost</c></x:b>kept</a>", Y_MARKUP_IGNORE_QUALIFIED,
       "<a z=2>[kept]</a>"},
      {"<a x:y='1'><x:b/></a>", 0, "<a x:y=1><x:b></x:b></a>"},
      {"\xEF\xBB\xBF<a>bom</a>", 0, "<a>[bom]</a>"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {0, 1, 2, 5}) {
      Result r = parse(c.doc, c.flags, chunk);
      EXPECT_TRUE(r.ok) << c.doc << " chunk " << chunk << ": " << r.message;
      EXPECT_EQ(r.events, c.want) << c.doc << " chunk " << chunk;
    }
  }
}

TEST(Markup, LongTextWithEntitiesArrivesAsOneRun) {
  // expat hands text over in pieces (at entities, line ends and buffer ends);
  // the handler must still see one run.
  std::string body;
  for (int i = 0; i < 20000; i++) body += "line " + std::to_string(i) + " &amp; more\n";
  std::string want;
  for (int i = 0; i < 20000; i++) want += "line " + std::to_string(i) + " & more\n";
  Result r = parse("<a>" + body + "</a>", 0, 4096);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.events, "<a>[" + want + "]</a>");
}

TEST(Markup, ElementStackIsInnermostFirst) {
  Recorder rec;
  YMarkupParseContext* ctx =
      y_markup_parse_context_new(&kParser, Y_MARKUP_DEFAULT_FLAGS, &rec, nullptr);
  ASSERT_TRUE(y_markup_parse_context_parse(ctx, "<a><b><c/></b><d/></a>", -1, nullptr));
  ASSERT_TRUE(y_markup_parse_context_end_parse(ctx, nullptr));
  EXPECT_EQ(rec.stacks, (std::vector<std::string>{"a/", "b/a/", "c/b/a/", "d/a/"}));
  EXPECT_EQ(y_markup_parse_context_get_element(ctx), nullptr);
  y_markup_parse_context_free(ctx);
}

TEST(Markup, BadDocumentsFailWithKindAndPosition) {
  const int P = Y_MARKUP_PREFIX_ERROR_POSITION;
  struct Case {
    std::string doc;
    int code;
    const char* message;
  } cases[] = {
      {"", Y_MARKUP_ERROR_EMPTY,
       "Error on line 1 char 1: Document was empty or contained only whitespace"},
      {"  \n\t ", Y_MARKUP_ERROR_EMPTY,
       "Error on line 2 char 3: Document was empty or contained only whitespace"},
      {"hello <a/>", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 1: Document must begin with an element (e.g. <book>)"},
      {"<!-- only a comment -->", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 24: Document must begin with an element (e.g. <book>)"},
      {"<a>\n<b>\n", Y_MARKUP_ERROR_PARSE,
       "Error on line 3 char 1: Document ended unexpectedly with elements still open; 'b' was the "
       "last "
       "element opened"},
      {"<a>\n  <b></c></a>", Y_MARKUP_ERROR_PARSE,
       "Error on line 2 char 8: Element 'c' was closed, but the currently open element is 'b'"},
      {"<a></a>\n</x>", Y_MARKUP_ERROR_PARSE,
       "Error on line 2 char 2: Element 'x' was closed, no element is currently open"},
      // fed byte by byte, the name is not known yet when expat stops
      {"<a></a>\n</", Y_MARKUP_ERROR_PARSE,
       "Error on line 2 char 2: An element was closed, no element is currently open"},
      {"<a>&nope;</a>", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 4: Entity '&nope;' is not defined"},
      {"<a>x\xC3(</a>", Y_MARKUP_ERROR_BAD_UTF8,
       "Error on line 1 char 5: Invalid UTF-8 encoded text in the document (byte 0xc3)"},
      {"<a>\n\xE9t\xE9</a>", Y_MARKUP_ERROR_BAD_UTF8,
       "Error on line 2 char 1: Invalid UTF-8 encoded text in the document (byte 0xe9)"},
      {"<a>\xED\xA0\x80</a>", Y_MARKUP_ERROR_BAD_UTF8,  // an encoded surrogate
       "Error on line 1 char 4: Invalid UTF-8 encoded text in the document (byte 0xed)"},
      {"<a>\xC3", Y_MARKUP_ERROR_BAD_UTF8,
       "Error on line 1 char 4: Document ended in the middle of a UTF-8 character"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", Y_MARKUP_ERROR_BAD_UTF8,
       "Error on line 1 char 1: Document is declared in the encoding 'ISO-8859-1'; only UTF-8 is "
       "supported"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 34: Entity '&e;' is not defined"},
      {std::string("<a>\0</a>", 8), Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 4: Document is not well-formed: invalid character or markup"},
      {"<a b='1' b='2'/>", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 10: An attribute was given twice in one element"},
      {"<a></a><b/>", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 8: Document has more than one top-level element"},
      {"<a", Y_MARKUP_ERROR_PARSE,
       "Error on line 1 char 1: Document ended unexpectedly inside markup"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {0, 1}) {
      // The name of a stray closing tag is only known when it was fed whole.
      if (chunk == 1 && c.doc == "<a></a>\n</x>") continue;
      Result r = parse(c.doc, P, chunk);
      EXPECT_FALSE(r.ok) << c.doc;
      EXPECT_EQ(r.domain, Y_MARKUP_ERROR) << c.doc;
      EXPECT_EQ(r.code, c.code) << c.doc;
      EXPECT_EQ(r.message, c.message) << c.doc << " chunk " << chunk;
    }
  }
  // Without the flag the message stands alone.
  EXPECT_EQ(parse("<a>&nope;</a>", 0).message, "Entity '&nope;' is not defined");
}

// The message a bad byte 0xff appended to doc must give, from a plain count:
// CR, LF and CR LF each end a line; a character is a byte that does not
// continue a UTF-8 sequence.
std::string bad_byte_message(const std::string& doc) {
  int line = 1, chr = 1;
  bool prev_cr = false;
  for (unsigned char c : doc) {
    if (c == '\n') {
      if (!prev_cr) line++, chr = 1;
      prev_cr = false;
    } else if (c == '\r') {
      line++, chr = 1;
      prev_cr = true;
    } else {
      prev_cr = false;
      if ((c & 0xC0) != 0x80) chr++;
    }
  }
  return "Error on line " + std::to_string(line) + " char " + std::to_string(chr) +
         ": Invalid UTF-8 encoded text in the document (byte 0xff)";
}

// Long documents take the word-at-a-time path of the UTF-8 check: the line
// and character of a bad byte must come out as a plain count gives them,
// whatever the line ends, multi-byte characters and input pieces around it.
TEST(Markup, BadUtf8PositionHoldsInLongMixedDocuments) {
  const char* const pieces[] = {"word ", "\xC3\xA9",     "\n", "\r\n", "\r", "xxxxxxxxxxxxxxxxxxx",
                                "\t ",   "\xE2\x82\xAC!"};
  unsigned seed = 12345;
  for (int doc_no = 0; doc_no < 60; doc_no++) {
    std::string doc = "<a>";
    int n = 5 + doc_no * 3;
    for (int i = 0; i < n; i++) {
      seed = seed * 1103515245u + 12345u;
      doc += pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    std::string want = bad_byte_message(doc);
    doc += "\xFF</a>";
    for (size_t chunk : {0, 7}) {
      Result r = parse(doc, Y_MARKUP_PREFIX_ERROR_POSITION, chunk);
      EXPECT_EQ(r.code, Y_MARKUP_ERROR_BAD_UTF8) << doc_no;
      EXPECT_EQ(r.message, want) << "document " << doc_no << " chunk " << chunk;
    }
  }
}

// Long ASCII stretches are counted 32 bytes at a time: line ends at either
// edge of such a block, several in one, a CR LF cut by a block edge and a
// multi-byte character inside a block must all leave the count exact.
TEST(Markup, BadUtf8PositionHoldsAcrossWideBlocks) {
  const std::string run(40, 'x');
  for (size_t lead = 0; lead < 40; lead++) {
    const std::string pad(lead, 'y');
    const std::string bodies[] = {
        pad + "\n" + run,                                           // LF anywhere in a block
        pad + "\n\n\n" + run + "\n",                                // several LFs in one block
        pad + "\r\n" + run,                                         // CR LF, cut or not by an edge
        pad + "\r" + run + "\r\n\n",                                // CR alone, then CR LF LF
        pad + "\xC3\xA9" + run,                                     // two-byte character
        run + pad + "\xE2\x82\xAC" + "\n" + run,                    // three-byte one, then an LF
        std::string(64, ' ') + pad + "\n" + std::string(64, '\t'),  // blanks only
    };
    for (const std::string& body : bodies) {
      const std::string doc = "<a>" + run + body;
      const std::string want = bad_byte_message(doc);
      for (size_t chunk : {0, 5, 33}) {
        Result r = parse(doc + "\xFF</a>", Y_MARKUP_PREFIX_ERROR_POSITION, chunk);
        EXPECT_EQ(r.code, Y_MARKUP_ERROR_BAD_UTF8);
        EXPECT_EQ(r.message, want) << "lead " << lead << " chunk " << chunk;
      }
    }
  }
}

TEST(Markup, HandlerErrorsStopTheParseAndComeBackWithThePosition) {
  Recorder rec;
  rec.fail_on = "bad";
  Result r = parse("<a>\n  <ok/>\n  <bad x='1'><inner/></bad>\n</a>",
                   Y_MARKUP_PREFIX_ERROR_POSITION, 0, rec);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, Y_MARKUP_ERROR_UNKNOWN_ELEMENT);
  EXPECT_EQ(r.message, "Error on line 3 char 3: Element <bad> not allowed here");
  // Nothing after the failing element was reported.
  EXPECT_EQ(r.events, "<a>[\n  ]<ok></ok>[\n  ]<bad x=1>");

  // A text error is placed at the first non-blank character of the run.
  Recorder rec2;
  rec2.fail_on_text = "word";
  Result t = parse("<a>\n   <b/>\n   word\n</a>", Y_MARKUP_PREFIX_ERROR_POSITION, 1, rec2);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.code, Y_MARKUP_ERROR_INVALID_CONTENT);
  EXPECT_TRUE(t.message.rfind("Error on line 3 char 4: ", 0) == 0) << t.message;
}

TEST(Markup, ErrorIsStickyAndTheErrorHandlerHearsOfItOnce) {
  static int calls = 0;
  calls = 0;
  YMarkupParser p = {nullptr, nullptr, nullptr, nullptr,
                     [](YMarkupParseContext*, YError* e, void*) {
                       calls++;
                       EXPECT_EQ(e->code, Y_MARKUP_ERROR_PARSE);
                     }};
  YMarkupParseContext* ctx =
      y_markup_parse_context_new(&p, Y_MARKUP_DEFAULT_FLAGS, nullptr, nullptr);
  y::Error e1, e2, e3;
  EXPECT_FALSE(y_markup_parse_context_parse(ctx, "<a></b>", -1, e1.out()));
  EXPECT_FALSE(y_markup_parse_context_parse(ctx, "<c/>", -1, e2.out()));
  EXPECT_FALSE(y_markup_parse_context_end_parse(ctx, e3.out()));
  EXPECT_STREQ(e1.message(), e3.message());
  EXPECT_EQ(calls, 1);
  y_markup_parse_context_free(ctx);
}

// Contexts made one after another on a thread share expat's parser state
// behind the scenes: whatever the last context left it in (stopped by an
// error, inside a declaration, freed in mid-document, other flags), the next
// one must report the same events and the same positions as a fresh one.
TEST(Markup, AContextStartsCleanWhateverTheLastOneLeftBehind) {
  const int P = Y_MARKUP_PREFIX_ERROR_POSITION;
  const std::string good = "<r a='1'>\n  x&amp;y<b/>\n</r>";
  const std::string good_events = "<r a=1>[\n  x&y]<b></b>[\n]</r>";
  const std::string bad = "<r>\n  <b></c></r>";
  const std::string bad_message =
      "Error on line 2 char 8: Element 'c' was closed, but the currently open element is 'b'";

  struct Before {
    std::string doc;
    int flags;
    bool end;  // end the parse, or free the context in mid-document
    std::string fail_on;
  } befores[] = {
      {"<a><b>text", 0, false, ""},
      {"<a>&nope;</a>", P, true, ""},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>", 0, true, ""},
      {"<!DOCTYPE a [", 0, false, ""},
      {"<a xmlns:q='u'><q:b q:c='1'/></a>", Y_MARKUP_IGNORE_QUALIFIED, true, ""},
      {"<a>\n\n\n<bad/></a>", P, true, "bad"},
      {"<a/><b/>", 0, true, ""},
      // a text run larger than the buffers a thread keeps for its next context
      {"<a>" + std::string(100000, 'x') + "</a>", 0, true, ""},
  };
  auto check_after = [&](const Before& before, size_t chunk) {
    Recorder rec;
    rec.fail_on = before.fail_on;
    YMarkupParseContext* ctx =
        y_markup_parse_context_new(&kParser, (YMarkupParseFlags)before.flags, &rec, nullptr);
    for (size_t i = 0; i < before.doc.size(); i += chunk)
      if (!y_markup_parse_context_parse(ctx, before.doc.data() + i,
                                        (yssize)std::min(chunk, before.doc.size() - i), nullptr))
        break;
    if (before.end) y_markup_parse_context_end_parse(ctx, nullptr);
    y_markup_parse_context_free(ctx);

    Result g = parse(good, P, chunk);
    EXPECT_TRUE(g.ok) << "after " << before.doc << ": " << g.message;
    EXPECT_EQ(g.events, good_events) << "after " << before.doc;
    Result b = parse(bad, P, chunk);
    EXPECT_EQ(b.message, bad_message) << "after " << before.doc;
  };
  for (const Before& before : befores)
    for (size_t chunk : {size_t(1), size_t(4096)}) check_after(before, chunk);

  // Every thread has its own: threads running the same sequence at once
  // see nothing of each other.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; round++)
        for (const Before& before : befores) check_after(before, 4096);
    });
  for (auto& t : threads) t.join();
}

// A handler may parse another document with a context of its own while the
// outer parse is running; both come out whole.
TEST(Markup, AHandlerCanParseAnotherDocumentMeanwhile) {
  struct Outer {
    std::string events;
    std::string inner_events;
  } outer;
  YMarkupParser p = {
      [](YMarkupParseContext*, const char* name, const char**, const char**, void* ud, YError**) {
        auto* o = static_cast<Outer*>(ud);
        o->events += std::string("<") + name + ">";
        Result inner = parse(std::string("<in>") + name + "</in>", 0);
        EXPECT_TRUE(inner.ok) << inner.message;
        o->inner_events += inner.events;
      },
      nullptr, nullptr, nullptr, nullptr};
  YMarkupParseContext* ctx =
      y_markup_parse_context_new(&p, Y_MARKUP_DEFAULT_FLAGS, &outer, nullptr);
  y::Error err;
  EXPECT_TRUE(y_markup_parse_context_parse(ctx, "<a><b/><c><d/></c></a>", -1, err.out()) &&
              y_markup_parse_context_end_parse(ctx, err.out()))
      << err.message();
  y_markup_parse_context_free(ctx);
  EXPECT_EQ(outer.events, "<a><b><c><d>");
  EXPECT_EQ(outer.inner_events, "<in>[a]</in><in>[b]</in><in>[c]</in><in>[d]</in>");
}

// Every handler can ask where its event is: the start of a tag, the first
// non-blank character of a text run. The answer must not depend on how the
// input was cut, and lines and characters count as expat counts them (CR, LF
// and CR LF end one line; a character of any length is one).
TEST(Markup, EveryEventKnowsItsPositionHoweverTheInputIsCut) {
  static std::string seen;
  auto note = [](YMarkupParseContext* ctx, const char* what) {
    yint line = 0, chr = 0;
    y_markup_parse_context_get_position(ctx, &line, &chr);
    seen += std::string(what) + std::to_string(line) + ":" + std::to_string(chr) + " ";
  };
  static void (*note_fn)(YMarkupParseContext*, const char*);
  note_fn = note;
  YMarkupParser p = {
      [](YMarkupParseContext* ctx, const char* name, const char**, const char**, void*, YError**) {
        note_fn(ctx, (std::string("<") + name).c_str());
      },
      [](YMarkupParseContext* ctx, const char* name, void*, YError**) {
        note_fn(ctx, (std::string("/") + name).c_str());
      },
      [](YMarkupParseContext* ctx, const char*, size_t, void*, YError**) { note_fn(ctx, "t"); },
      [](YMarkupParseContext* ctx, const char*, size_t, void*, YError**) { note_fn(ctx, "p"); },
      nullptr};
  const std::string doc =
      "<r>\r\n  <a k='\xC3\xA9\xE2\x82\xAC'>caf\xC3\xA9 \xF0\x9F\x98\x80 x</a>\r  <b/>\n"
      "\t<c>&amp;&#x20AC;<![CDATA[\n z ]]>tail</c><!-- note -->\r\n"
      "<d>\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
      "\xE2\x82\xAC\xE2\x82\xAC y</d>\n</r>";
  const char* want =
      "<r1:1 t2:3 <a2:3 t2:13 /a2:21 t3:3 <b3:3 /b3:7 t4:2 <c4:2 t4:5 p4:18 t5:7 /c5:11 p5:15 "
      "t6:1 <d6:1 t6:4 /d6:15 t7:1 /r7:1 ";
  for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
    seen.clear();
    YMarkupParseContext* ctx =
        y_markup_parse_context_new(&p, Y_MARKUP_DEFAULT_FLAGS, nullptr, nullptr);
    size_t step = chunk ? chunk : doc.size();
    bool ok = true;
    for (size_t i = 0; ok && i < doc.size(); i += step)
      ok = y_markup_parse_context_parse(ctx, doc.data() + i, (yssize)std::min(step, doc.size() - i),
                                        nullptr);
    EXPECT_TRUE(ok && y_markup_parse_context_end_parse(ctx, nullptr));
    y_markup_parse_context_free(ctx);
    EXPECT_EQ(seen, want) << "chunk " << chunk;
  }
}

// After the root element only blanks, comments and processing instructions
// may follow. Whether the input is cut right after the root element (where
// the parser may stop expat and give later markup to another parser) or
// anywhere else, the same events come at the same positions, and the same
// errors at the same places. (A CR LF cut in two after other markup there
// is left out: expat counts two lines for it.)
TEST(Markup, WhatFollowsTheRootElementIsTheSameHoweverTheInputIsCut) {
  static std::string seen;
  auto at = [](YMarkupParseContext* ctx) {
    yint line = 0, chr = 0;
    y_markup_parse_context_get_position(ctx, &line, &chr);
    return "@" + std::to_string(line) + ":" + std::to_string(chr) + " ";
  };
  static std::string (*at_fn)(YMarkupParseContext*);
  at_fn = at;
  YMarkupParser p = {[](YMarkupParseContext* ctx, const char* name, const char**, const char**,
                        void*, YError**) { seen += std::string("<") + name + at_fn(ctx); },
                     [](YMarkupParseContext* ctx, const char* name, void*, YError**) {
                       seen += std::string("/") + name + at_fn(ctx);
                     },
                     [](YMarkupParseContext* ctx, const char* text, size_t len, void*, YError**) {
                       seen += "[" + std::string(text, len) + "]" + at_fn(ctx);
                     },
                     [](YMarkupParseContext* ctx, const char* text, size_t len, void*, YError**) {
                       seen += "{" + std::string(text, len) + "}" + at_fn(ctx);
                     },
                     nullptr};
  const struct {
    std::string doc;
    const char* events;
    const char* message;  // "" when the document is good
  } cases[] = {
      {"<r>\n <a>x</a></r>\r\n  <!-- c -->\n<?pi d?>\n\n",
       "<r@1:1 [\n ]@2:2 <a@2:2 [x]@2:5 /a@2:6 /r@2:10 {<!-- c -->}@3:3 {<?pi d?>}@4:1 ", ""},
      {"<r></r>\r\n \r<!--\xC3\xA9-->", "<r@1:1 /r@1:4 {<!--\xC3\xA9-->}@3:1 ", ""},
      {"<r></r>\n  <b/>", "<r@1:1 /r@1:4 ",
       "Error on line 2 char 3: Document has more than one top-level element"},
      {"<r></r>\r\n\ttext", "<r@1:1 /r@1:4 ",
       "Error on line 2 char 2: Text is not allowed after the end of the top-level element"},
      {"<r></r>\n <!-- c", "<r@1:1 /r@1:4 ",
       "Error on line 2 char 2: Document ended unexpectedly inside markup"},
      {"<r></r> \xFF", "<r@1:1 /r@1:4 ",
       "Error on line 1 char 9: Invalid UTF-8 encoded text in the document (byte 0xff)"},
      // An empty root element: expat reports its end from the end of the tag.
      // (Where a cut splits the tag, expat gives that end other positions:
      // the events are not compared.)
      {"<r/><b/>", nullptr, "Error on line 1 char 5: Document has more than one top-level element"},
      {"<r/>\n<!-- c -->", nullptr, ""},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.doc.size(); cut++) {
      seen.clear();
      YMarkupParseContext* ctx =
          y_markup_parse_context_new(&p, Y_MARKUP_PREFIX_ERROR_POSITION, nullptr, nullptr);
      y::Error err;
      bool ok = y_markup_parse_context_parse(ctx, c.doc.data(), (yssize)cut, err.out()) &&
                y_markup_parse_context_parse(ctx, c.doc.data() + cut, (yssize)(c.doc.size() - cut),
                                             err.out()) &&
                y_markup_parse_context_end_parse(ctx, err.out());
      y_markup_parse_context_free(ctx);
      if (c.events) {
        EXPECT_EQ(seen, c.events) << c.doc << " cut at " << cut;
      }
      EXPECT_EQ(ok, *c.message == '\0') << c.doc << " cut at " << cut;
      EXPECT_EQ(err ? err.message() : std::string(), c.message) << c.doc << " cut at " << cut;
    }
  }
}

// A text run's position is still there after the parse call returns when
// nothing reported since has one of its own (here an ignored element and no
// element handlers): where the run's leading blanks end.
TEST(Markup, TextPositionOutlivesTheCallThatReportedIt) {
  const YMarkupParser only_text = {
      nullptr, nullptr, [](YMarkupParseContext*, const ychar*, ysize, ypointer, YError**) {},
      nullptr, nullptr};
  YMarkupParseContext* ctx =
      y_markup_parse_context_new(&only_text, Y_MARKUP_IGNORE_QUALIFIED, nullptr, nullptr);
  const struct {
    const char* piece;
    yint line, chr;
  } steps[] = {{"<a>\n  hi<x:y/>", 2, 3}, {"\r\n \t more<b/>", 3, 4}, {"</a>", 3, 4}};
  for (const auto& step : steps) {
    ASSERT_TRUE(y_markup_parse_context_parse(ctx, step.piece, -1, nullptr)) << step.piece;
    yint line = 0, chr = 0;
    y_markup_parse_context_get_position(ctx, &line, &chr);
    EXPECT_EQ(line, step.line) << step.piece;
    EXPECT_EQ(chr, step.chr) << step.piece;
  }
  EXPECT_TRUE(y_markup_parse_context_end_parse(ctx, nullptr));
  y_markup_parse_context_free(ctx);
}

TEST(Markup, UserDataIsReleasedWithTheContext) {
  static int freed = 0;
  freed = 0;
  YMarkupParseContext* ctx = y_markup_parse_context_new(&kParser, Y_MARKUP_DEFAULT_FLAGS, &freed,
                                                        [](void* p) { ++*static_cast<int*>(p); });
  EXPECT_EQ(y_markup_parse_context_get_user_data(ctx), &freed);
  y_markup_parse_context_free(ctx);
  EXPECT_EQ(freed, 1);
}

TEST(Markup, CollectAttributes) {
  const char* names[] = {"name", "compressed", "alias", nullptr};
  const char* values[] = {"x", "YES", "y", nullptr};
  const char* name = nullptr;
  char* alias = nullptr;
  const char* missing = "untouched";
  yboolean compressed = FALSE;
  y::Error err;
  ASSERT_TRUE(y_markup_collect_attributes(
      "file", names, values, err.out(), Y_MARKUP_COLLECT_STRING, "name", &name,
      (YMarkupCollectType)(Y_MARKUP_COLLECT_BOOLEAN | Y_MARKUP_COLLECT_OPTIONAL), "compressed",
      &compressed, Y_MARKUP_COLLECT_STRDUP, "alias", &alias,
      (YMarkupCollectType)(Y_MARKUP_COLLECT_STRING | Y_MARKUP_COLLECT_OPTIONAL), "preprocess",
      &missing, Y_MARKUP_COLLECT_INVALID));
  EXPECT_STREQ(name, "x");
  EXPECT_TRUE(compressed);
  EXPECT_STREQ(alias, "y");
  EXPECT_EQ(missing, nullptr);
  y_free(alias);

  for (const char* word : {"true", "False", "t", "F", "Yes", "no", "y", "N", "1", "0"}) {
    const char* bn[] = {"b", nullptr};
    const char* bv[] = {word, nullptr};
    yboolean b = 2;
    EXPECT_TRUE(y_markup_collect_attributes("e", bn, bv, nullptr, Y_MARKUP_COLLECT_BOOLEAN, "b", &b,
                                            Y_MARKUP_COLLECT_INVALID))
        << word;
    EXPECT_EQ(b, strchr("tTyY1", word[0]) ? TRUE : FALSE) << word;
  }
}

// More wanted attributes than a call keeps on its stack: the ones past that
// point are collected and checked like the first.
TEST(Markup, CollectAttributesPastTheInlineList) {
  const char* v[18] = {};
#define W(i) Y_MARKUP_COLLECT_STRING, "a" #i, &v[i]
#define WANT_ALL                                                                                 \
  W(0), W(1), W(2), W(3), W(4), W(5), W(6), W(7), W(8), W(9), W(10), W(11), W(12), W(13), W(14), \
      W(15), W(16), W(17), Y_MARKUP_COLLECT_INVALID
  std::vector<std::string> text;
  for (int i = 0; i < 18; i++) text.push_back("a" + std::to_string(i));
  std::vector<const char*> names, values;
  for (auto& t : text) names.push_back(t.c_str()), values.push_back(t.c_str());
  names.push_back(nullptr);
  values.push_back(nullptr);
  y::Error err;
  ASSERT_TRUE(y_markup_collect_attributes("e", names.data(), values.data(), err.out(), WANT_ALL));
  for (int i = 0; i < 18; i++) EXPECT_STREQ(v[i], text[i].c_str()) << i;

  // The last wanted one absent: reported by its name, nothing written.
  for (auto& p : v) p = nullptr;
  names[17] = nullptr;
  y::Error missing;
  EXPECT_FALSE(
      y_markup_collect_attributes("e", names.data(), values.data(), missing.out(), WANT_ALL));
  EXPECT_TRUE(missing.matches(Y_MARKUP_ERROR, Y_MARKUP_ERROR_MISSING_ATTRIBUTE));
  EXPECT_STREQ(missing.message(), "Element 'e' requires the attribute 'a17'");
  for (int i = 0; i < 18; i++) EXPECT_EQ(v[i], nullptr) << i;
#undef WANT_ALL
#undef W
}

TEST(Markup, CollectAttributesFailures) {
  struct Case {
    std::vector<const char*> names, values;
    int code;
    const char* message;
  } cases[] = {
      {{"name", "bogus"},
       {"a", "b"},
       Y_MARKUP_ERROR_UNKNOWN_ATTRIBUTE,
       "Attribute 'bogus' is not valid for element 'key'"},
      {{"name", "name"},
       {"a", "b"},
       Y_MARKUP_ERROR_INVALID_CONTENT,
       "Attribute 'name' is given more than once in element 'key'"},
      {{"flag"},
       {"true"},
       Y_MARKUP_ERROR_MISSING_ATTRIBUTE,
       "Element 'key' requires the attribute 'name'"},
      {{"name", "flag"},
       {"a", "maybe"},
       Y_MARKUP_ERROR_INVALID_CONTENT,
       "Element 'key', attribute 'flag': value 'maybe' is not a boolean (use true or false)"},
      {{"name", "flag"},
       {"a", ""},
       Y_MARKUP_ERROR_INVALID_CONTENT,
       "Element 'key', attribute 'flag': value '' is not a boolean (use true or false)"},
  };
  for (auto& c : cases) {
    c.names.push_back(nullptr);
    c.values.push_back(nullptr);
    char* name = nullptr;
    yboolean flag = 7;
    y::Error err;
    EXPECT_FALSE(y_markup_collect_attributes(
        "key", c.names.data(), c.values.data(), err.out(), Y_MARKUP_COLLECT_STRDUP, "name", &name,
        (YMarkupCollectType)(Y_MARKUP_COLLECT_BOOLEAN | Y_MARKUP_COLLECT_OPTIONAL), "flag", &flag,
        Y_MARKUP_COLLECT_INVALID));
    EXPECT_TRUE(err.matches(Y_MARKUP_ERROR, c.code)) << c.message;
    EXPECT_STREQ(err.message(), c.message);
    // A failed collection leaves the targets alone (and allocates nothing).
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(flag, 7);
  }
}

TEST(Markup, EscapeAndEscapedPrintf) {
  EXPECT_EQ(y::take_string(y_markup_escape_text("a<b>&'\"c", -1)), "a&lt;b&gt;&amp;&apos;&quot;c");
  EXPECT_EQ(y::take_string(y_markup_escape_text("tab\there\nnl\x01\x7f\xC2\x85 é", -1)),
            "tab\there\nnl&#x1;&#x7f;&#x85; é");
  EXPECT_EQ(y::take_string(y_markup_escape_text("a<b", 2)), "a&lt;");
  EXPECT_EQ(y::take_string(y_markup_printf_escaped("<node name=\"%s\">%d%%%5.1f %c %-4s|</node>",
                                                   "a&b", 42, 2.25, '<', "<")),
            "<node name=\"a&amp;b\">42%  2.2 &lt; &lt;   |</node>");
  EXPECT_EQ(y::take_string(y_markup_printf_escaped("%.2s|%*d|%ld|%zu|%s", "<<<", 4, 7,
                                                   123456789012L, (size_t)9, "'")),
            "&lt;&lt;|   7|123456789012|9|&apos;");
  // Wide strings cannot be escaped byte-wise: refused rather than misread.
  EXPECT_EQ(y_markup_printf_escaped("%ls", L"wide"), nullptr);
}

// A document type declaration is skipped whatever it holds; it declares
// nothing that the document may use, and nothing it names is loaded.
TEST(Markup, DocumentTypeDeclarationIsSkipped) {
  TempDir dir;
  // Were the external subset or the parameter entity loaded, &ext; would be
  // defined.
  const std::string ext = dir.write("ext.dtd", "<!ENTITY ext 'loaded'>\n");
  const int P = Y_MARKUP_PREFIX_ERROR_POSITION;
  struct Case {
    std::string doc;
    std::string events;  // empty: the parse fails with `message`
    std::string message;
  } cases[] = {
      {"<!DOCTYPE a><a/>", "<a></a>", ""},
      {"<?xml version=\"1.0\"?>\n<!-- x -->\n<!DOCTYPE a PUBLIC \"-//x//DTD y//EN\" "
       "\"http://x/y.dtd\">\n<a/>",
       "{<!-- x -->}<a></a>", ""},
      {"<!DOCTYPE a [\n  <!ENTITY e \"]> '\">\n  <!-- ' ]> -->\n  <?pi ]> ?>\n  <!ELEMENT a "
       "ANY>\n]>\n"
       "<a t=\"&lt;&#65;\">&amp;&#x42;&gt;</a>",
       "<a t=<A>[&B>]</a>", ""},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]>\n<a>&e;</a>", "",
       "Error on line 2 char 4: Entity '&e;' is not defined"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]>\n<a t='&e;'/>", "",
       "Error on line 2 char 1: Entity '&e;' is not defined"},
      {"<!DOCTYPE a>\n<a>\n&nope;</a>", "",
       "Error on line 3 char 1: Entity '&nope;' is not defined"},
      {"<!DOCTYPE a SYSTEM \"" + ext + "\"><a>&ext;</a>", "",
       "Error on line 1 char " + std::to_string(26 + ext.size()) +
           ": Entity '&ext;' is not defined"},
      {"<!DOCTYPE a [<!ENTITY % p SYSTEM \"" + ext + "\"> %p;]><a>&ext;</a>", "",
       "Error on line 1 char " + std::to_string(46 + ext.size()) +
           ": Entity '&ext;' is not defined"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>", "",
       "Error on line 1 char 29: Document ended unexpectedly inside the document type declaration"},
      {"<!DOCTYPE a><!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "",
       "Error on line 1 char 13: Document has more than one document type declaration"},
      {"<a><!DOCTYPE a></a>", "", ""},  // so is one inside the document
  };
  for (const auto& c : cases) {
    for (size_t chunk : {0, 1, 5}) {
      Result r = parse(c.doc, P, chunk);
      if (!c.events.empty()) {
        EXPECT_TRUE(r.ok) << c.doc << " chunk " << chunk << ": " << r.message;
        EXPECT_EQ(r.events, c.events) << c.doc << " chunk " << chunk;
      } else {
        EXPECT_FALSE(r.ok) << c.doc << " chunk " << chunk;
        EXPECT_EQ(r.domain, Y_MARKUP_ERROR) << c.doc;
        if (!c.message.empty()) {
          EXPECT_EQ(r.message, c.message) << c.doc << " chunk " << chunk;
        }
      }
    }
  }
}

// The interface files that packages install declare entities in their
// document type declaration and never use them.
TEST(Markup, InstalledInterfaceFilesAreRead) {
  const char* dir = "/usr/share/dbus-1/interfaces";
  y::Error err;
  YDir* d = y_dir_open(dir, 0, err.out());
  if (!d) GTEST_SKIP() << dir << ": " << err.message();
  int files = 0;
  while (const char* name = y_dir_read_name(d)) {
    std::string file = std::string(dir) + "/" + name;
    if (!y_str_has_suffix(name, ".xml")) continue;
    Result r = parse(read_file(file), Y_MARKUP_PREFIX_ERROR_POSITION | Y_MARKUP_IGNORE_QUALIFIED);
    EXPECT_TRUE(r.ok) << file << ": " << r.message;
    EXPECT_NE(r.events.find("<interface name="), std::string::npos) << file;
    ++files;
  }
  y_dir_close(d);
  if (files == 0) GTEST_SKIP() << "no interface files in " << dir;
}
