/* Command-line option parser and help.
 *
 * GNU style: "--name=value", "--name value", "-x value", "-xvalue", grouped
 * short switches ("-ab"), and "--" ending the options. Parsing removes the
 * recognised words (and the "--") from argv, keeps the others in their
 * order and updates argc; the vector is rewritten in place, so its strings
 * stay owned by the caller.
 *
 * Targets (arg_data) by argument kind:
 *   NONE                      yboolean *  (set TRUE, FALSE with REVERSE)
 *   STRING, FILENAME          ychar **    (y_malloc'd; the last use wins)
 *   INT                       yint *
 *   INT64                     yint64 *
 *   DOUBLE                    ydouble *
 *   STRING_ARRAY,
 *   FILENAME_ARRAY            ychar ***   (y_malloc'd NULL-ended vector, one
 *                                          word per use, in command-line order)
 *   CALLBACK                  YOptionArgFunc (called during the parse)
 * Targets are written only when the whole parse succeeds, and only for the
 * options that were given; the value a target held before is not freed
 * (it is the caller's default). STRING values must be UTF-8; FILENAME values
 * are taken as they are. Integers are decimal.
 *
 * An entry whose long name is Y_OPTION_REMAINING ("") and whose kind is a
 * string or file-name list collects the words that are not options.
 *
 * Help: "-h"/"--help" (and "-?"), "--help-all", and "--help-GROUP" for each
 * group, unless help is disabled. Given one of these, parse prints the help
 * to standard output and ends the process with status 0. */
#ifndef YEXA_YOPTION_H
#define YEXA_YOPTION_H

#include <yexa/ytypes.h>
#include <yexa/yquark.h>
#include <yexa/yerror.h>

Y_BEGIN_DECLS

typedef enum {
  Y_OPTION_FLAG_NONE = 0,
  Y_OPTION_FLAG_HIDDEN = 1 << 0,       /* left out of every help text */
  Y_OPTION_FLAG_IN_MAIN = 1 << 1,      /* a group's entry shown among the main options */
  Y_OPTION_FLAG_REVERSE = 1 << 2,      /* a switch that sets FALSE */
  Y_OPTION_FLAG_NO_ARG = 1 << 3,       /* a callback that takes no value */
  Y_OPTION_FLAG_FILENAME = 1 << 4,     /* a callback whose value is a file name */
  Y_OPTION_FLAG_OPTIONAL_ARG = 1 << 5, /* a callback whose value may be absent */
  Y_OPTION_FLAG_NOALIAS = 1 << 6       /* never reachable as --group-name */
} YOptionFlags;

typedef enum {
  Y_OPTION_ARG_NONE,
  Y_OPTION_ARG_STRING,
  Y_OPTION_ARG_INT,
  Y_OPTION_ARG_CALLBACK,
  Y_OPTION_ARG_FILENAME,
  Y_OPTION_ARG_STRING_ARRAY,
  Y_OPTION_ARG_FILENAME_ARRAY,
  Y_OPTION_ARG_DOUBLE,
  Y_OPTION_ARG_INT64
} YOptionArg;

#define Y_OPTION_REMAINING ""

typedef struct _YOptionContext YOptionContext;
typedef struct _YOptionGroup YOptionGroup;

/* Called for a CALLBACK entry. option_name is the word as given ("--foo" or
 * "-f"); value is NULL for NO_ARG entries (and OPTIONAL_ARG ones without a
 * value). data is the user data of the entry's group (NULL for the main
 * entries). Return FALSE with *error set to stop the parse. */
typedef yboolean (*YOptionArgFunc)(const ychar* option_name, const ychar* value, ypointer data,
                                   YError** error);

typedef struct _YOptionEntry {
  const ychar* long_name;
  ychar short_name; /* 0 for none */
  yint flags;       /* YOptionFlags */
  YOptionArg arg;
  ypointer arg_data;
  const ychar* description;     /* NULL: hidden from help */
  const ychar* arg_description; /* shown as --name=ARG_DESCRIPTION */
} YOptionEntry;

