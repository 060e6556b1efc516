// Parses type strings and keeps one shared, reference-counted record for each type in use, holding
// its alignment, fixed size and member layout. type_scan is the grammar on which the length,
// validity and extern "C" functions rest. info_get searches a per-thread ring, then the locked
// table, where info_build makes a missing record and calls info_get again for the types nested in
// it. Records leave the table with their last reference, while often used ones are pinned up to a
// bound. The extern "C" functions work on the type string alone and find where a type ends by
// scanning it.
#define Y_LOG_DOMAIN "Yexa"
#include "yvariant-private.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

namespace yv {

// Returns the position just past one complete type, or null if none starts at s. A null limit
// never equals s, so the terminating NUL then ends the scan. Nesting at or beyond the depth bound
// counts as invalid, which also bounds the recursion.
const char* type_scan(const char* s, const char* limit, int depth) {
  if (depth >= Y_VARIANT_MAX_RECURSION_DEPTH) return nullptr;
  if (s == limit || *s == '\0') return nullptr;
  char c = *s;
  if (kind_is_basic(c) || c == 'v' || c == '*' || c == '?' || c == 'r') return s + 1;
  if (c == 'a' || c == 'm') return type_scan(s + 1, limit, depth + 1);
  if (c == '(') {
    const char* p = s + 1;
    // A string that stops before the bracket needs no test of its own here: the nested scan
    // returns null at the NUL, and reaching limit is caught after the loop.
    while (p != limit && *p != ')') {
      p = type_scan(p, limit, depth + 1);
      if (!p) return nullptr;
    }
    return p == limit ? nullptr : p + 1;
  }
  if (c == '{') {
    const char* p = s + 1;
    // A key is exactly one character, a basic kind or '?', and exactly one value must follow it.
    // So "{sv}" passes, while "{s}" and "{(s)v}" fail.
    if (p == limit || !(kind_is_basic(*p) || *p == '?')) return nullptr;
    p = type_scan(p + 1, limit, depth + 1);
    if (!p || p == limit || *p != '}') return nullptr;
    return p + 1;
  }
  return nullptr;
}

// Gives 0 for an invalid type, which cannot be mistaken for a real length because every type has
// at least one character.
size_t type_len(const char* s) {
  const char* e = type_scan(s, nullptr);
  return e ? size_t(e - s) : 0;
}

bool type_is_definite(const char* s, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (s[i] == '*' || s[i] == '?' || s[i] == 'r') return false;
  return true;
}

namespace {

// Recursive because the holder comes back for it: building a container calls info_get for its
// children, and freeing one drops its children's references, both with the lock held.
std::recursive_mutex& table_lock() {
  static std::recursive_mutex m;
  return m;
}
// Each key is a view into the str of the record it maps to, so an entry must be erased before its
// record is deleted. The map is never destroyed, so it stays usable during static destruction and
// thread exit.
std::unordered_map<std::string_view, TypeInfo*>& table() {
  static auto* t = new std::unordered_map<std::string_view, TypeInfo*>();
  return *t;
}

// align is a mask, the alignment in bytes minus one, so 0, 1, 3 and 7 stand for 1, 2, 4 and 8. A
// fixed_size of 0 means that the size varies by value. Wildcards reach the assertion, so records
// are for definite types.
void fill_basic(TypeInfo* ti) {
  switch (ti->kind) {
    case 'b':
    case 'y':
      ti->align = 0;
      ti->fixed_size = 1;
      break;
    case 'n':
    case 'q':
      ti->align = 1;
      ti->fixed_size = 2;
      break;
    case 'i':
    case 'u':
    case 'h':
      ti->align = 3;
      ti->fixed_size = 4;
      break;
    case 'x':
    case 't':
    case 'd':
      ti->align = 7;
      ti->fixed_size = 8;
      break;
    case 's':
    case 'o':
    case 'g':
      ti->align = 0;
      ti->fixed_size = 0;
      break;
    case 'v':
      ti->align = 7;
      ti->fixed_size = 0;
      break;
    default:
      y_assert_not_reached();
  }
}

// Lays out tuples and dict entries alike, since p and end leave out the brackets whichever they
// are. Each member records the latest frame before it and the index from which offsets must be
// walked. For "(sus)" the first s gets own_frame 0, then u and the last s both store last_frame 0
// and walk_from 1, and n_frames is 1.
void fill_tuple(TypeInfo* ti) {
  const char* p = ti->str.c_str() + 1;
  const char* end = ti->str.c_str() + ti->str.size() - 1;
  ti->align = 0;
  bool fixed = true;
  long last_frame = -1;
  size_t walk_from = 0;
  size_t frames = 0;
  while (p < end) {
    size_t len = type_len(p);
    TypeInfo* m = info_get(p, len);
    p += len;
    Member mem{m, last_frame, walk_from, -1};
    // The masks are 0, 1, 3 or 7, so OR gives the largest of them.
    ti->align |= m->align;
    if (m->fixed_size == 0) {
      fixed = false;
      // A variable-sized last member gets no frame, so its own_frame stays -1.
      if (p < end) {
        mem.own_frame = long(frames++);
        last_frame = mem.own_frame;
      }
      // The member is pushed further down, so size() + 1 is already the index of the one after it.
      walk_from = ti->members.size() + 1;
    }
    ti->members.push_back(mem);
  }
  ti->depth = 1;
  for (auto& m : ti->members) ti->depth = std::max(ti->depth, m.info->depth + 1);
  ti->n_frames = frames;
  if (!fixed) {
    ti->fixed_size = 0;
    return;
  }
  // Rounds each start up to the member's alignment, and the total up to the tuple's. "(uy)" runs
  // to 5 and is padded to 8; in "(yu)" the u moves from 1 to 4 and also ends at 8.
  size_t pos = 0;
  for (auto& m : ti->members) {
    pos = (pos + m.info->align) & ~m.info->align;
    pos += m.info->fixed_size;
  }
  pos = (pos + ti->align) & ~ti->align;
  ti->fixed_size = pos ? pos : 1;  // the unit is one byte
}

// Needs a valid definite type and the table lock held. The children's references taken here belong
// to the new record until info_unref_counted drops them.
TypeInfo* info_build(const char* s, size_t len) {
  auto* ti = new TypeInfo;
  ti->str.assign(s, len);
  ti->kind = s[0];
  ti->depth = 1;
  if (ti->kind == 'a' || ti->kind == 'm') {
    ti->element = info_get(s + 1, len - 1);
    ti->align = ti->element->align;
    // Arrays and maybes vary in size even when their element is fixed.
    ti->fixed_size = 0;
    ti->depth = ti->element->depth + 1;
  } else if (ti->kind == '(' || ti->kind == '{') {
    fill_tuple(ti);
  } else {
    fill_basic(ti);
  }
  return ti;
}

}  // namespace

namespace {

// Recently looked-up records of this thread (each holds a reference), so
// that reading many variants of one type does not take the table lock.
// Plain data (no initialisation call) in default-model thread-local storage,
// like the variant pool; the references live as long as the thread.
struct RecentInfos {
  TypeInfo* slot[16];
  unsigned next;
};
thread_local RecentInfos recent;

TypeInfo* info_lookup(const char* s, size_t len);

}  // namespace

// Takes no reference: the result is kept alive by its slot, and a later info_get on this thread
// may evict it. Use info_find_recent to hold on to it.
TypeInfo* info_peek_recent(const char* s, size_t len) {
  for (TypeInfo* t : recent.slot)
    if (t && t->str.size() == len && std::memcmp(t->str.data(), s, len) == 0) return t;
  return nullptr;
}

TypeInfo* info_find_recent(const char* s, size_t len) {
  TypeInfo* t = info_peek_recent(s, len);
  return t ? info_ref(t) : nullptr;
}

// Returns a reference that the caller must drop. A hit needs no lock because the slot's own
// reference keeps the record from being freed meanwhile.
TypeInfo* info_get(const char* s, size_t len) {
  for (TypeInfo* t : recent.slot)
    if (t && t->str.size() == len && std::memcmp(t->str.data(), s, len) == 0) return info_ref(t);
  TypeInfo* info = info_lookup(s, len);
  // Read after the lookup, since building a container moves next on for its children. With an
  // empty ring and table, getting "as" puts "s" in slot 0 and "as" in slot 1.
  unsigned i = recent.next++ % 16;
  TypeInfo* old = recent.slot[i];
  // The ring takes a second reference, apart from the one returned, and gives up the one held by
  // the evicted record. old is null until the ring has gone round once.
  recent.slot[i] = info_ref(info);
  info_unref(old);
  return info;
}

namespace {

TypeInfo* info_lookup(const char* s, size_t len) {
  std::lock_guard<std::recursive_mutex> g(table_lock());
  auto it = table().find(std::string_view(s, len));
  if (it != table().end()) return info_ref(it->second);
  TypeInfo* ti = info_build(s, len);
  // Keyed by the record's own str, not by s, which belongs to the caller and may go away. Building
  // first is fine, as children are strictly shorter and cannot add this same type.
  table().emplace(std::string_view(ti->str), ti);
  return ti;
}

}  // namespace

namespace {

size_t n_pinned;  // under the table lock

// Makes the record immortal through a reference that is never dropped, so
// that the references counted before (or by threads that have not seen the
// flag yet) can never free it. Refused past the bound.
[[gnu::noinline]] void info_pin(TypeInfo* info) {
  std::lock_guard<std::recursive_mutex> g(table_lock());
  // Tested again under the lock because racing threads can both reach the threshold, and a second
  // pin would count the record twice.
  if (info->immortal.load(std::memory_order_relaxed) || n_pinned >= kMaxPinnedInfos) return;
  info->refs.ref();
  info->immortal.store(true, std::memory_order_relaxed);
  n_pinned++;
}

// Counts a reference taken; the count is approximate under races (a lost
// store only delays the pin), and stops once past the threshold.
inline void info_note_use(TypeInfo* info) {
  uint32_t n = info->uses.load(std::memory_order_relaxed);
  if (n > kPinInfoAfter) return;
  info->uses.store(n + 1, std::memory_order_relaxed);
  if (n + 1 == kPinInfoAfter) info_pin(info);
}

}  // namespace

size_t info_n_pinned() {
  std::lock_guard<std::recursive_mutex> g(table_lock());
  return n_pinned;
}

TypeInfo* info_ref_counted(TypeInfo* info) {
  info->refs.ref();
  info_note_use(info);
  return info;
}

void info_unref_counted(TypeInfo* info) {
  // Only the last reference goes through the table lock, so that a lookup
  // cannot revive a record that is being freed.
  if (info->refs.unref_shared()) return;
  std::lock_guard<std::recursive_mutex> g(table_lock());
  // A lookup may have taken a new reference before the lock was acquired, so the count decides
  // again here.
  if (!info->refs.unref()) return;
  table().erase(std::string_view(info->str));
  info_unref(info->element);
  for (auto& m : info->members) info_unref(m.info);
  delete info;
}

std::atomic<TypeInfo*> basic_infos[128];

// Fills the whole cache on first use and returns null for a character outside the list. The
// references from info_get are never dropped, and these records do not count towards n_pinned.
TypeInfo* info_basic_slow(char c) {
  static bool filled = [] {
    for (const char* p = "bynqiuxthdsogv"; *p; p++) {
      TypeInfo* t = info_get(p, 1);
      t->immortal = true;
      // Pairs with the acquire load, so a thread that sees the pointer also sees the finished
      // record.
      basic_infos[int(*p)].store(t, std::memory_order_release);
    }
    return true;
  }();
  (void)filled;
  return basic_infos[int(c) & 127].load(std::memory_order_acquire);
}

TypeInfo* info_unit() {
  static TypeInfo* unit = [] {
    TypeInfo* u = info_get("()", 2);
    u->immortal = true;
    return u;
  }();
  return unit;
}

}  // namespace yv

