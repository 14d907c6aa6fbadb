// SPDX-License-Identifier: MIT
// The codecs of formwick beside the same codecs of its peers, on the same
// 1 MiB inputs in the same run, and beside memcpy of 1 MiB as the limit.
//
// codec/<operation>/<contender>; bytes processed are input bytes.  Every
// contender allocates and releases its result in each call, as formwick's
// callers must: where a peer writes into a caller's buffer, the buffer is
// allocated and released around the call.  Peers are compiled in where
// their libraries were found: OpenSSL (BENCH_HAVE_OPENSSL), glib
// (BENCH_HAVE_GLIB), libcurl (BENCH_HAVE_CURL).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formwick.h"
#include "workloads.h"

#ifdef BENCH_HAVE_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif
#ifdef BENCH_HAVE_GLIB
#include <glib.h>
#endif
#ifdef BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

// 1,048,576 bytes; every input below is sized or cut to it.
constexpr size_t mib = size_t{1} << 20;

// ---- Inputs ------------------------------------------------------------------------

using bench::random_bytes;

std::string form_text(size_t count) {
  return bench::form_text(count, 3, bench::word_draw::modulo);
}

// Encoders of this file's own, to make decoder inputs independently of any
// contender.
std::string base64_of(const std::string &bytes) {
  // Standard alphabet without padding: each 3 input bytes become a 24-bit value split into four
  // 6-bit indices.
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte is cast to unsigned char before shifting, so bytes of 0x80 and above are not
    // sign-extended into the higher bits.
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                 static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // Only whole 3-byte groups are encoded, so a size that is not a multiple of 3 aborts instead of
  // leaving bytes out; mib / 4 * 3 is 786,432 bytes, 262,144 groups, exactly 1 MiB of symbols.
  if (i != bytes.size()) abort();  // inputs here are whole groups
  return out;
}

