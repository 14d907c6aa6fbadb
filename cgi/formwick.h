/*
 * formwick: form variables for CGI programs.
 *
 * A CGI request's variables (cookies, query string, URL-encoded or
 * multipart/form-data body) are gathered into a variable list that maps each
 * name to one or more values, in order of arrival.
 *
 * Conventions that hold for every operation below:
 *  - Texts are NUL-terminated byte strings, taken byte for byte; names are
 *    compared in full and case matters.
 *  - A null input gives a null result or leaves a list unchanged; a null
 *    result is never an error report.
 *  - Operations that build a list take its head and return the new head:
 *    always store the result.  The empty list is a null pointer.
 *  - Texts handed in are copied.  Texts and arrays handed out by lookups
 *    belong to the list and live until CGI_free_varlist.
 *  - Running out of memory ends the process with
 *    "Formwick Library out of memory\n" on standard error and exit status 1;
 *    no operation reports an allocation failure to its caller.
 *  - A list is used by one thread at a time.
 */
#ifndef FORMWICK_H
#define FORMWICK_H

#include <stdint.h>

#ifdef __cplusplus
#define FORMWICK_NOEXCEPT noexcept
extern "C" {
#else
#define FORMWICK_NOEXCEPT
#endif

#if defined(__GNUC__)
#define FORMWICK_API __attribute__((visibility("default")))
#else
#define FORMWICK_API
#endif

/* One value of a variable.  READ-ONLY for callers. */
typedef struct varvalue {
  struct varvalue *next; /* next value of the same name; null in the last */
  int upload;            /* 1: the path of a temporary file that this list's
                            multipart reader made (see CGI_is_upload) */
  char value[];          /* the value text, stored inline */
} varvalue;

/* The library's name index; held by the head of a list, opaque. */
struct varindex;

/*
 * One node per distinct name, in order of first arrival.  READ-ONLY for
 * callers: walk `next` from the head and each node's values from `first`.
 */
typedef struct varlist {
  struct varlist *next;    /* node of the next name; null in the last */
  struct varlist *tail;    /* head only: last node of the list */
  struct varlist *cursor;  /* head only: current name of the walk, or null */
  int32_t count;           /* number of values of this name, at least 1 */
  varvalue *first;         /* first value; never null */
  varvalue *last;          /* last value */
  const char **all_values; /* the CGI_lookup_all array, or null */
  struct varindex *index;  /* head only: finds names in large lists */
  char name[];             /* the name text, stored inline */
} varlist;

/* ---- The variable list ------------------------------------------------ */

/* Appends a copy of value to the variable name, creating the variable behind
 * the others when it is new.  Returns the head (a new one when list was
 * empty); a null name or value returns list unchanged.  Every successful
 * addition ends a walk over the names and releases the CGI_lookup_all array
 * of that name. */
FORMWICK_API varlist *CGI_add_var(varlist *list, const char *name,
                                  const char *value) FORMWICK_NOEXCEPT;

/* The first value of name, or null when the name is absent.  A null name
 * means the current name of the walk (null when no walk is under way).  The
 * text belongs to the list: it is the `value` of the name's first varvalue,
 * whose `next` leads to the others. */
FORMWICK_API const char *CGI_lookup(varlist *list, const char *name) FORMWICK_NOEXCEPT;

/* All values of name in order of arrival, closed by a null pointer; null when
 * the name is absent.  A null name means the current name of the walk.  The
 * array belongs to the list and lasts until a value is added to that name;
 * the texts it points to last until CGI_free_varlist. */
FORMWICK_API const char *const *CGI_lookup_all(varlist *list, const char *name) FORMWICK_NOEXCEPT;

/* Starts a walk over the names in order of first arrival: returns the first
 * name, or null for the empty list.  A list has one walk at a time. */
FORMWICK_API const char *CGI_first_name(varlist *list) FORMWICK_NOEXCEPT;

/* The next name of the walk, or null when the walk is over or none is under
 * way (and again null on every later call until CGI_first_name). */
FORMWICK_API const char *CGI_next_name(varlist *list) FORMWICK_NOEXCEPT;

/* Releases the list and everything it handed out.  Null does nothing. */
FORMWICK_API void CGI_free_varlist(varlist *list) FORMWICK_NOEXCEPT;

/* ---- Parsing ---------------------------------------------------------- */

/* Adds the pairs of an application/x-www-form-urlencoded text ("a=1&b=2",
 * "+" for space, "%XX" escapes) to list in order; returns the head.  The text
 * is not changed; a null text returns list unchanged.  A pair without "="
 * adds its name with the empty value; empty pairs add nothing. */
FORMWICK_API varlist *CGI_decode_query(varlist *list, const char *query) FORMWICK_NOEXCEPT;

/* ---- Gathering a request ---------------------------------------------- */

/* Adds the pairs of the HTTP_COOKIE environment variable ("a=1; b='x y'"),
 * as they stand: cookies are not URL-decoded, only quotes are removed.
 * Reading stops quietly at the first pair that cannot be read.  The
 * environment is left unchanged. */
FORMWICK_API varlist *CGI_get_cookie(varlist *list) FORMWICK_NOEXCEPT;

/* Adds the pairs of the QUERY_STRING environment variable, as
 * CGI_decode_query reads them. */
FORMWICK_API varlist *CGI_get_query(varlist *list) FORMWICK_NOEXCEPT;

/* Adds the variables of the request body on standard input.
 * An application/x-www-form-urlencoded body (that exact media type, case
 * aside) is read when CONTENT_LENGTH is positive: exactly that many bytes,
 * and nothing is added when fewer arrive.  A multipart/form-data body is
 * read up to its closing delimiter; each uploaded file goes to a new
 * temporary file made by mkstemp from tmpl (which ends in "XXXXXX") and adds
 * two values to its field: the temporary file's path, then the file name the
 * browser sent.  With a null tmpl uploaded files are read and dropped.  The
 * caller removes the temporary files; a file whose upload did not complete
 * is removed by the library and adds nothing.  Any other body is not read. */
FORMWICK_API varlist *CGI_get_post(varlist *list, const char *tmpl) FORMWICK_NOEXCEPT;

/* A new list of the request's cookies, query string and body, in that order
 * (CGI_get_cookie, CGI_get_query, CGI_get_post); null when there are none. */
FORMWICK_API varlist *CGI_get_all(const char *tmpl) FORMWICK_NOEXCEPT;

/* 1 when value number index (from 0) of name is the path of a temporary file
 * that this list's multipart reader created; 0 for every other value, an
 * absent name, an index out of range or a null list.  A null name means the
 * current name of the walk.  A text that merely looks like such a path (from
 * a cookie, the query string or a form field) gives 0. */
FORMWICK_API int CGI_is_upload(varlist *list, const char *name, int index) FORMWICK_NOEXCEPT;

/* ---- URL encoding ------------------------------------------------------ */
/* Encoders write letters and digits as they are, bytes found in keep (null
 * or "" for none) as they are, a space as "+", and every other byte as "%"
 * and two upper-case hex digits.  Every result is a new block that the
 * caller releases with free(). */

/* The encoded text; null when text is null. */
FORMWICK_API char *CGI_encode_url(const char *text, const char *keep) FORMWICK_NOEXCEPT;

/* The decoded text ("+" a space, "%XX" in either case one byte; a "%"
 * without two hex digits stays); null when text is null. */
FORMWICK_API char *CGI_decode_url(const char *text) FORMWICK_NOEXCEPT;

/* A query string "name=value&name=value" from the texts after keep, taken
 * as name, value, name, value ... up to a null pointer; a name without a
 * value is left out.  Null when the first text is null. */
FORMWICK_API char *CGI_encode_query(const char *keep, ...) FORMWICK_NOEXCEPT;

/* A query string of every value of every name of list, the values of one
 * name together in list order; null for the empty list.  The list, its walk
 * included, is left unchanged. */
FORMWICK_API char *CGI_encode_varlist(varlist *list, const char *keep) FORMWICK_NOEXCEPT;

/* ---- HTML entities ----------------------------------------------------- */

/* A copy of text with &, <, >, ", ', CR and LF written as character
 * references ("&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&#13;", "&#10;");
 * every other byte is copied.  Null when text is null; free() the result. */
FORMWICK_API char *CGI_encode_entity(const char *text) FORMWICK_NOEXCEPT;

/* ---- Base64 and hexadecimal -------------------------------------------- */
/* Decoders return a new block holding the bytes and one NUL after them (not
 * counted), and store the count in *length when length is not null.  The
 * caller releases every result with free(). */

/* Standard base64 with "=" padding and no line breaks; null when bytes is
 * null or length is 0 or less. */
FORMWICK_API char *CGI_encode_base64(const void *bytes, int32_t length) FORMWICK_NOEXCEPT;

/* Decodes base64 leniently: every byte outside the alphabet ("=", blanks,
 * line breaks included) is skipped wherever it stands, and a single
 * leftover symbol is dropped.  Null only when text is null. */
FORMWICK_API void *CGI_decode_base64(const char *text, int32_t *length) FORMWICK_NOEXCEPT;

/* Two upper-case hex digits per byte; null when bytes is null or length is
 * 0 or less. */
FORMWICK_API char *CGI_encode_hex(const void *bytes, int32_t length) FORMWICK_NOEXCEPT;

/* Reads hex digits of either case, two per byte.  Null, with *length left
 * as it was, when text is null, of odd length or holds any other byte. */
FORMWICK_API void *CGI_decode_hex(const char *text, int32_t *length) FORMWICK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* FORMWICK_H */