using namespace yv;

extern "C" {

yboolean y_variant_type_string_is_valid(const ychar* type_string) {
  y_return_val_if_fail(type_string != nullptr, FALSE);
  const char* e = type_scan(type_string, nullptr);
  return e && *e == '\0';
}

// A null limit means that the string is NUL-terminated. On failure *endptr is left untouched.
yboolean y_variant_type_string_scan(const ychar* string, const ychar* limit, const ychar** endptr) {
  y_return_val_if_fail(string != nullptr, FALSE);
  const char* e = type_scan(string, limit);
  if (!e) return FALSE;
  if (endptr) *endptr = e;
  return TRUE;
}

static const char* S(const YVariantType* t) {
  return reinterpret_cast<const char*>(t);
}

YVariantType* y_variant_type_new(const ychar* type_string) {
  y_return_val_if_fail(type_string != nullptr, nullptr);
  y_return_val_if_fail(y_variant_type_string_is_valid(type_string), nullptr);
  return reinterpret_cast<YVariantType*>(y_strdup(type_string));
}

YVariantType* y_variant_type_copy(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, nullptr);
  return reinterpret_cast<YVariantType*>(y_variant_type_dup_string(type));
}

void y_variant_type_free(YVariantType* type) {
  y_free(type);
}

// The text may run on past the type, as when type points at a member inside a longer string. Pair
// it with y_variant_type_get_string_length, or use y_variant_type_dup_string for a terminated
// copy.
const ychar* y_variant_type_peek_string(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, nullptr);
  return S(type);
}

