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
 * text belongs to the list. */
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

#ifdef __cplusplus
}
#endif

#endif /* FORMWICK_H */
