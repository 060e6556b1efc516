/* Lexical scanner: splits text (from a buffer or a file descriptor) into
 * tokens under a configuration of character sets and switches.
 *
 * Tokens: a single character comes back as itself (char_2_token) or as
 * Y_TOKEN_CHAR; identifiers, numbers, strings, symbols and comments come back
 * with their Y_TOKEN_* value and the token's value in `value`. Lines are
 * counted from 1; a token belongs to the line where it starts, so a newline
 * character returned as a token is on the line that it ends.
 *
 * Comments: a single-line comment runs from the first character of
 * cpair_comment_single up to (not including) its second character, which is
 * then scanned like any other character; so with "#\n" a newline still
 * comes back after a comment. A multi-line comment is C style, "/" "*" to
 * "*" "/". Identifiers keep their spelling; case_sensitive only governs the
 * lookup of symbols.
 */
#ifndef YEXA_YSCANNER_H
#define YEXA_YSCANNER_H

#include <yexa/ytypes.h>

Y_BEGIN_DECLS

typedef enum {
  Y_TOKEN_EOF = 0,
  Y_TOKEN_LEFT_PAREN = '(',
  Y_TOKEN_RIGHT_PAREN = ')',
  Y_TOKEN_LEFT_CURLY = '{',
  Y_TOKEN_RIGHT_CURLY = '}',
  Y_TOKEN_LEFT_BRACE = '[',
  Y_TOKEN_RIGHT_BRACE = ']',
  Y_TOKEN_EQUAL_SIGN = '=',
  Y_TOKEN_COMMA = ',',
  Y_TOKEN_NONE = 256,
  Y_TOKEN_ERROR = 257,
  Y_TOKEN_CHAR = 258,
  Y_TOKEN_BINARY = 259,
  Y_TOKEN_OCTAL = 260,
  Y_TOKEN_INT = 261,
  Y_TOKEN_HEX = 262,
  Y_TOKEN_FLOAT = 263,
  Y_TOKEN_STRING = 264,
  Y_TOKEN_SYMBOL = 265,
  Y_TOKEN_IDENTIFIER = 266,
  Y_TOKEN_IDENTIFIER_NULL = 267,
  Y_TOKEN_COMMENT_SINGLE = 268,
  Y_TOKEN_COMMENT_MULTI = 269,
  Y_TOKEN_LAST
} YTokenType;

/* The kinds of Y_TOKEN_ERROR (in value.v_error). */
typedef enum {
  Y_ERR_UNKNOWN,
  Y_ERR_UNEXP_EOF,
  Y_ERR_UNEXP_EOF_IN_STRING,
  Y_ERR_UNEXP_EOF_IN_COMMENT,
  Y_ERR_NON_DIGIT_IN_CONST,
  Y_ERR_DIGIT_RADIX,
  Y_ERR_FLOAT_RADIX,
  Y_ERR_FLOAT_MALFORMED
} YErrorType;

typedef union {
  ypointer v_symbol;
  ychar* v_identifier;
  yulong v_binary;
  yulong v_octal;
  yulong v_int;
  yuint64 v_int64;
  ydouble v_float;
  yulong v_hex;
  ychar* v_string;
  ychar* v_comment;
  yuchar v_char;
  yuint v_error;
} YTokenValue;

typedef struct _YScannerConfig {
  /* Character sets */
  const ychar* cset_skip_characters;  /* skipped between tokens */
  const ychar* cset_identifier_first; /* may start an identifier */
  const ychar* cset_identifier_nth;   /* may continue one */
  const ychar* cpair_comment_single;  /* opening and closing character of a line comment */
  /* Switches */
  yuint case_sensitive : 1;      /* symbols match case-sensitively */
  yuint skip_comment_multi : 1;  /* multi-line comments are not returned */
  yuint skip_comment_single : 1; /* single-line comments are not returned */
  yuint scan_comment_multi : 1;  /* recognise multi-line comments */
  yuint scan_identifier : 1;
  yuint scan_identifier_1char : 1; /* a one-character identifier is an identifier, not a char */
  yuint scan_identifier_NULL : 1;  /* "NULL" gives Y_TOKEN_IDENTIFIER_NULL */
  yuint scan_symbols : 1;          /* identifiers found in the symbol table give Y_TOKEN_SYMBOL */
  yuint scan_binary : 1;           /* 0b101 */
  yuint scan_octal : 1;            /* 0777 */
  yuint scan_float : 1;            /* 1.5, 2e3 */
  yuint scan_hex : 1;              /* 0xff */
  yuint scan_hex_dollar : 1;       /* $ff */
  yuint scan_string_sq : 1;        /* 'text', no escapes */
  yuint scan_string_dq : 1;        /* "text" with \n \t \r \b \f \\ \" and \ooo */
  yuint numbers_2_int : 1;         /* binary, octal and hex numbers come back as Y_TOKEN_INT */
  yuint int_2_float : 1;           /* integers come back as Y_TOKEN_FLOAT */
  yuint identifier_2_string : 1;   /* identifiers come back as Y_TOKEN_STRING */
  yuint char_2_token : 1;          /* a character comes back as its own token value */
  yuint symbol_2_token : 1;        /* a symbol comes back as its value, as a token */
  yuint scope_0_fallback : 1;      /* symbols of scope 0 are found from any scope */
  yuint store_int64 : 1;           /* integers are kept in v_int64 */
  yuint padding_dummy;
} YScannerConfig;

