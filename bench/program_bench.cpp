// SPDX-License-Identifier: MIT
//
// The project's own programs run whole, as a web server runs them: one CGI
// process per iteration, the request in its environment and its body
// written into a pipe on its standard input.  The small launcher
// formwick_bench_run times each process and reports its peak resident
// memory and CPU time.
//
// upload/<body>/<size>: a copy of the upload program (upload.cgi) that
// stores into "images/" under its working directory, a directory of this
// run's own.  The bodies are hostile ones, each of about
// FORMWICK_BENCH_HOSTILE_MIB MiB (default 16), and plain uploads that are
// stored, of that size and of FORMWICK_BENCH_STORED_MIB MiB (default 256;
// 0 leaves it out).  Each run records the program's answer (its first line
// after the header) as the label, and its peak memory as peak_MiB; the
// statistic "max" gives the largest peak of the repetitions.  After each
// run whatever was stored is removed, and so is every temporary file
// (/tmp/uploaded-XXXXXX, the template of the program) that holds this run's
// marker: the run is then reported as an error, since the program must
// leave none.
//
// store/<place>_<size>/<who>: the upload program against the limit, a
// program that only copies the body to a new file (formwick_bench_limit_cgi),
// on the same stored upload of FORMWICK_BENCH_STORED_MIB MiB, each writing
// into the same image directory.  same_fs: the image directory is on /tmp's
// file system, where the program links its temporary file into place;
// other_fs: it is a tmpfs of its own, where the program copies it.  The
// tmpfs is mounted in a mount namespace of this process, which its children
// share and which goes with it; without the right to (not root) the other_fs
// rows are reported as skipped.
//
// dump/values_<n>: examples/dump.c (example_dump_c) on a URL-encoded body of
// n values of one name (FORMWICK_BENCH_DUMP_VALUES, default 160000); its
// page is checked to show every value.  cpu_seconds is its CPU time.
//
// Inputs are generated into a new directory under FORMWICK_BENCH_DIR (or
// TMPDIR, or /tmp), removed at the end.  A process still running after
// FORMWICK_BENCH_TIMEOUT_SECONDS (default 60) is killed and reported as an
// error.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "workloads.h"

