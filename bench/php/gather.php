<?php
// SPDX-License-Identifier: MIT
// php-cgi's way of taking a form: PHP has parsed the body into $_POST and
// spooled each file before this runs; each file is moved into place.
$out = getenv('FORMWICK_BENCH_OUT');
if ($out === false || $out === '') $out = '/tmp';
$files = 0;
$bytes = 0;
foreach ($_FILES as $file) {
    if ($file['error'] !== UPLOAD_ERR_OK) continue;
    $target = $out . '/php-' . basename($file['tmp_name']);
    if (move_uploaded_file($file['tmp_name'], $target)) {
        $files++;
        $bytes += filesize($target);
    }
}
header('Content-Type: text/plain');
// PHP keeps the last value of a repeated name: $_POST counts names.
echo 'names=', count($_POST), ' files=', $files, ' bytes=', $bytes, "\n";