ysize y_variant_type_get_string_length(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, 0);
  return type_len(S(type));
}

ychar* y_variant_type_dup_string(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, nullptr);
  size_t n = type_len(S(type));
  auto* r = static_cast<char*>(y_malloc(n + 1));
  std::memcpy(r, type, n);
  r[n] = '\0';
  return r;
}

yboolean y_variant_type_equal(const YVariantType* type1, const YVariantType* type2) {
  y_return_val_if_fail(type1 != nullptr && type2 != nullptr, FALSE);
  size_t n = type_len(S(type1));
  return n == type_len(S(type2)) && std::memcmp(type1, type2, n) == 0;
}

// Hashes just the characters that y_variant_type_equal compares, so equal types hash alike
// whatever follows them in memory. "y" gives 5381 * 33 + 121 = 177694.
yuint y_variant_type_hash(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, 0);
  size_t n = type_len(S(type));
  yuint h = 5381;
  for (size_t i = 0; i < n; i++) h = h * 33 + static_cast<unsigned char>(S(type)[i]);
  return h;
}

yboolean y_variant_type_is_definite(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return type_is_definite(S(type), type_len(S(type)));
}

yboolean y_variant_type_is_basic(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return kind_is_basic(*S(type)) || *S(type) == '?';
}

yboolean y_variant_type_is_container(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return std::strchr("amv({*r", *S(type)) != nullptr;
}