typedef struct _YScanner YScanner;
typedef struct _YScannerPrivate YScannerPrivate;

/* Receives the scanner's error and warning reports. */
typedef void (*YScannerMsgFunc)(YScanner* scanner, ychar* message, yboolean error);

struct _YScanner {
  ypointer user_data;
  yuint max_parse_errors;
  yuint parse_errors;      /* errors reported so far */
  const ychar* input_name; /* names the input in reports; the caller keeps it alive */
  YScannerConfig* config;  /* the scanner's own copy */
  YTokenType token;        /* the last token read */
  YTokenValue value;
  yuint line;
  yuint position;        /* column of the token's first character, from 1 */
  YTokenType next_token; /* the token seen by peek, or Y_TOKEN_NONE */
  YTokenValue next_value;
  yuint next_line;
  yuint next_position;
  YScannerMsgFunc msg_handler; /* the default writes "INPUT:LINE: error: TEXT" to standard error */
  /*< private >*/
  YScannerPrivate* priv;
};

/* config_templ may be NULL for a default configuration (C-like). */
YScanner* y_scanner_new(const YScannerConfig* config_templ);
void y_scanner_destroy(YScanner* scanner);

/* The input: a descriptor (read as needed, not closed) or a text
 * (text_len bytes, copied). Either resets the line count. */
void y_scanner_input_file(YScanner* scanner, yint input_fd);
void y_scanner_input_text(YScanner* scanner, const ychar* text, yuint text_len);

YTokenType y_scanner_get_next_token(YScanner* scanner);
YTokenType y_scanner_peek_next_token(YScanner* scanner);
YTokenType y_scanner_cur_token(YScanner* scanner);
YTokenValue y_scanner_cur_value(YScanner* scanner);
yuint y_scanner_cur_line(YScanner* scanner);
yuint y_scanner_cur_position(YScanner* scanner);
yboolean y_scanner_eof(YScanner* scanner);

/* Symbols, by scope (0 is the default scope). */
yuint y_scanner_set_scope(YScanner* scanner, yuint scope_id); /* returns the previous scope */
void y_scanner_scope_add_symbol(YScanner* scanner, yuint scope_id, const ychar* symbol,
                                ypointer value);
void y_scanner_scope_remove_symbol(YScanner* scanner, yuint scope_id, const ychar* symbol);
ypointer y_scanner_scope_lookup_symbol(YScanner* scanner, yuint scope_id, const ychar* symbol);
ypointer y_scanner_lookup_symbol(YScanner* scanner, const ychar* symbol);

/* Reports through msg_handler (errors count in parse_errors). */
void y_scanner_error(YScanner* scanner, const ychar* format, ...) Y_GNUC_PRINTF(2, 3);
void y_scanner_warn(YScanner* scanner, const ychar* format, ...) Y_GNUC_PRINTF(2, 3);

/* Reports that the current token was not the expected one:
 *   "unexpected FOUND, expected EXPECTED[ - MESSAGE]"
 * where each side is described by kind and text (for example "type name
 * 'INT'", "character ':'", "newline", "end of input"). identifier_spec and
 * symbol_spec name identifiers and symbols (default "identifier" and
 * "symbol"); symbol_name names the expected symbol. */
void y_scanner_unexp_token(YScanner* scanner, YTokenType expected_token,
                           const ychar* identifier_spec, const ychar* symbol_spec,
                           const ychar* symbol_name, const ychar* message, yint is_error);

Y_END_DECLS

#endif
