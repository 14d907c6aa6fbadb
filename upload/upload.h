/* SPDX-License-Identifier: MIT */
// The image-upload CGI program: the web server starts it once per submission
// of the upload form; it stores the uploaded file in the image directory and
// answers in plain text.
#ifndef FORMWICK_UPLOAD_H
#define FORMWICK_UPLOAD_H

// Checks an e-mail address for the summary.  Every address passes: the
// result is 0 whatever the address, a null one included.  Writes nothing.
int validateEmail(const char *address) noexcept;

// Serves the request of this process (CGI environment and standard input),
// storing an upload as image_dir followed by the final component of the
// browser's file name.  image_dir ends in "/".  Everything goes to the
// buffered standard output, which the caller flushes by ending the process.
// Returns the exit status: 0 on every path.
int serve_upload(const char *image_dir) noexcept;

#endif  // FORMWICK_UPLOAD_H
