// y_markup_collect_attributes: the attributes of a start tag into the
// caller's variables, refusing unknown, repeated, missing and malformed ones.
#define Y_LOG_DOMAIN "Yexa"
#include <yexa.h>

#include <cstring>

#include "ysmallvec-private.h"

#define P_(s) y_dgettext(Y_GETTEXT_PACKAGE, s)

namespace {

struct Wanted {
  YMarkupCollectType type;  // without the OPTIONAL bit
  bool optional;
  const ychar* name;
  ypointer target;
  int found;     // index into the attribute list, -1 until seen
  yint boolean;  // the parsed value of a boolean or tristate
};

// The wanted attributes of one call: on the stack for the usual few, on the
// heap past that.
using WantedList = y::SmallVec<Wanted, 16>;

bool parse_boolean(const ychar* s, yboolean* out) {
  static const char* const yes[] = {"true", "t", "yes", "y", "1"};
  static const char* const no[] = {"false", "f", "no", "n", "0"};
  for (const char* w : yes)
    if (y_ascii_strcasecmp(s, w) == 0) return *out = TRUE, true;
  for (const char* w : no)
    if (y_ascii_strcasecmp(s, w) == 0) return *out = FALSE, true;
  return false;
}

}  // namespace

extern "C" yboolean y_markup_collect_attributes(const ychar* element_name,
                                                const ychar** attribute_names,
                                                const ychar** attribute_values, YError** error,
                                                YMarkupCollectType first_type,
                                                const ychar* first_attr, ...) {
  y_return_val_if_fail(element_name != nullptr, FALSE);
  y_return_val_if_fail(attribute_names != nullptr && attribute_values != nullptr, FALSE);

  WantedList wanted;
  va_list ap;
  va_start(ap, first_attr);
  YMarkupCollectType type = first_type;
  const ychar* name = first_attr;
  bool bad_call = false;
  while (type != Y_MARKUP_COLLECT_INVALID) {
    auto base = (YMarkupCollectType)(type & ~Y_MARKUP_COLLECT_OPTIONAL);
    if (!name || base < Y_MARKUP_COLLECT_STRING || base > Y_MARKUP_COLLECT_TRISTATE) {
      bad_call = true;
      break;
    }
    Wanted w{base, (type & Y_MARKUP_COLLECT_OPTIONAL) != 0, name, va_arg(ap, ypointer), -1, 0};
    // A tristate is absent by nature: it is always optional.
    if (base == Y_MARKUP_COLLECT_TRISTATE) w.optional = true;
    wanted.push_back(w);
    type = (YMarkupCollectType)va_arg(ap, int);
    if (type != Y_MARKUP_COLLECT_INVALID) name = va_arg(ap, const ychar*);
  }
  va_end(ap);
  y_return_val_if_fail(!bad_call, FALSE);

  auto set_err = [&](yint code, const ychar* fmt, auto... args) {
    y_set_error(error, Y_MARKUP_ERROR, code, fmt, args...);
    return FALSE;
  };

  for (int i = 0; attribute_names[i]; i++) {
    // The last entry of a name wins, as the caller's later variable would.
    Wanted* w = nullptr;
    for (Wanted* c = wanted.end(); c != wanted.begin();) {
      if (strcmp((--c)->name, attribute_names[i]) == 0) {
        w = c;
        break;
      }
    }
    if (!w)
      return set_err(Y_MARKUP_ERROR_UNKNOWN_ATTRIBUTE,
                     P_("Attribute '%s' is not valid for element '%s'"), attribute_names[i],
                     element_name);
    if (w->found >= 0)
      return set_err(Y_MARKUP_ERROR_INVALID_CONTENT,
                     P_("Attribute '%s' is given more than once in element '%s'"),
                     attribute_names[i], element_name);
    w->found = i;
  }

  for (Wanted& w : wanted) {
    if (w.found < 0) {
      if (!w.optional)
        return set_err(Y_MARKUP_ERROR_MISSING_ATTRIBUTE,
                       P_("Element '%s' requires the attribute '%s'"), element_name, w.name);
      w.boolean = w.type == Y_MARKUP_COLLECT_TRISTATE ? -1 : FALSE;
      continue;
    }
    if (w.type == Y_MARKUP_COLLECT_BOOLEAN || w.type == Y_MARKUP_COLLECT_TRISTATE) {
      yboolean b = FALSE;
      const ychar* v = attribute_values[w.found] ? attribute_values[w.found] : "";
      if (!parse_boolean(v, &b))
        return set_err(Y_MARKUP_ERROR_INVALID_CONTENT,
                       P_("Element '%s', attribute '%s': value '%s' is not a boolean (use true or "
                          "false)"),
                       element_name, w.name, v);
      w.boolean = b ? 1 : 0;
    }
  }

  // Everything checked: only now touch the caller's variables.
  for (Wanted& w : wanted) {
    if (!w.target) continue;
    const ychar* v = w.found >= 0 ? attribute_values[w.found] : nullptr;
    switch (w.type) {
      case Y_MARKUP_COLLECT_STRING:
        *static_cast<const ychar**>(w.target) = v;
        break;
      case Y_MARKUP_COLLECT_STRDUP:
        *static_cast<ychar**>(w.target) = y_strdup(v);
        break;
      case Y_MARKUP_COLLECT_BOOLEAN:
        *static_cast<yboolean*>(w.target) = w.boolean ? TRUE : FALSE;
        break;
      case Y_MARKUP_COLLECT_TRISTATE:
        *static_cast<yint*>(w.target) = w.boolean;
        break;
      default:
        break;
    }
  }
  return TRUE;
}
