/* Shell-style words, as a POSIX shell reads them (without expansion). */
#ifndef YEXA_YSHELL_H
#define YEXA_YSHELL_H

#include <yexa/ytypes.h>
#include <yexa/yerror.h>

Y_BEGIN_DECLS

#define Y_SHELL_ERROR (y_shell_error_quark())
YQuark y_shell_error_quark(void);

typedef enum {
  Y_SHELL_ERROR_BAD_QUOTING,
  Y_SHELL_ERROR_EMPTY_STRING,
  Y_SHELL_ERROR_FAILED
} YShellError;

/* Splits a command line into words: white space separates words; '...'
 * quotes everything literally; "..." quotes with \ escaping $ ` " \ and
 * newline (a backslash before anything else stays); \ outside quotes quotes
 * the next character, and backslash-newline disappears; a '#' at the start
 * of a word begins a comment up to the end of the line. argcp and argvp may
 * be NULL. Fails on an unbalanced quote or a line with no words ("Text was
 * empty (or contained only whitespace)"). */
yboolean y_shell_parse_argv(const ychar* command_line, yint* argcp, ychar*** argvp, YError** error);
/* The string in single quotes, so that the shell reads it back unchanged. */
ychar* y_shell_quote(const ychar* unquoted_string);
/* Removes one level of quoting (quotes and backslashes) from a string. */
ychar* y_shell_unquote(const ychar* quoted_string, YError** error);

Y_END_DECLS

#endif
