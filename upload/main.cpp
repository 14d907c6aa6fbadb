// SPDX-License-Identifier: MIT
// Entry of the upload program.  Each copy of the program is built from this
// file with its own image directory (FORMWICK_IMAGE_DIR, from CMake).
#include "upload.h"

#ifndef FORMWICK_IMAGE_DIR
#error "FORMWICK_IMAGE_DIR must name the image directory, closing slash included"
#endif
static_assert(sizeof(FORMWICK_IMAGE_DIR) >= 2 &&
                  FORMWICK_IMAGE_DIR[sizeof(FORMWICK_IMAGE_DIR) - 2] == '/',
              "FORMWICK_IMAGE_DIR must end in a slash");

// Arguments are ignored: the request comes only through the CGI contract.
int main() {
  return serve_upload(FORMWICK_IMAGE_DIR);
}