namespace {

std::string work_dir;   // everything this run writes, removed at the end
std::string input_dir;  // the bodies
std::string run_dir;    // the programs' working directory
std::string image_dir;  // run_dir/images/: where the upload program stores
std::string spool_dir;  // TMPDIR of the dump example
std::string marker;     // begins every file this run uploads

// The upload program spools to temporary files of this form, always in /tmp.
constexpr char temporary_pattern[] = "/tmp/uploaded-??????";

using bench::env_number;
using bench::remove_tree;

unsigned timeout_seconds() {
  static const unsigned bound =
      static_cast<unsigned>(env_number("FORMWICK_BENCH_TIMEOUT_SECONDS", 60));
  return bound;
}

std::string size_name(uint64_t bytes) {
  const uint64_t mib = uint64_t{1} << 20;
  if (bytes % (mib << 10) == 0) return std::to_string(bytes / (mib << 10)) + "GiB";
  if (bytes % mib == 0) return std::to_string(bytes / mib) + "MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + "KiB";
  return std::to_string(bytes) + "B";
}

// ---- Workloads ------------------------------------------------------------

struct workload : bench::workload {
  bool stores = false;  // a well-formed upload the program is to store
};

// ---- One process ---------------------------------------------------------

struct outcome {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
  std::string output;  // standard output
  std::string error;   // empty when the run went as it must
};

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> temporary_files() {
  std::set<std::string> found;
  glob_t matches{};
  if (glob(temporary_pattern, GLOB_NOSORT, nullptr, &matches) == 0) {
    for (size_t i = 0; i < matches.gl_pathc; i++)
      found.insert(matches.gl_pathv[i]);
  }
  globfree(&matches);
  return found;
}

// Whether the file begins with this run's marker: another process (a test
// run at the same time) may spool under the same template, and its files
// are not this benchmark's to judge or remove.
bool holds_marker(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string head(marker.size(), '\0');
  ssize_t got = read(fd, head.data(), head.size());
  close(fd);
  return got == static_cast<ssize_t>(marker.size()) && head == marker;
}

// Runs program under the launcher with the body on a pipe; leaves the
// measured figures, and what it wrote, in the outcome.
outcome run_process(const std::string &program, const bench::body &body,
                    std::vector<std::string> env, const std::string &dir = run_dir) {
  const std::string result_path = work_dir + "/result";
  const std::string output_path = work_dir + "/output";
  const std::string errors_path = work_dir + "/errors";
  std::vector<std::string> args = {FORMWICK_BENCH_RUN, result_path,
                                   std::to_string(timeout_seconds()), program};
  std::vector<char *> argv = bench::c_strings(args), envp = bench::c_strings(env);

  outcome o;
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    o.error = std::string("pipe: ") + strerror(errno);
    return o;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // This process ignores SIGPIPE, for the writer of the pipe; the program
  // gets the default, as under a web server.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(channel[0]);
  if (rc != 0) {
    close(channel[1]);
    o.error = std::string("cannot start the launcher: ") + strerror(rc);
    return o;
  }

  // The body goes in as a web server passes it on, as fast as the program
  // takes it; a program that stops reading ends the writing (EPIPE).
  std::thread writer([&body, fd = channel[1]] {
    int in = open(body.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
      uint64_t left = body.length;
      while (left > 0) {
        ssize_t sent = sendfile(fd, in, nullptr, std::min<uint64_t>(left, 1 << 20));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        left -= static_cast<uint64_t>(sent);
      }
      close(in);
    }
    close(fd);
  });
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  writer.join();

  o.error = bench::read_launch(result_path, status, timeout_seconds(), "", o.seconds, o.cpu_seconds,
                               o.peak_kib);
  o.output = read_file(output_path);
  if (!o.error.empty()) {
    std::string errors = read_file(errors_path);
    if (!errors.empty()) o.error += ": " + errors.substr(0, 300);
  }
  return o;
}

std::vector<std::string> cgi_environment(const bench::body &body, const char *script) {
  std::vector<std::string> env = bench::cgi_environment(body, script);
  env.push_back("TMPDIR=" + spool_dir);
  return env;
}

// ---- The upload program ------------------------------------------------------

// The program's answer: the first line after the CGI header.  The answer to
// a request without an upload opens with a picture; its last line says it.
std::string answer_line(const std::string &output) {
  size_t start = output.find("\r\n\r\n");
  if (start == std::string::npos) return "(no answer)";
  std::string text = output.substr(start + 4);
  if (text.rfind(" / ___", 0) == 0) {
    size_t end = text.find_last_not_of("\r\n");
    size_t begin = text.rfind('\n', end);
    text = text.substr(begin == std::string::npos ? 0 : begin + 1);
  }
  size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// The files in the directory: how many, and their bytes together; each is
// removed.
std::pair<uint64_t, uint64_t> take_files(const std::string &dir) {
  uint64_t count = 0, bytes = 0;
  if (std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir); d) {
    while (dirent *entry = readdir(d.get())) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      std::string path = dir + "/" + entry->d_name;
      struct stat info;
      if (lstat(path.c_str(), &info) == 0) bytes += static_cast<uint64_t>(info.st_size);
      count++;
      unlink(path.c_str());
    }
  }
  return {count, bytes};
}

// Empties the image directory, checking a stored file against the body;
// removes this run's temporary files that the program left behind.
std::string clean_up_upload(const workload &w, const std::string &answer,
                            const std::set<std::string> &before,
                            const std::string &images = image_dir) {
  std::string error;
  const auto [stored, stored_bytes] = take_files(images.substr(0, images.size() - 1));
  const bool says_stored = answer.rfind("File uploaded successfully", 0) == 0;
  if (w.stores && !says_stored) {
    error = "a well-formed upload was not stored: \"" + answer + "\"";
  } else if (says_stored && (stored != 1 || stored_bytes != w.made->file_bytes)) {
    error = "answered stored but " + std::to_string(stored) + " files of " +
            std::to_string(stored_bytes) + " bytes are in the image directory";
  } else if (!says_stored && stored != 0) {
    error = "stored " + std::to_string(stored) + " files but answered \"" + answer + "\"";
  }
  int left = 0;
  for (const std::string &path : temporary_files()) {
    if (before.count(path) != 0) continue;
    if (holds_marker(path)) {
      unlink(path.c_str());
      left++;
    } else {
      std::cerr << "note: " << path << " appeared during the run; not this run's, left alone"
                << std::endl;
    }
  }
  if (left > 0) {
    if (!error.empty()) error += "; ";
    error += "left " + std::to_string(left) + " temporary files in /tmp";
  }
  return error;
}

