// SPDX-License-Identifier: MIT
// Throughput of the codecs on 1 MiB of input each, beside a plain memcpy of
// 1 MiB as the ceiling.  Bytes processed are input bytes; every call
// allocates and releases its result, as callers do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formwick.h"
#include "workloads.h"

namespace {

// 1,048,576 bytes: the size of every input and of the memcpy ceiling.
constexpr size_t mib = size_t{1} << 20;

// Random bytes; with text set, none of them is NUL.
std::string random_bytes(size_t count, bool text) {
  return bench::random_bytes(count, text ? 1 : 0, 1);
}

// Text as people type it into forms.
std::string form_text(size_t count) {
  return bench::form_text(count, 2, bench::word_draw::uniform);
}

// The first count bytes of what encode makes of source.
template <typename Encode>
std::string encoded_prefix(size_t count, const std::string &source, Encode encode) {
  char *block = encode(source);
  // count bytes are read from the encoder's block, so count must not exceed its length: 1 MiB of
  // raw bytes gives about 1.33 MiB of base64 and 2 MiB of hex. A cut at 1 MiB keeps whole 4-symbol
  // groups and whole hex pairs, as 1,048,576 is a multiple of 4.
  std::string out(block, count);
  free(block);
  return out;
}

// Times one call per iteration on the NUL-terminated input and frees its result. run must return
// void *, so a captureless lambda converts to this pointer; hence the -> void * on the URL and
// entity lambdas. Bytes are input bytes, so a decoder is charged for its encoded text.
void free_each(benchmark::State &state, const std::string &input, void *(*run)(const char *)) {
  for (auto _ : state) {
    void *result = run(input.c_str());
    // Keeps the call from being dropped as unused.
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
    // Makes the copied bytes count as read, so the copy stays in the loop.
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
  // Counts the 1 MiB of raw input, not the larger base64 made from it.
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
  // Each pass adds 76 symbols and CRLF, 78 bytes; 13,444 passes reach 1 MiB, using 1,021,744 of
  // the flat text's 1,048,576 symbols, so substr never runs past its end.
  for (size_t at = 0; input.size() < mib; at += 76)
    input += flat.substr(at, 76) + "\r\n";
  // Trims the 56 bytes by which 13,444 lines of 78 exceed 1 MiB.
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
  // The random text has no NUL, so c_str hands over all 1 MiB.
  free_each(state, input, [](const char *text) -> void * { return CGI_encode_url(text, nullptr); });
}
BENCHMARK(BM_CodecUrlEncodeRandom);

void BM_CodecUrlEncodeForm(benchmark::State &state) {
  const std::string input = form_text(mib);
  free_each(state, input, [](const char *text) -> void * { return CGI_encode_url(text, "-_.~"); });
}
BENCHMARK(BM_CodecUrlEncodeForm);

void BM_CodecUrlDecodeRandom(benchmark::State &state) {
  // Decoders are fed the first 1 MiB of the encoded text, which is the measured size.
  const std::string input = encoded_prefix(mib, random_bytes(mib, true), [](const std::string &s) {
    return CGI_encode_url(s.c_str(), nullptr);
  });
  free_each(state, input, [](const char *text) -> void * { return CGI_decode_url(text); });
}
BENCHMARK(BM_CodecUrlDecodeRandom);

void BM_CodecUrlDecodeForm(benchmark::State &state) {
  // The form case encodes with the same "-_.~" as its encoding benchmark.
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
