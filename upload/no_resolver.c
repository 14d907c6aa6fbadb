/* SPDX-License-Identifier: MIT */
/* Linked into the statically linked program only.  libfcgi can open a
 * listening socket on a host name (FCGX_OpenSocket), which the program never
 * does: it serves the socket it is handed on standard input.  glibc cannot
 * resolve names in a static program anyway (its resolver loads shared
 * libraries at run time, and warns at link time that it will), so the one
 * call libfcgi makes resolves nothing here, as it would fail there. */
#include <netdb.h>
#include <stddef.h>

struct hostent *gethostbyname(const char *name) {
  (void)name;
  h_errno = NO_RECOVERY;
  return NULL;
}