yboolean y_variant_type_is_array(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return *S(type) == 'a';
}

yboolean y_variant_type_is_maybe(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return *S(type) == 'm';
}

yboolean y_variant_type_is_tuple(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return *S(type) == '(' || *S(type) == 'r';
}

yboolean y_variant_type_is_dict_entry(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return *S(type) == '{';
}

yboolean y_variant_type_is_variant(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, FALSE);
  return *S(type) == 'v';
}

// Walks both strings together, letting a wildcard in supertype swallow a matching piece of type.
// "a{sv}" is a subtype of "a{?*}": '?' takes s and '*' takes v. The reverse fails, since s does
// not accept '?'.
yboolean y_variant_type_is_subtype_of(const YVariantType* type, const YVariantType* supertype) {
  y_return_val_if_fail(type != nullptr && supertype != nullptr, FALSE);
  const char* sp = S(supertype);
  const char* send = sp + type_len(sp);
  const char* tp = S(type);
  const char* tend = tp + type_len(tp);
  while (sp < send) {
    if (tp >= tend) return FALSE;
    char c = *sp++;
    if (c == *tp) {
      tp++;
      continue;
    }
    // Here one side closes its container while the other still has a member. Without this test
    // "(s)" would match "(s*)", because type_len of ")" is 0 and '*' would be passed over with
    // nothing consumed.
    if (c == ')' || c == '}' || *tp == ')' || *tp == '}') return FALSE;
    if (c == '*') {
      tp += type_len(tp);
    } else if (c == '?') {
      if (!kind_is_basic(*tp)) return FALSE;
      tp++;
    } else if (c == 'r') {
      if (*tp != '(') return FALSE;
      tp += type_len(tp);
    } else {
      return FALSE;
    }
  }
  return tp == tend;
}

