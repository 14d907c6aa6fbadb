/* SPDX-License-Identifier: MIT */
/* A CGI program that shows every variable of its request as an HTML page:
 * one table per source (cookies, query string, body), each gathered into a
 * list of its own.  An uploaded file is shown by the name the browser sent
 * and the size of its temporary file.  The program that gathers a request
 * owns the temporary files it is given: CGI_remove_uploads removes them
 * before the lists are released. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "formwick.h"

/* Anything that came from the request may hold markup. */
static void put_html(const char *text) {
  char *html = CGI_encode_entity(text);
  fputs(html, stdout);
  free(html);
}

static void put_table(const char *title, varlist *list) {
  printf("<h2>%s</h2>\n<table>\n", title);
  puts("<tr><th>name</th><th>value</th><th>upload size</th></tr>");
  for (const char *name = CGI_first_name(list); name != NULL; name = CGI_next_name(list)) {
    /* A null name means the name the walk is on. */
    const char *const *values = CGI_lookup_all(list, NULL);
    for (int i = 0; values[i] != NULL; i++) {
      fputs("<tr><td>", stdout);
      put_html(name);
      fputs("</td><td>", stdout);
      /* An upload is two values: the temporary file, then the file name the
       * browser sent.  Only CGI_is_upload tells a real one from a text that
       * looks like a path. */
      if (CGI_is_upload(list, NULL, i) && values[i + 1] != NULL) {
        struct stat st;
        long long size = stat(values[i], &st) == 0 ? (long long)st.st_size : -1;
        put_html(values[i + 1]);
        printf("</td><td>%lld", size);
        i++;
      } else {
        put_html(values[i]);
        fputs("</td><td>", stdout);
      }
      puts("</td></tr>");
    }
  }
  puts("</table>");
}

int main(void) {
  /* Uploads are spooled under TMPDIR when the server sets it. */
  const char *dir = getenv("TMPDIR");
  char tmpl[4096];
  snprintf(tmpl, sizeof tmpl, "%s/dump-XXXXXX", dir != NULL && dir[0] != '\0' ? dir : "/tmp");

  /* The header goes first, so that even a request the library cannot finish
   * gets a valid answer. */
  fputs("Content-Type: text/html; charset=utf-8\r\n\r\n", stdout);
  varlist *cookies = CGI_get_cookie(NULL);
  varlist *query = CGI_get_query(NULL);
  varlist *body = CGI_get_post(NULL, tmpl);

  fputs(
      "<!DOCTYPE html>\n"
      "<html><head><meta charset=\"utf-8\"><title>Request variables</title></head>\n"
      "<body>\n<h1>Request variables</h1>\n",
      stdout);
  put_table("Cookies", cookies);
  put_table("Query string", query);
  put_table("Body", body);
  puts("</body></html>");

  CGI_remove_uploads(body);
  CGI_free_varlist(cookies);
  CGI_free_varlist(query);
  CGI_free_varlist(body);
  return 0;
}