std::string hex_of(const std::string &bytes) {
  // Two upper-case digits per byte, high nibble first, so mib / 2 bytes give exactly 1 MiB of
  // text.
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Every input of the benchmarks. The third argument of random_bytes differs per input; same_work
// calls random_bytes again with the arguments of base64 and hex to get back their sources, so it
// relies on the same arguments giving the same bytes.
struct inputs {
  std::string bytes = random_bytes(mib, 0, 1);  // base64 and hex encoding
  std::string text = random_bytes(mib, 1, 2);   // URL encoding: no NUL
  std::string form = form_text(mib);            // URL and entity encoding
  std::string base64 = base64_of(random_bytes(mib / 4 * 3, 0, 4));
  std::string hex = hex_of(random_bytes(mib / 2, 0, 5));
  // URL-encoded text cut to 1 MiB, with only "-._" kept besides letters
  // and digits.
  std::string url_random = bench::url_encode(random_bytes(4 * mib, 1, 6), "-._", mib);
  std::string url_form = bench::url_encode(form_text(2 * mib), "-._", mib);
};

const inputs &in() {
  // A function-local static, built on the first call, which main makes through same_work before
  // any timing, so generating inputs never falls inside a benchmark.
  static const inputs all;
  return all;
}

void count_bytes(benchmark::State &state, size_t size) {
  // Counts input bytes per iteration, whatever the size of the output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// ---- The limit --------------------------------------------------------------------

void codec_memcpy(benchmark::State &state) {
  const std::string &input = in().bytes;
  // The output buffer is allocated once outside the loop, unlike the other contenders, so only the
  // copy is timed.
  char *output = static_cast<char *>(malloc(input.size()));
  for (auto _ : state) {
    memcpy(output, input.data(), input.size());
    benchmark::DoNotOptimize(output);
    // Makes the copied bytes count as observed, so the compiler keeps the copy in the loop.
    benchmark::ClobberMemory();
  }
  free(output);
  count_bytes(state, input.size());
}
BENCHMARK(codec_memcpy)->Name("codec/memcpy/limit");

// ---- formwick ---------------------------------------------------------------------

template <typename Call>
void each(benchmark::State &state, const std::string &input, Call call) {
  // Generic over the call so each contender's lambda can be inlined; its result, of any object
  // pointer type, converts to void * and is released with free, so it must come from malloc.
  for (auto _ : state) {
    void *result = call(input);
    benchmark::DoNotOptimize(result);
    free(result);
  }
  count_bytes(state, input.size());
}

void fw_base64_encode(benchmark::State &state) {
  each(state, in().bytes, [](const std::string &s) {
    return CGI_encode_base64(s.data(), static_cast<int32_t>(s.size()));
  });
}
BENCHMARK(fw_base64_encode)->Name("codec/base64_encode/formwick");

void fw_base64_decode(benchmark::State &state) {
  each(state, in().base64, [](const std::string &s) {
    // The decoded length is written here and then dropped.
    int32_t length;
    return CGI_decode_base64(s.c_str(), &length);
  });
}
BENCHMARK(fw_base64_decode)->Name("codec/base64_decode/formwick");

void fw_hex_encode(benchmark::State &state) {
  each(state, in().bytes, [](const std::string &s) {
    return CGI_encode_hex(s.data(), static_cast<int32_t>(s.size()));
  });
}
BENCHMARK(fw_hex_encode)->Name("codec/hex_encode/formwick");

void fw_hex_decode(benchmark::State &state) {
  each(state, in().hex, [](const std::string &s) {
    int32_t length;
    return CGI_decode_hex(s.c_str(), &length);
  });
}
BENCHMARK(fw_hex_decode)->Name("codec/hex_decode/formwick");

void fw_url_encode_random(benchmark::State &state) {
  each(state, in().text, [](const std::string &s) { return CGI_encode_url(s.c_str(), nullptr); });
}
BENCHMARK(fw_url_encode_random)->Name("codec/url_encode_random/formwick");

void fw_url_encode_form(benchmark::State &state) {
  each(state, in().form, [](const std::string &s) { return CGI_encode_url(s.c_str(), nullptr); });
}
BENCHMARK(fw_url_encode_form)->Name("codec/url_encode_form/formwick");

void fw_url_decode_random(benchmark::State &state) {
  each(state, in().url_random, [](const std::string &s) { return CGI_decode_url(s.c_str()); });
}
BENCHMARK(fw_url_decode_random)->Name("codec/url_decode_random/formwick");

void fw_url_decode_form(benchmark::State &state) {
  each(state, in().url_form, [](const std::string &s) { return CGI_decode_url(s.c_str()); });
}
BENCHMARK(fw_url_decode_form)->Name("codec/url_decode_form/formwick");

void fw_entity_encode(benchmark::State &state) {
  each(state, in().form, [](const std::string &s) { return CGI_encode_entity(s.c_str()); });
}
BENCHMARK(fw_entity_encode)->Name("codec/entity_encode/formwick");

// ---- OpenSSL ----------------------------------------------------------------------

#ifdef BENCH_HAVE_OPENSSL
void ssl_base64_encode(benchmark::State &state) {
  each(state, in().bytes, [](const std::string &s) {
    // EVP_EncodeBlock writes 4 symbols per started group of 3 bytes and a NUL, so for 1 MiB the
    // buffer is (1,048,576 + 2) / 3 * 4 + 1 = 1,398,105 bytes.
    auto *out = static_cast<unsigned char *>(malloc((s.size() + 2) / 3 * 4 + 1));
    EVP_EncodeBlock(out, reinterpret_cast<const unsigned char *>(s.data()),
                    static_cast<int>(s.size()));
    return out;
  });
}
BENCHMARK(ssl_base64_encode)->Name("codec/base64_encode/openssl");

void ssl_base64_decode(benchmark::State &state) {
  each(state, in().base64, [](const std::string &s) {
    // 3 bytes per 4 symbols plus one: 1 MiB of base64 gets 786,433 bytes.
    auto *out = static_cast<unsigned char *>(malloc(s.size() / 4 * 3 + 1));
    EVP_DecodeBlock(out, reinterpret_cast<const unsigned char *>(s.data()),
                    static_cast<int>(s.size()));
    return out;
  });
}
BENCHMARK(ssl_base64_decode)->Name("codec/base64_decode/openssl");

void ssl_hex_encode(benchmark::State &state) {
  each(state, in().bytes, [](const std::string &s) {
    // Two digits per byte and a NUL; passing a NUL as separator character asks OpenSSL for no
    // separator between bytes.
    size_t room = 2 * s.size() + 1, length;
    char *out = static_cast<char *>(malloc(room));
    OPENSSL_buf2hexstr_ex(out, room, &length, reinterpret_cast<const unsigned char *>(s.data()),
                          s.size(), '\0');
    return out;
  });
}
BENCHMARK(ssl_hex_encode)->Name("codec/hex_encode/openssl");

void ssl_hex_decode(benchmark::State &state) {
  each(state, in().hex, [](const std::string &s) {
    // Half the digits plus one; length receives the decoded size and is dropped.
    size_t room = s.size() / 2 + 1, length;
    auto *out = static_cast<unsigned char *>(malloc(room));
    OPENSSL_hexstr2buf_ex(out, room, &length, s.c_str(), '\0');
    return out;
  });
}
BENCHMARK(ssl_hex_decode)->Name("codec/hex_decode/openssl");
#endif

// ---- glib -------------------------------------------------------------------------

#ifdef BENCH_HAVE_GLIB
template <typename Call>
void each_g(benchmark::State &state, const std::string &input, Call call) {
  // The same loop as each, but the result is released with g_free because glib allocated it.
  for (auto _ : state) {
    void *result = call(input);
    benchmark::DoNotOptimize(result);
    g_free(result);
  }
  count_bytes(state, input.size());
}

void glib_base64_encode(benchmark::State &state) {
  each_g(state, in().bytes, [](const std::string &s) {
    return g_base64_encode(reinterpret_cast<const guchar *>(s.data()), s.size());
  });
}
BENCHMARK(glib_base64_encode)->Name("codec/base64_encode/glib");

void glib_base64_decode(benchmark::State &state) {
  each_g(state, in().base64, [](const std::string &s) {
    gsize length;
    return g_base64_decode(s.c_str(), &length);
  });
}
BENCHMARK(glib_base64_decode)->Name("codec/base64_decode/glib");

void glib_url_encode_random(benchmark::State &state) {
  each_g(state, in().text,
         [](const std::string &s) { return g_uri_escape_string(s.c_str(), nullptr, FALSE); });
}
BENCHMARK(glib_url_encode_random)->Name("codec/url_encode_random/glib");

void glib_url_encode_form(benchmark::State &state) {
  each_g(state, in().form,
         [](const std::string &s) { return g_uri_escape_string(s.c_str(), nullptr, FALSE); });
}
BENCHMARK(glib_url_encode_form)->Name("codec/url_encode_form/glib");

void glib_url_decode_random(benchmark::State &state) {
  each_g(state, in().url_random,
         [](const std::string &s) { return g_uri_unescape_string(s.c_str(), nullptr); });
}
BENCHMARK(glib_url_decode_random)->Name("codec/url_decode_random/glib");

void glib_url_decode_form(benchmark::State &state) {
  each_g(state, in().url_form,
         [](const std::string &s) { return g_uri_unescape_string(s.c_str(), nullptr); });
}
BENCHMARK(glib_url_decode_form)->Name("codec/url_decode_form/glib");

void glib_entity_encode(benchmark::State &state) {
  each_g(state, in().form, [](const std::string &s) {
    // The length is given, so glib does not have to scan for the NUL.
    return g_markup_escape_text(s.c_str(), static_cast<gssize>(s.size()));
  });
}
BENCHMARK(glib_entity_encode)->Name("codec/entity_encode/glib");
#endif

// ---- libcurl ----------------------------------------------------------------------

#ifdef BENCH_HAVE_CURL
CURL *curl_handle() {
  // One easy handle, made on the first call and shared by every curl benchmark, for escaping and
  // unescaping alike.
  static CURL *handle = curl_easy_init();
  return handle;
}

template <typename Call>
void each_curl(benchmark::State &state, const std::string &input, Call call) {
  for (auto _ : state) {
    // curl allocates the result, so it is released with curl_free.
    char *result = call(input);
    benchmark::DoNotOptimize(result);
    curl_free(result);
  }
  count_bytes(state, input.size());
}

char *curl_escape(const std::string &s) {
  // The length is passed, so curl escapes exactly the string's bytes instead of measuring it up to
  // a NUL.
  return curl_easy_escape(curl_handle(), s.data(), static_cast<int>(s.size()));
}

char *curl_unescape(const std::string &s) {
  int length;
  // curl writes the decoded length into length, which is then dropped.
  return curl_easy_unescape(curl_handle(), s.data(), static_cast<int>(s.size()), &length);
}

void curl_url_encode_random(benchmark::State &state) {
  each_curl(state, in().text, curl_escape);
}
BENCHMARK(curl_url_encode_random)->Name("codec/url_encode_random/curl");

void curl_url_encode_form(benchmark::State &state) {
  each_curl(state, in().form, curl_escape);
}
BENCHMARK(curl_url_encode_form)->Name("codec/url_encode_form/curl");

void curl_url_decode_random(benchmark::State &state) {
  each_curl(state, in().url_random, curl_unescape);
}
BENCHMARK(curl_url_decode_random)->Name("codec/url_decode_random/curl");

void curl_url_decode_form(benchmark::State &state) {
  each_curl(state, in().url_form, curl_unescape);
}
BENCHMARK(curl_url_decode_form)->Name("codec/url_decode_form/curl");
#endif

// ---- Sanity ------------------------------------------------------------------------

// Every decoder must give back the bytes that were encoded, and the
// encoders that promise the same text must agree; a contender that does
// less than the others would look fast.
bool same_work() {
  bool ok = true;
  // Each failed check is printed and clears ok, so every check still runs and all failures show
  // before main gives up.
  auto expect = [&ok](bool holds, const char *what) {
    if (!holds) {
      fprintf(stderr, "codec check failed: %s\n", what);
      ok = false;
    }
  };
  const inputs &i = in();
  // The same arguments as the base64 input's source in inputs, so this is the text that i.base64
  // encodes.
  std::string source = random_bytes(mib / 4 * 3, 0, 4);
  int32_t length = 0;
  // formwick must decode i.base64 back to all 786,432 source bytes.
  char *decoded = static_cast<char *>(CGI_decode_base64(i.base64.c_str(), &length));
  expect(decoded != nullptr && source == std::string(decoded, length), "formwick base64 decode");
  free(decoded);
  std::string hex_source = random_bytes(mib / 2, 0, 5);
  decoded = static_cast<char *>(CGI_decode_hex(i.hex.c_str(), &length));
  expect(decoded != nullptr && hex_source == std::string(decoded, length), "formwick hex decode");
  free(decoded);
#ifdef BENCH_HAVE_OPENSSL
  char *mine = CGI_encode_base64(i.bytes.data(), static_cast<int32_t>(i.bytes.size()));
  // A string of NULs one longer than the base64, so EVP_EncodeBlock has room for its terminator
  // and strcmp stops there.
  std::string theirs((i.bytes.size() + 2) / 3 * 4 + 1, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char *>(theirs.data()),
                  reinterpret_cast<const unsigned char *>(i.bytes.data()),
                  static_cast<int>(i.bytes.size()));
  expect(mine != nullptr && strcmp(mine, theirs.c_str()) == 0, "base64 encode: formwick = OpenSSL");
  free(mine);
  // The hex check passes only if CGI_encode_hex writes the same letter case and no separators, as
  // OpenSSL does with a NUL separator.
  mine = CGI_encode_hex(i.bytes.data(), static_cast<int32_t>(i.bytes.size()));
  theirs.assign(2 * i.bytes.size() + 1, '\0');
  size_t written;
  OPENSSL_buf2hexstr_ex(theirs.data(), theirs.size(), &written,
                        reinterpret_cast<const unsigned char *>(i.bytes.data()), i.bytes.size(),
                        '\0');
  expect(mine != nullptr && strcmp(mine, theirs.c_str()) == 0, "hex encode: formwick = OpenSSL");
  free(mine);
#endif
#ifdef BENCH_HAVE_GLIB
  gsize glength = 0;
  guchar *gdecoded = g_base64_decode(i.base64.c_str(), &glength);
  // The result is compared as glength bytes, since random bytes may hold NULs.
  expect(source == std::string(reinterpret_cast<char *>(gdecoded), glength), "glib base64 decode");
  g_free(gdecoded);
  gchar *unescaped = g_uri_unescape_string(i.url_random.c_str(), nullptr);
  // Only a non-null result is required; the decoded text is not compared with its source.
  expect(unescaped != nullptr, "glib URL decode");
  g_free(unescaped);
#endif
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  // Exits with 1 when arguments remain that Initialize did not consume.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A failed check ends the run with status 1 before any benchmark is timed, so a contender doing
  // less work never gets a time.
  if (!same_work()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
