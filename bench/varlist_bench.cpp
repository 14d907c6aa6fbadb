// SPDX-License-Identifier: MIT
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

// One name holding n values, built fresh for each iteration (untimed), so
// that every timed pass starts without the name's lookup array, as a
// program that has just gathered its request does.
varlist *one_name(int64_t n) {
  varlist *list = nullptr;
  for (int64_t i = 0; i < n; i++)
    list = CGI_add_var(list, "a", "1");
  return list;
}

// Times walk(list, n), which returns how many values it found to be
// uploads, on a list of one name holding n = state.range(0) values, built
// afresh for each pass.
template <typename Walk>
void walk_one_name(benchmark::State &state, Walk walk) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    varlist *list = one_name(n);
    state.ResumeTiming();
    int uploads = walk(list, n);
    benchmark::DoNotOptimize(uploads);
    state.PauseTiming();
    CGI_free_varlist(list);
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

// The numbers of values of the walks, which must cost linear time in total.
void linear_in_values(benchmark::internal::Benchmark *b) {
  b->Arg(20000)
      ->Arg(40000)
      ->Arg(80000)
      ->Arg(160000)
      ->Unit(benchmark::kMillisecond)
      ->Complexity(benchmark::oN);
}

// Asking CGI_is_upload for every value of a name in order must cost linear
// time in total: a client chooses how many values a name has.
void BM_IsUploadInOrder(benchmark::State &state) {
  walk_one_name(state, [](varlist *list, int n) {
    int uploads = 0;
    for (int i = 0; i < n; i++)
      uploads += CGI_is_upload(list, "a", i);
    return uploads;
  });
}
BENCHMARK(BM_IsUploadInOrder)->Apply(linear_in_values);

// The limit of both: one pass over the name's values as the list holds
// them, reading each value's mark.
void BM_ValueChainWalk(benchmark::State &state) {
  walk_one_name(state, [](varlist *list, int) {
    int uploads = 0;
    for (varlist *node = list; node != nullptr; node = node->next) {
      for (const varvalue *cell = node->first; cell != nullptr; cell = cell->next)
        uploads += cell->upload;
    }
    return uploads;
  });
}
BENCHMARK(BM_ValueChainWalk)->Apply(linear_in_values);

// The walk of examples/dump.c: every name by CGI_first_name and
// CGI_next_name, its values by CGI_lookup_all(list, NULL), and
// CGI_is_upload(list, NULL, i) for each of them.
void BM_DumpWalk(benchmark::State &state) {
  walk_one_name(state, [](varlist *list, int) {
    int uploads = 0;
    for (const char *name = CGI_first_name(list); name != nullptr; name = CGI_next_name(list)) {
      const char *const *values = CGI_lookup_all(list, nullptr);
      for (int i = 0; values[i] != nullptr; i++)
        uploads += CGI_is_upload(list, nullptr, i);
    }
    return uploads;
  });
}
BENCHMARK(BM_DumpWalk)->Apply(linear_in_values);

}  // namespace
