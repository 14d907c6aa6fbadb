<?php
// SPDX-License-Identifier: MIT
//
// The upload program's work done in PHP, for php-fpm in the FastCGI
// benchmarks: PHP has parsed the body and spooled the file before this runs;
// the file in uploadfield is moved into the image directory
// (FORMWICK_BENCH_IMAGES, a FastCGI parameter) under the final component of
// the browser's file name, never over an existing file nor under a name
// that starts with a dot, and the answer is the same plain-text summary.
header('Content-Type: text/plain');
$images = getenv('FORMWICK_BENCH_IMAGES');
$file = $_FILES['uploadfield'] ?? null;
if ($images === false || $images === '' || !is_array($file) || !is_string($file['name'])
    || $file['error'] !== UPLOAD_ERR_OK) {
    echo "you gotta be kidding me, right?\r\n";
    exit;
}
$name = basename($file['name']);
$target = rtrim($images, '/') . '/' . $name;
if ($name === '' || $name[0] === '.' || file_exists($target)
    || !move_uploaded_file($file['tmp_name'], $target)) {
    echo "Error uploading file, maybe the file already exists?\r\n";
    exit;
}
chmod($target, 0600);
$field = function (string $key): string {
    $value = $_POST[$key] ?? '';
    return is_string($value) ? $value : '';
};
echo "File uploaded successfully\r\n\r\nSummary Informations:\r\n",
    'Your Name: ', $field('name'), "\r\n",
    'Your email: ', $field('email'), "\r\n",
    'Image Description: ', $field('description'), "\r\n",
    'Uploaded Filename: ', $name, "\r\n";
