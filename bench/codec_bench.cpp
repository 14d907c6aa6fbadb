// SPDX-License-Identifier: MIT
// Throughput of the codecs on 1 MiB of input each, beside a plain memcpy of
// 1 MiB as the ceiling.  Bytes processed are input bytes; every call
// allocates and releases its result, as callers do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "formwick.h"

namespace {

constexpr size_t mib = size_t{1} << 20;

// Random bytes; with text set, none of them is NUL.
std::string random_bytes(size_t count, bool text) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(text ? 1 : 0, 255);
  std::string out(count, '\0');
  for (char &c : out)
    c = static_cast<char>(byte(rng));
  return out;
}

// Text as people type it into forms: words, spaces, some punctuation, a
// little UTF-8 and, now and then, markup characters.
std::string form_text(size_t count) {
  static const char *const words[] = {
      "the",  "upload", "form", "J\xc3\xb6rg", "M\xc3\xbcller", "picture",        "of",   "a",
      "cat",  "12",     "Main", "St.",         "email",         "jm@example.org", "100%", "sure,",
      "'ok'", "<b>",    "&",    "caf\xc3\xa9", "2024-06-07",
  };
  std::mt19937 rng(2);
  std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
  std::string out;
  while (out.size() < count) {
    out += words[pick(rng)];
    out += rng() % 12 == 0 ? "\r\n" : " ";
  }
  out.resize(count);
  return out;
}

// The first count bytes of what encode makes of source.
template <typename Encode>
std::string encoded_prefix(size_t count, const std::string &source, Encode encode) {
  char *block = encode(source);
  std::string out(block, count);
  free(block);
  return out;
}

void free_each(benchmark::State &state, const std::string &input, void *(*run)(const char *)) {
  for (auto _ : state) {
    void *result = run(input.c_str());
    benchmark::DoNotOptimize(result);
    free(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

void BM_CodecMemcpy(benchmark::State &state) {
  const std::string input = random_bytes(mib, false);
  std::string output(mib, '\0');
  for (auto _ : state) {
    memcpy(output.data(), input.data(), mib);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mib));
}
BENCHMARK(BM_CodecMemcpy);

void BM_CodecBase64Encode(benchmark::State &state) {
  const std::string input = random_bytes(mib, false);
  for (auto _ : state) {
    char *result = CGI_encode_base64(input.data(), static_cast<int32_t>(input.size()));
    benchmark::DoNotOptimize(result);
    free(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mib));
}
BENCHMARK(BM_CodecBase64Encode);

void BM_CodecBase64Decode(benchmark::State &state) {
  const std::string input = encoded_prefix(mib, random_bytes(mib, false), [](const std::string &s) {
    return CGI_encode_base64(s.data(), static_cast<int32_t>(s.size()));
  });
  free_each(state, input, [](const char *text) { return CGI_decode_base64(text, nullptr); });
}
BENCHMARK(BM_CodecBase64Decode);

// Base64 as mail and PEM carry it, in lines of 76 symbols.
void BM_CodecBase64DecodeLines(benchmark::State &state) {
  std::string flat = encoded_prefix(mib, random_bytes(mib, false), [](const std::string &s) {
    return CGI_encode_base64(s.data(), static_cast<int32_t>(s.size()));
  });
  std::string input;
  for (size_t at = 0; input.size() < mib; at += 76)
    input += flat.substr(at, 76) + "\r\n";
  input.resize(mib);
  free_each(state, input, [](const char *text) { return CGI_decode_base64(text, nullptr); });
}
BENCHMARK(BM_CodecBase64DecodeLines);

void BM_CodecHexEncode(benchmark::State &state) {
  const std::string input = random_bytes(mib, false);
  for (auto _ : state) {
    char *result = CGI_encode_hex(input.data(), static_cast<int32_t>(input.size()));
    benchmark::DoNotOptimize(result);
    free(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mib));
}
BENCHMARK(BM_CodecHexEncode);

void BM_CodecHexDecode(benchmark::State &state) {
  const std::string input = encoded_prefix(mib, random_bytes(mib, false), [](const std::string &s) {
    return CGI_encode_hex(s.data(), static_cast<int32_t>(s.size()));
  });
  free_each(state, input, [](const char *text) { return CGI_decode_hex(text, nullptr); });
}
BENCHMARK(BM_CodecHexDecode);

void BM_CodecUrlEncodeRandom(benchmark::State &state) {
  const std::string input = random_bytes(mib, true);
  free_each(state, input, [](const char *text) -> void * { return CGI_encode_url(text, nullptr); });
}
BENCHMARK(BM_CodecUrlEncodeRandom);

void BM_CodecUrlEncodeForm(benchmark::State &state) {
  const std::string input = form_text(mib);
  free_each(state, input, [](const char *text) -> void * { return CGI_encode_url(text, "-_.~"); });
}
BENCHMARK(BM_CodecUrlEncodeForm);

void BM_CodecUrlDecodeRandom(benchmark::State &state) {
  const std::string input = encoded_prefix(mib, random_bytes(mib, true), [](const std::string &s) {
    return CGI_encode_url(s.c_str(), nullptr);
  });
  free_each(state, input, [](const char *text) -> void * { return CGI_decode_url(text); });
}
BENCHMARK(BM_CodecUrlDecodeRandom);

void BM_CodecUrlDecodeForm(benchmark::State &state) {
  const std::string input = encoded_prefix(
      mib, form_text(mib), [](const std::string &s) { return CGI_encode_url(s.c_str(), "-_.~"); });
  free_each(state, input, [](const char *text) -> void * { return CGI_decode_url(text); });
}
BENCHMARK(BM_CodecUrlDecodeForm);

void BM_CodecEntityEncode(benchmark::State &state) {
  const std::string input = form_text(mib);
  free_each(state, input, [](const char *text) -> void * { return CGI_encode_entity(text); });
}
BENCHMARK(BM_CodecEntityEncode);

}  // namespace
