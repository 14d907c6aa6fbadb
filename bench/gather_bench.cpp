// SPDX-License-Identifier: MIT
// Gathering a request as a CGI program does, formwick beside its peers and
// beside the limit, on the same bodies in the same run.
//
// gather/<workload>/<contender>: one whole CGI process per iteration, with
// the body on standard input (a file) and the CGI environment, timed from
// its start to its end by a small launcher that also reports the process's
// peak resident memory.  Contenders: formwick (CGI_get_all into temporary
// files), limit (read()/write() of the body in 1 MiB blocks), and where they
// were built or are installed, cgicc, poco and php-cgi.
//
// Workloads of whole processes: an upload, 20,000 multipart text fields,
// 200,000 URL-encoded pairs over 16 names, and 100,000 distinct URL-encoded
// names (the body of inproc/names_100000).  Each reports its body's length
// as the counter body_bytes.
//
// inproc/<workload>/<contender>: URL-encoded bodies of distinct names
// gathered from standard input by a library linked into this program, to
// see how each reader grows with the number of names.  Each iteration runs
// in a child forked from this process, which times the gathering alone.
//
// Every contender's first run is checked (exit status, counts of values,
// files and bytes; FORMWICK_BENCH_CHECK is set in its environment) before
// any is timed; a contender that does not read the body whole is reported as
// an error instead of a time.  Bounds keep a run short whatever the peers do:
//  - a contender whose first run takes longer than
//    FORMWICK_BENCH_SLOW_SECONDS (default 3) is run only that once; its
//    counter single_run is 1;
//  - a run still going after FORMWICK_BENCH_TIMEOUT_SECONDS (default 20) is
//    killed and reported as an error that says so.
//
// Inputs are generated into a new directory under FORMWICK_BENCH_DIR (or
// TMPDIR, or /tmp) that is removed at the end.  FORMWICK_BENCH_UPLOAD_MIB
// sets the upload's size (default 256); FORMWICK_BENCH_PEAK_MIB, when set,
// adds the peak_<size> workload: one run of each contender on an upload of
// that size, for its peak memory (not of cgicc, which holds the whole body
// in memory several times over: see its peak on the smaller upload).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formwick.h"
#include "workloads.h"
#if defined(BENCH_HAVE_CGICC) || defined(BENCH_HAVE_POCO)
#include "peers.h"
#endif

extern char **environ;

