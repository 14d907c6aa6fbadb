// Building a list from a URL-encoded body of n distinct names ("n0=&n1=&...")
// must grow no faster than n log n: a client chooses the names.
#include <benchmark/benchmark.h>

#include <string>

#include "formwick.h"

namespace {

std::string distinct_names(int64_t n) {
  std::string body;
  for (int64_t i = 0; i < n; i++) {
    if (i != 0) body += '&';
    body += 'n' + std::to_string(i) + '=';
  }
  return body;
}

void BM_DistinctNames(benchmark::State &state) {
  const std::string body = distinct_names(state.range(0));
  for (auto _ : state) {
    varlist *list = CGI_decode_query(nullptr, body.c_str());
    benchmark::DoNotOptimize(list);
    CGI_free_varlist(list);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DistinctNames)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// Many values over few names: the common shape of a large form.
void BM_PairsOverSixteenNames(benchmark::State &state) {
  std::string body;
  for (int i = 0; i < 200000; i++) {
    if (i != 0) body += '&';
    body += "field" + std::to_string(i % 16) + '=' + (i % 4 == 0 ? "a%20b%2Fc" : "plainvalue");
  }
  for (auto _ : state) {
    varlist *list = CGI_decode_query(nullptr, body.c_str());
    benchmark::DoNotOptimize(list);
    CGI_free_varlist(list);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_PairsOverSixteenNames)->Unit(benchmark::kMillisecond);

}  // namespace