#define Y_OPTION_ENTRY_NULL \
  { NULL, 0, 0, Y_OPTION_ARG_NONE, NULL, NULL, NULL }

/* Context. parameter_string follows "[OPTION…]" in the usage line (may be
 * NULL). Descriptions, the parameter string, summary and description are
 * translated with dgettext(domain, text) when a translation domain is set. */
YOptionContext* y_option_context_new(const ychar* parameter_string);
void y_option_context_free(YOptionContext* context); /* accepts NULL; frees its groups */
void y_option_context_set_summary(YOptionContext* context, const ychar* summary);
const ychar* y_option_context_get_summary(YOptionContext* context);
void y_option_context_set_description(YOptionContext* context, const ychar* description);
const ychar* y_option_context_get_description(YOptionContext* context);
void y_option_context_set_translation_domain(YOptionContext* context, const ychar* domain);
void y_option_context_set_help_enabled(YOptionContext* context,
                                       yboolean help_enabled); /* default TRUE */
yboolean y_option_context_get_help_enabled(YOptionContext* context);
/* When TRUE, unknown options stay in argv; when FALSE (the default) they fail the parse. */
void y_option_context_set_ignore_unknown_options(YOptionContext* context, yboolean ignore_unknown);
yboolean y_option_context_get_ignore_unknown_options(YOptionContext* context);
/* entries end with an entry whose long_name is NULL; copied. translation_domain
 * (may be NULL) applies to the main entries. */
void y_option_context_add_main_entries(YOptionContext* context, const YOptionEntry* entries,
                                       const ychar* translation_domain);
/* The context takes over the caller's reference. */
void y_option_context_add_group(YOptionContext* context, YOptionGroup* group);
/* The main group (created on demand); owned by the context. */
YOptionGroup* y_option_context_get_main_group(YOptionContext* context);

/* Parses *argc words of *argv (argv[0] is the program). Sets the program
 * name from argv[0]'s base name when none is set. On failure returns FALSE
 * with an error in Y_OPTION_ERROR; argv may then be partly consumed. */
yboolean y_option_context_parse(YOptionContext* context, yint* argc, ychar*** argv, YError** error);
/* Same for a y_malloc'd NULL-ended vector, which may be rearranged and
 * whose removed strings are freed. */
yboolean y_option_context_parse_strv(YOptionContext* context, ychar*** arguments, YError** error);

/* The help text: main_help TRUE gives the main help (summary, help options,
 * main entries, description), main_help FALSE with group NULL gives the help
 * with every group, and a group gives that group's help. */
ychar* y_option_context_get_help(YOptionContext* context, yboolean main_help, YOptionGroup* group);

/* Groups. name is what --help-NAME uses; description heads the group's
 * section ("DESCRIPTION:"); help_description describes --help-NAME. */
YOptionGroup* y_option_group_new(const ychar* name, const ychar* description,
                                 const ychar* help_description, ypointer user_data,
                                 YDestroyNotify destroy);
void y_option_group_add_entries(YOptionGroup* group, const YOptionEntry* entries);
void y_option_group_set_translation_domain(YOptionGroup* group, const ychar* domain);
YOptionGroup* y_option_group_ref(YOptionGroup* group);
void y_option_group_unref(YOptionGroup* group); /* accepts NULL */

#define Y_OPTION_ERROR (y_option_error_quark())
YQuark y_option_error_quark(void);

typedef enum {
  Y_OPTION_ERROR_UNKNOWN_OPTION, /* "Unknown option --foo" */
  Y_OPTION_ERROR_BAD_VALUE, /* "Missing argument for --x", "Cannot parse integer value “a” for --n"
                             */
  Y_OPTION_ERROR_FAILED
} YOptionError;

Y_END_DECLS

#endif