namespace {

std::string work_dir;    // everything this run writes, removed at the end
std::string input_dir;   // the bodies
std::string output_dir;  // what the contenders store; emptied after each run
std::string exe_dir;     // where the helper programs were built

using bench::env_number;
using bench::remove_tree;
using bench::workload;

double env_seconds(const char *name, double fallback) {
  const char *text = getenv(name);
  return text != nullptr && text[0] != '\0' ? atof(text) : fallback;
}

double slow_bound() {
  static const double bound = env_seconds("FORMWICK_BENCH_SLOW_SECONDS", 3);
  return bound;
}

unsigned timeout_seconds() {
  static const unsigned bound =
      static_cast<unsigned>(env_seconds("FORMWICK_BENCH_TIMEOUT_SECONDS", 20));
  return bound;
}

std::string stopped_error() {
  return "stopped after " + std::to_string(timeout_seconds()) + " s";
}

void empty_dir(const std::string &dir) {
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (dirent *entry = readdir(d.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    unlink((dir + "/" + entry->d_name).c_str());
  }
}

// ---- Timing, checking and the slow-contender rule ----------------------------

struct sample {
  double seconds = 0;
  double cpu_seconds = -1;  // of a whole process; -1: not measured
  long peak_kib = 0;        // 0: not measured
  std::string error;
};

struct verdict {
  bool checked = false;
  std::string error;
  std::optional<sample> single;  // set for a contender run only once
};

std::map<std::string, verdict> verdicts;

void timed(benchmark::State &state, const std::string &key, uint64_t bytes,
           const std::function<sample(bool check)> &measure) {
  verdict &v = verdicts[key];
  if (!v.checked) {
    v.checked = true;
    sample first = measure(true);
    v.error = first.error;
    if (v.error.empty() && first.seconds > slow_bound()) v.single = first;
  }
  if (!v.error.empty()) {
    state.SkipWithError(v.error.c_str());
    return;
  }
  long peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    sample s = v.single ? *v.single : measure(false);
    if (!s.error.empty()) {
      v.error = s.error;
      state.SkipWithError(v.error.c_str());
      break;
    }
    state.SetIterationTime(s.seconds);
    peak = std::max(peak, s.peak_kib);
    cpu += s.cpu_seconds;
  }
  if (peak > 0) state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  // A process's own CPU time, which a busy machine disturbs less than the
  // time on the clock.
  if (cpu >= 0 && state.iterations() > 0)
    state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["single_run"] = v.single ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- Whole CGI processes --------------------------------------------------------

enum class kind { library, limit, php };

struct contender {
  std::string name;
  std::vector<std::string> argv;
  kind what = kind::library;
};

std::string php_dir() {
  return FORMWICK_BENCH_PHP_DIR;
}

std::vector<std::string> cgi_environment(const bench::body &body, bool check) {
  std::vector<std::string> env = bench::cgi_environment(body, "gather");
  env.push_back("SCRIPT_FILENAME=" + php_dir() + "/gather.php");
  env.push_back("REDIRECT_STATUS=200");
  env.push_back("PHP_INI_SCAN_DIR=:" + php_dir());
  env.push_back("FORMWICK_BENCH_OUT=" + output_dir);
  if (check) env.push_back("FORMWICK_BENCH_CHECK=1");
  return env;
}

// What the contender answered, against what the body holds.
std::string check_answer(const contender &c, const bench::body &body, const std::string &answer) {
  unsigned long long count = 0, files = 0, bytes = 0;
  const char *text = strstr(answer.c_str(), c.what == kind::php ? "names=" : "values=");
  if (text == nullptr || sscanf(text,
                                c.what == kind::php ? "names=%llu files=%llu bytes=%llu"
                                                    : "values=%llu files=%llu bytes=%llu",
                                &count, &files, &bytes) != 3) {
    return "no count in the answer: " + answer.substr(0, 200);
  }
  std::ostringstream error;
  if (c.what == kind::limit) {
    if (bytes != body.length) error << "copied " << bytes << " bytes of " << body.length;
  } else {
    uint64_t want = c.what == kind::php ? body.text_names : body.text_values;
    if (count != want) error << "read " << count << " text values of " << want << "; ";
    if (files != body.files) error << "stored " << files << " files of " << body.files << "; ";
    if (bytes != body.file_bytes) error << "stored " << bytes << " bytes of " << body.file_bytes;
  }
  return error.str();
}

sample run_process(const contender &c, const bench::body &body, bool check) {
  const std::string result_path = work_dir + "/result";
  const std::string answer_path = work_dir + "/answer";
  std::vector<std::string> args = {exe_dir + "/formwick_bench_run", result_path,
                                   std::to_string(timeout_seconds())};
  args.insert(args.end(), c.argv.begin(), c.argv.end());
  std::vector<std::string> env = cgi_environment(body, check);
  std::vector<char *> argv = bench::c_strings(args), envp = bench::c_strings(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, body.path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, check ? answer_path.c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  sample s;
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    s.error = "cannot start " + args[0] + ": " + strerror(rc);
    return s;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  s.error = bench::read_launch(result_path, status, timeout_seconds(), c.name, s.seconds,
                               s.cpu_seconds, s.peak_kib);
  if (s.error.empty() && check) {
    std::ifstream in(answer_path, std::ios::binary);
    std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.error = check_answer(c, body, answer);
  }
  empty_dir(output_dir);
  return s;
}

std::string find_in_path(const char *program) {
  const char *path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::vector<contender> process_contenders() {
  std::vector<contender> all;
  auto add_built = [&](const char *name, const char *program, kind what) {
    std::string path = exe_dir + "/" + program;
    if (access(path.c_str(), X_OK) == 0) all.push_back({name, {path}, what});
  };
  add_built("limit", "formwick_bench_limit_cgi", kind::limit);
  add_built("formwick", "formwick_bench_cgi", kind::library);
  add_built("cgicc", "formwick_bench_cgicc_cgi", kind::library);
  add_built("poco", "formwick_bench_poco_cgi", kind::library);
  std::string php = find_in_path("php-cgi");
  if (!php.empty()) all.push_back({"php-cgi", {php}, kind::php});
  return all;
}

// ---- Gathering inside this process --------------------------------------------

using gatherer = std::function<uint64_t(const bench::body &body, bool count)>;

uint64_t gather_formwick(const bench::body &, bool count) {
  varlist *list = CGI_get_all(nullptr);
  uint64_t values = 0;
  if (count) {
    for (varlist *node = list; node != nullptr; node = node->next)
      values += static_cast<uint64_t>(node->count);
  }
  CGI_free_varlist(list);
  return values;
}

// One gathering in a forked child, which reports the time it took and the
// number of values it read through a pipe.
sample run_in_process(const gatherer &gather, const bench::body &body, bool check) {
  struct report {
    double seconds;
    uint64_t values;
  };
  sample s;
  int channel[2];
  if (pipe(channel) != 0) {
    s.error = "pipe failed";
    return s;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(channel[0]);
    close(channel[1]);
    s.error = "fork failed";
    return s;
  }
  if (pid == 0) {
    close(channel[0]);
    if (freopen(body.path.c_str(), "rb", stdin) == nullptr) _exit(2);
    std::cin.clear();
    auto start = std::chrono::steady_clock::now();
    uint64_t values = gather(body, check);
    auto stop = std::chrono::steady_clock::now();
    report r{std::chrono::duration<double>(stop - start).count(), values};
    _exit(write(channel[1], &r, sizeof r) == sizeof r ? 0 : 2);
  }
  close(channel[1]);
  pollfd wait_for{channel[0], POLLIN, 0};
  report r{};
  int ready = poll(&wait_for, 1, static_cast<int>(timeout_seconds() * 1000));
  if (ready <= 0) {
    kill(pid, SIGKILL);
    s.error = stopped_error();
  } else if (read(channel[0], &r, sizeof r) != sizeof r) {
    s.error = "the gathering child failed";
  }
  close(channel[0]);
  int status;
  waitpid(pid, &status, 0);
  s.seconds = r.seconds;
  if (s.error.empty() && check && r.values != body.text_values) {
    s.error = "read " + std::to_string(r.values) + " values of " + std::to_string(body.text_values);
  }
  empty_dir(output_dir);
  return s;
}

void set_request(const bench::body &body) {
  setenv("REQUEST_METHOD", "POST", 1);
  setenv("CONTENT_TYPE", body.content_type.c_str(), 1);
  setenv("CONTENT_LENGTH", std::to_string(body.length).c_str(), 1);
  unsetenv("QUERY_STRING");
  unsetenv("HTTP_COOKIE");
}

std::vector<std::pair<std::string, gatherer>> in_process_contenders() {
  std::vector<std::pair<std::string, gatherer>> all = {{"formwick", gather_formwick}};
#ifdef BENCH_HAVE_CGICC
  all.emplace_back("cgicc", [](const bench::body &, bool) {
    return bench::gather_cgicc(output_dir.c_str()).values;
  });
#endif
#ifdef BENCH_HAVE_POCO
  all.emplace_back("poco", [](const bench::body &body, bool) {
    std::ifstream in(body.path, std::ios::binary);
    return bench::gather_poco(in, output_dir.c_str()).values;
  });
#endif
  return all;
}

// ---- Setup -------------------------------------------------------------------------

void make_dirs() {
  work_dir = bench::make_work_dir("formwick-gather");
  input_dir = work_dir + "/inputs";
  output_dir = work_dir + "/out";
  mkdir(input_dir.c_str(), 0700);
  mkdir(output_dir.c_str(), 0700);
  exe_dir = bench::exe_dir();
}

std::string size_name(uint64_t mib) {
  return mib % 1024 == 0 ? std::to_string(mib / 1024) + "GiB" : std::to_string(mib) + "MiB";
}

// gather/<workload>/<contender>: a whole CGI process per iteration.  Both
// point into main's lists, which outlive the benchmarks.
benchmark::internal::Benchmark *register_process(workload *w, const contender *c) {
  const std::string key = "gather/" + w->name + "/" + c->name;
  return benchmark::RegisterBenchmark(key.c_str(),
                                      [w, c, key](benchmark::State &state) {
                                        const bench::body &body = w->body(input_dir);
                                        timed(state, key, body.length, [&](bool check) {
                                          return run_process(*c, body, check);
                                        });
                                      })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  make_dirs();

  // Workloads live until the end of main: the benchmarks point to them.
  const uint64_t upload_mib = env_number("FORMWICK_BENCH_UPLOAD_MIB", 256);
  const uint64_t peak_mib = env_number("FORMWICK_BENCH_PEAK_MIB", 0);
  std::vector<std::unique_ptr<workload>> processes;
  processes.push_back(std::make_unique<workload>(workload{
      "upload_" + size_name(upload_mib),
      [=](const std::string &path) { return bench::write_upload(path, upload_mib << 20); }}));
  processes.push_back(
      std::make_unique<workload>(workload{"fields_20000", [](const std::string &path) {
                                            return bench::write_text_fields(path, 20000);
                                          }}));
  processes.push_back(std::make_unique<workload>(workload{
      "pairs_200000", [](const std::string &path) { return bench::write_pairs(path, 200000); }}));
  // The body of inproc/names_100000, read by a fresh process.
  processes.push_back(
      std::make_unique<workload>(workload{"names_100000", [](const std::string &path) {
                                            return bench::write_distinct_names(path, 100000);
                                          }}));
  std::unique_ptr<workload> peak;
  if (peak_mib > 0) {
    peak = std::make_unique<workload>(workload{
        "peak_" + size_name(peak_mib),
        [=](const std::string &path) { return bench::write_upload(path, peak_mib << 20); }});
  }

  std::vector<std::unique_ptr<workload>> names;
  for (uint64_t count : {25000, 50000, 100000}) {
    names.push_back(std::make_unique<workload>(workload{
        "names_" + std::to_string(count),
        [=](const std::string &path) { return bench::write_distinct_names(path, count); }}));
  }

  static std::vector<contender> contenders = process_contenders();
  for (auto &w : processes) {
    for (const contender &c : contenders)
      register_process(w.get(), &c);
  }
  if (peak) {
    for (const contender &c : contenders) {
      if (c.name != "cgicc") register_process(peak.get(), &c)->Iterations(1)->Repetitions(1);
    }
  }

  static std::vector<std::pair<std::string, gatherer>> in_process = in_process_contenders();
  for (auto &w : names) {
    for (const auto &[name, gather] : in_process) {
      workload *wp = w.get();
      const std::string key = "inproc/" + w->name + "/" + name;
      const gatherer *gp = &gather;
      benchmark::RegisterBenchmark(key.c_str(),
                                   [wp, gp, key](benchmark::State &state) {
                                     const bench::body &body = wp->body(input_dir);
                                     set_request(body);
                                     timed(state, key, body.length, [&](bool check) {
                                       return run_in_process(*gp, body, check);
                                     });
                                   })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_tree(work_dir);
  return 0;
}