// One process per iteration, run() giving its outcome: each run's time,
// and the largest peak memory as peak_MiB.  The first error ends the
// benchmark with it; returns whether there was none.
template <typename Run>
bool each_run(benchmark::State &state, Run run) {
  long peak = 0;
  for (auto _ : state) {
    outcome o = run();
    if (!o.error.empty()) {
      state.SkipWithError(o.error.c_str());
      return false;
    }
    state.SetIterationTime(o.seconds);
    peak = std::max(peak, o.peak_kib);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  return true;
}

void bench_upload(benchmark::State &state, workload *w) {
  const bench::body &body = w->body(input_dir);
  std::string answer;
  const bool ok = each_run(state, [&] {
    std::set<std::string> before = temporary_files();
    outcome o = run_process(FORMWICK_BENCH_UPLOAD_CGI, body, cgi_environment(body, "upload.cgi"));
    answer = answer_line(o.output);
    std::string cleanup = clean_up_upload(*w, answer, before);
    if (o.error.empty()) o.error = cleanup;
    return o;
  });
  if (ok) state.SetLabel(answer);
}

// ---- Storing beside the limit ----------------------------------------------------

// Where a stored upload goes: a working directory whose images/ is the
// image directory of the program's copy.
struct place {
  std::string name;
  std::string run_dir;
  std::string image_dir;    // with its closing slash
  std::string unavailable;  // why the rows of this place cannot run
};

place same_fs, other_fs;

void bench_store(benchmark::State &state, workload *w, const place *where, bool limit) {
  if (!where->unavailable.empty()) {
    state.SkipWithError(where->unavailable.c_str());
    return;
  }
  const bench::body &body = w->body(input_dir);
  const bool ok = each_run(state, [&] {
    outcome o;
    if (limit) {
      std::vector<std::string> env = cgi_environment(body, "limit.cgi");
      std::string out = where->image_dir.substr(0, where->image_dir.size() - 1);
      env.push_back("FORMWICK_BENCH_OUT=" + out);
      o = run_process(FORMWICK_BENCH_LIMIT_CGI, body, env, where->run_dir);
      auto [count, bytes] = take_files(out);
      const std::string want = "bytes=" + std::to_string(body.length);
      if (o.error.empty() &&
          (o.output.find(want) == std::string::npos || count != 1 || bytes != body.length)) {
        o.error = "the limit copied " + std::to_string(bytes) + " bytes into " +
                  std::to_string(count) + " files, of " + std::to_string(body.length);
      }
    } else {
      std::set<std::string> before = temporary_files();
      o = run_process(FORMWICK_BENCH_UPLOAD_CGI, body, cgi_environment(body, "upload.cgi"),
                      where->run_dir);
      std::string cleanup = clean_up_upload(*w, answer_line(o.output), before, where->image_dir);
      if (o.error.empty()) o.error = cleanup;
    }
    return o;
  });
  if (ok) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.length));
}

// ---- The dump example --------------------------------------------------------

// The rows of the body's table that show value "1" of name "a".
uint64_t shown_values(const std::string &page) {
  const std::string row = "<tr><td>a</td><td>1</td><td></td></tr>";
  uint64_t count = 0;
  for (size_t at = page.find(row); at != std::string::npos; at = page.find(row, at + row.size()))
    count++;
  return count;
}

void bench_dump(benchmark::State &state, workload *w) {
  const bench::body &body = w->body(input_dir);
  double cpu = 0;
  const bool ok = each_run(state, [&] {
    outcome o = run_process(FORMWICK_BENCH_DUMP, body, cgi_environment(body, "dump"));
    if (o.error.empty() && shown_values(o.output) != body.text_values) {
      o.error = "showed " + std::to_string(shown_values(o.output)) + " values of " +
                std::to_string(body.text_values);
    }
    cpu += o.cpu_seconds;
    return o;
  });
  if (!ok) return;
  state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * body.text_values));
}

// ---- Setup -------------------------------------------------------------------------

void make_dirs() {
  work_dir = bench::make_work_dir("formwick-programs");
  input_dir = work_dir + "/inputs";
  run_dir = work_dir + "/run";
  image_dir = run_dir + "/images/";
  spool_dir = work_dir + "/spool";
  for (const std::string &dir : {input_dir, run_dir, image_dir, spool_dir})
    mkdir(dir.c_str(), 0700);

  std::random_device seed;
  char text[64];
  snprintf(text, sizeof text, "formwick-bench %d %08x%08x|", static_cast<int>(getpid()), seed(),
           seed());
  marker = text;
}