// The result points into the string of type, so it must not be freed and lives no longer than that
// string. The same holds for first, next, key and value.
const YVariantType* y_variant_type_element(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr && (*S(type) == 'a' || *S(type) == 'm'), nullptr);
  return Y_VARIANT_TYPE(S(type) + 1);
}

const YVariantType* y_variant_type_first(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr && (*S(type) == '(' || *S(type) == '{'), nullptr);
  if (S(type)[1] == ')') return nullptr;
  return Y_VARIANT_TYPE(S(type) + 1);
}

// Whatever follows this type decides: a closing bracket or the end of the string means there is no
// next member.
const YVariantType* y_variant_type_next(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr, nullptr);
  const char* e = S(type) + type_len(S(type));
  if (*e == ')' || *e == '}' || *e == '\0') return nullptr;
  return Y_VARIANT_TYPE(e);
}

const YVariantType* y_variant_type_key(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr && *S(type) == '{', nullptr);
  return Y_VARIANT_TYPE(S(type) + 1);
}

const YVariantType* y_variant_type_value(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr && *S(type) == '{', nullptr);
  // A key is one character long, so the value starts right after the bracket and the key.
  return Y_VARIANT_TYPE(S(type) + 2);
}

// Counts direct members only, so "(sa{sv}i)" gives 3 and "()" gives 0.
ysize y_variant_type_n_items(const YVariantType* type) {
  y_return_val_if_fail(type != nullptr && (*S(type) == '(' || *S(type) == '{'), 0);
  ysize n = 0;
  for (const YVariantType* m = y_variant_type_first(type); m; m = y_variant_type_next(m)) n++;
  return n;
}

static YVariantType* type_from(const std::string& s) {
  auto* r = static_cast<char*>(y_malloc(s.size() + 1));
  std::memcpy(r, s.c_str(), s.size() + 1);
  return reinterpret_cast<YVariantType*>(r);
}

// Cuts out exactly one type, so a member of a longer string can be passed to the constructors
// below.
static std::string type_str(const YVariantType* t) {
  return std::string(S(t), type_len(S(t)));
}

YVariantType* y_variant_type_new_array(const YVariantType* element) {
  y_return_val_if_fail(element != nullptr, nullptr);
  return type_from("a" + type_str(element));
}

YVariantType* y_variant_type_new_maybe(const YVariantType* element) {
  y_return_val_if_fail(element != nullptr, nullptr);
  return type_from("m" + type_str(element));
}

// A negative length means that items ends with a null pointer. A null items is accepted only with
// length 0, which gives "()".
YVariantType* y_variant_type_new_tuple(const YVariantType* const* items, yint length) {
  y_return_val_if_fail(items != nullptr || length == 0, nullptr);
  std::string s = "(";
  for (yint i = 0; length < 0 ? items[i] != nullptr : i < length; i++) s += type_str(items[i]);
  s += ")";
  return type_from(s);
}

YVariantType* y_variant_type_new_dict_entry(const YVariantType* key, const YVariantType* value) {
  y_return_val_if_fail(key != nullptr && value != nullptr, nullptr);
  // Keeps the key to one character, on which type_scan and y_variant_type_value both rely.
  y_return_val_if_fail(y_variant_type_is_basic(key), nullptr);
  return type_from("{" + type_str(key) + type_str(value) + "}");
}

}  // extern "C"
