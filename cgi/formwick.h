/* SPDX-License-Identifier: MIT */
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
 *  - Texts handed in are copied.  Texts handed out by lookups belong to the
 *    list and live until CGI_free_varlist; an array of CGI_lookup_all lives
 *    until a value is added to its name, or the list is released.
 *  - Running out of memory ends the process with
 *    "Formwick Library out of memory\n" on standard error and exit status 1;
 *    no operation reports an allocation failure to its caller.  The
 *    temporary files that the gathering in progress had made are removed
 *    first, since its caller never received them.
 *  - A list is used by one thread at a time.
 */
#ifndef FORMWICK_H
#define FORMWICK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define FORMWICK_NOEXCEPT noexcept
extern "C" {
#else
#define FORMWICK_NOEXCEPT
#endif

#if defined(__GNUC__)
#define FORMWICK_API __attribute__((visibility("default")))
/* A variadic call must end with a null pointer; the compiler checks. */
#define FORMWICK_SENTINEL __attribute__((sentinel))
#else
#define FORMWICK_API
#define FORMWICK_SENTINEL
#endif

/* The texts are stored inline, behind each record, as C99 flexible array
 * members, which C++ compilers accept as an extension; a C++ caller's
 * -pedantic is not about its own code here. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

/* One value of a variable.  READ-ONLY for callers. */
typedef struct varvalue {
  struct varvalue *next; /* next value of the same name; null in the last */
  int upload;            /* 1: the path of a temporary file that this list's
                            multipart reader made (see CGI_is_upload) */
  char value[];          /* the value text, stored inline */
} varvalue;

/* The library's bookkeeping of a list (its storage and name index); held by
 * the head, opaque. */
struct varindex;

/*
 * One node per distinct name, in order of first arrival.  READ-ONLY for
 * callers: walk `next` from the head and each node's values from `first`.
 *
 * Callers read next, count, first, last and name.  The fields marked
 * "library" are the library's bookkeeping, kept in this order so that the
 * layout stays what compiled callers know: they mean nothing to callers and
 * may change meaning.
 */
typedef struct varlist {
  struct varlist *next;    /* node of the next name; null in the last */
  struct varlist *tail;    /* library; head only: last node of the list */
  struct varlist *cursor;  /* library; head only: current name of the walk */
  int32_t count;           /* number of values of this name, at least 1 */
  varvalue *first;         /* first value; never null */
  varvalue *last;          /* last value */
  const char **all_values; /* library: the CGI_lookup_all array, or null */
  struct varindex *index;  /* library; head only: storage and name index */
  char name[];             /* the name text, stored inline */
} varlist;

#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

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
 * An application/x-www-form-urlencoded body (that media type, case aside,
 * alone or followed by optional blanks and ";" with parameters such as
 * "; charset=UTF-8", which are ignored) is read when CONTENT_LENGTH is
 * positive: exactly that many bytes, and nothing is added when fewer arrive.
 * A multipart/form-data body is read up to its closing delimiter; each
 * uploaded file goes to a new temporary file made by mkstemp from tmpl
 * (which ends in "XXXXXX") and adds two values to its field: the temporary
 * file's path, then the file name the browser sent.  With a null tmpl
 * uploaded files are read and dropped.  The caller removes the temporary
 * files (CGI_remove_uploads); a file whose upload did not complete is
 * removed by the library and adds nothing.  Any other body is not read.  No
 * limit applies but memory: CGI_read_request reads with limits. */
FORMWICK_API varlist *CGI_get_post(varlist *list, const char *tmpl) FORMWICK_NOEXCEPT;

/* A new list of the request's cookies, query string and body, in that order
 * (CGI_get_cookie, CGI_get_query, CGI_get_post); null when there are none. */
FORMWICK_API varlist *CGI_get_all(const char *tmpl) FORMWICK_NOEXCEPT;

/* 1 when value number index (from 0) of name is the path of a temporary file
 * that this list's multipart reader created; 0 for every other value, an
 * absent name, an index out of range or a null list.  A null name means the
 * current name of the walk.  A text that merely looks like such a path (from
 * a cookie, the query string or a form field) gives 0.  Asking for the
 * values of a name in turn costs constant time each: the answer comes from
 * the name's CGI_lookup_all array, which this call builds when it is
 * missing. */
FORMWICK_API int CGI_is_upload(varlist *list, const char *name, int index) FORMWICK_NOEXCEPT;

/* ---- Reading a request with limits ------------------------------------- */
/* The operations above read the process's environment and standard input
 * with no limit but memory.  CGI_read_request reads a request from a source
 * the caller names, bounded by limits, and says how the reading ended. */

/* A limit field set to this does not limit. */
#define CGI_UNLIMITED (-1)

/* What one request may hold.  Each field is a count or a number of bytes;
 * CGI_UNLIMITED (any negative number) switches that limit off.
 * CGI_default_limits gives the defaults, taken from what other form readers
 * settled on after attacks on them:
 *   body_bytes    8 MiB    bytes of the whole body (PHP post_max_size)
 *   form_bytes    500000   bytes of a URL-encoded body, which is held whole
 *                          in memory (Werkzeug max_form_memory_size)
 *   parts         1000     parts of a multipart body (Go, hapi, Werkzeug)
 *   files         20       uploaded files (PHP max_file_uploads)
 *   variables     1000     values added to the list from every source; an
 *                          upload adds two (PHP max_input_vars)
 *   file_bytes    2 MiB    bytes of one uploaded file (PHP
 *                          upload_max_filesize)
 *   value_bytes   500000   bytes of one text value, decoded (Werkzeug
 *                          max_form_memory_size)
 *   header_bytes  8190     bytes of one line of a multipart body's framing:
 *                          a part header, the opening line, the rest of a
 *                          delimiter's line (Apache LimitRequestFieldSize) */
typedef struct CGI_limits {
  int64_t body_bytes;
  int64_t form_bytes;
  int64_t parts;
  int64_t files;
  int64_t variables;
  int64_t file_bytes;
  int64_t value_bytes;
  int64_t header_bytes;
} CGI_limits;

/* Which limit stopped a reading. */
typedef enum CGI_limit {
  CGI_LIMIT_NONE = 0,
  CGI_LIMIT_BODY_BYTES,
  CGI_LIMIT_FORM_BYTES,
  CGI_LIMIT_PARTS,
  CGI_LIMIT_FILES,
  CGI_LIMIT_VARIABLES,
  CGI_LIMIT_FILE_BYTES,
  CGI_LIMIT_VALUE_BYTES,
  CGI_LIMIT_HEADER_BYTES
} CGI_limit;

/* How a reading ended. */
typedef struct CGI_outcome {
  /* The limit that stopped the reading, or CGI_LIMIT_NONE. */
  CGI_limit limit;
  /* 1 when the body was read to its end: a multipart body up to its closing
   * delimiter, a URL-encoded one to its last announced byte; also 1 when the
   * request has no body that the library reads.  0 when the input ended
   * early, the multipart framing broke off, or a limit stopped the reading. */
  int body_complete;
  /* 0, or the errno of the first upload whose temporary file could not be
   * made or written (a full disk, no inodes left).  That upload adds no
   * value; the reading goes on. */
  int write_error;
  /* Bytes of the body read. */
  int64_t body_bytes;
} CGI_outcome;

/* Reads up to size bytes of a request body into buffer.  Returns the count,
 * 0 at the end of the body, or -1 on an error, which ends the body too. */
typedef long (*CGI_read_function)(void *context, char *buffer, size_t size);

/* Where a request comes from.  A zeroed source is the process's own CGI
 * request: its environment and standard input. */
typedef struct CGI_source {
  /* The request's variables as "NAME=value" texts, closed by a null pointer
   * (an envp array); null for the process environment. */
  const char *const *environment;
  /* The body: read through read(context, ...) when read is set, else from
   * the stream body, else from standard input.  A stream is left just
   * behind the last byte of the body that was read; a read function may be
   * asked for more than the body holds, and what it gives beyond the body
   * is dropped. */
  CGI_read_function read;
  void *context;
  FILE *body;
} CGI_source;

/* The defaults above. */
FORMWICK_API CGI_limits CGI_default_limits(void) FORMWICK_NOEXCEPT;

/* A short text naming the limit ("too many files"), for messages; never
 * null. */
FORMWICK_API const char *CGI_describe_limit(CGI_limit limit) FORMWICK_NOEXCEPT;

/* Reads the request of source (null: the process's own) as CGI_get_all
 * does, cookies, query string and body in that order, into a new list, with
 * uploads spooled to temporary files made from tmpl.  limits may be null for
 * no limits at all.  When outcome is not null it receives how the reading
 * ended.
 *
 * When a limit is reached, the reading stops at once, every temporary file
 * this reading made is removed, and the result is null: nothing of a refused
 * request is kept.  Otherwise the list is returned as far as it could be
 * read, as by CGI_get_all, and its uploads are the caller's, to be removed
 * with CGI_remove_uploads.
 *
 * Threads: the library keeps no state between calls, and two requests read
 * on two threads at once, each from its own source into its own list, share
 * nothing.  The process environment and standard input are one per process:
 * only one thread at a time may read with them (a null source or one that
 * leaves them in place).  The codecs may run on any thread at any time. */
FORMWICK_API varlist *CGI_read_request(const CGI_source *source, const char *tmpl,
                                       const CGI_limits *limits,
                                       CGI_outcome *outcome) FORMWICK_NOEXCEPT;

/* Removes the temporary file of every value of list that CGI_is_upload
 * marks, and takes the mark off, so that a second call cannot remove a file
 * that has since been made under the same name.  Only files this list's
 * reader made are touched; a path that arrived as text never is.  Returns
 * the number of files removed.  Null does nothing. */
FORMWICK_API int CGI_remove_uploads(varlist *list) FORMWICK_NOEXCEPT;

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
FORMWICK_API char *CGI_encode_query(const char *keep, ...) FORMWICK_NOEXCEPT FORMWICK_SENTINEL;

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