dev_t device_of(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// The places of the store rows: the run directory, on the file system of
// the work directory, which must be /tmp's; and a tmpfs mounted on another
// run directory's images/, in a mount namespace of this process.  Called
// while the process has one thread: a mount namespace is had by a whole
// process only so.
void make_places(uint64_t tmpfs_bytes) {
  same_fs = {"same_fs", run_dir, image_dir, ""};
  if (device_of(image_dir) != device_of("/tmp")) {
    same_fs.unavailable =
        "the image directory is not on /tmp's file system: set "
        "FORMWICK_BENCH_DIR to a directory on it";
  }
  other_fs = {"other_fs", work_dir + "/run-tmpfs", work_dir + "/run-tmpfs/images/", ""};
  mkdir(other_fs.run_dir.c_str(), 0700);
  mkdir(other_fs.image_dir.c_str(), 0700);
  const std::string options = "size=" + std::to_string(tmpfs_bytes) + ",mode=0700";
  if (unshare(CLONE_NEWNS) != 0) {
    other_fs.unavailable =
        std::string("skipped: no mount namespace of its own (needs root): ") + strerror(errno);
  } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", other_fs.image_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                   options.c_str()) != 0) {
    other_fs.unavailable = std::string("skipped: cannot mount a tmpfs: ") + strerror(errno);
  } else if (device_of(other_fs.image_dir) == device_of("/tmp")) {
    other_fs.unavailable = "the tmpfs is on /tmp's file system";
  }
}

void remove_places() {
  if (other_fs.unavailable.empty()) umount2(other_fs.image_dir.c_str(), MNT_DETACH);
}

double max_of(const std::vector<double> &values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Every benchmark here: one process a repetition, timed by the launcher;
// the statistic "max" gives the largest peak of the repetitions.
void one_run(benchmark::internal::Benchmark *b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->ComputeStatistics("max", max_of);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  signal(SIGPIPE, SIG_IGN);
  make_dirs();

  const uint64_t mib = uint64_t{1} << 20;
  const uint64_t hostile = env_number("FORMWICK_BENCH_HOSTILE_MIB", 16) * mib;
  const uint64_t stored = env_number("FORMWICK_BENCH_STORED_MIB", 256) * mib;
  // Room for the limit's copy of the whole body, with its framing.
  make_places(stored + 64 * mib);
  const uint64_t dump_values = env_number("FORMWICK_BENCH_DUMP_VALUES", 160000);
  const std::string size = size_name(hostile);

  // Workloads live until the end of main: the benchmarks point to them.
  std::vector<std::unique_ptr<workload>> uploads;
  auto add = [&](const std::string &name, bool stores, auto make) {
    uploads.push_back(std::make_unique<workload>(workload{{name, make}, stores}));
  };
  add("upload/distinct_names/" + size, false,
      [=](const std::string &p) { return bench::write_hostile_distinct_names(p, hostile); });
  add("upload/repeated_name/" + size, false,
      [=](const std::string &p) { return bench::write_hostile_repeated_name(p, hostile); });
  add("upload/text_parts/" + size, false,
      [=](const std::string &p) { return bench::write_hostile_text_parts(p, hostile); });
  for (uint64_t line : std::set<uint64_t>{mib, hostile}) {
    add("upload/header_line_" + size_name(line) + "/" + size, false, [=](const std::string &p) {
      return bench::write_hostile_header_line(p, hostile, line, marker);
    });
  }
  add("upload/near_misses/" + size, true,
      [=](const std::string &p) { return bench::write_hostile_near_misses(p, hostile, marker); });
  add("upload/tiny_files/" + size, false,
      [=](const std::string &p) { return bench::write_hostile_tiny_files(p, hostile, marker); });
  workload *stored_upload = nullptr;
  for (uint64_t bytes : std::set<uint64_t>{hostile, stored}) {
    if (bytes == 0) continue;
    add("upload/stored/" + size_name(bytes), true,
        [=](const std::string &p) { return bench::write_upload(p, bytes, marker); });
    if (bytes == stored) stored_upload = uploads.back().get();
  }
  for (auto &w : uploads) {
    workload *wp = w.get();
    benchmark::RegisterBenchmark(w->name.c_str(), [wp](benchmark::State &state) {
      bench_upload(state, wp);
    })->Apply(one_run);
  }

  // The store rows take the body of the stored upload.
  for (const place *where : {&same_fs, &other_fs}) {
    if (stored_upload == nullptr) break;
    for (bool limit : {false, true}) {
      const std::string name =
          "store/" + where->name + "_" + size_name(stored) + (limit ? "/limit" : "/formwick");
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        bench_store(state, stored_upload, where, limit);
      })->Apply(one_run);
    }
  }

  std::unique_ptr<workload> dump;
  if (dump_values > 0) {
    dump = std::make_unique<workload>(
        workload{{"dump/values_" + std::to_string(dump_values), [=](const std::string &p) {
                    return bench::write_repeated_pairs(p, dump_values);
                  }}});
    workload *wp = dump.get();
    benchmark::RegisterBenchmark(dump->name.c_str(), [wp](benchmark::State &state) {
      bench_dump(state, wp);
    })->Apply(one_run);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_places();
  remove_tree(work_dir);
  return 0;
}
