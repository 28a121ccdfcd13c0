// kelo_batch: the command line; writes the plan and the chunk script, runs
// GNU parallel or submits to Slurm, and reports the chunks that failed.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/kelo_batch/kelo_batch.h"
#include "tools/tool_args.h"
#include "wibpack/parallel.h"

// Handed to posix_spawnp so that started programs get this process's environment.
extern char** environ;

namespace {

using namespace kelo_batch;

const char* const Version = "kelo_batch " KELO_VERSION;

const char* const Usage =
    "Usage: kelo_batch [--print | --parallel | --slurm] [options] INPUT OUTPUT CHUNK\n"
    "                  [-- kelo_filter options]\n"
    "       kelo_batch --check LOGS\n";

// Help is printed as a "%s" argument, so its "%" characters come out as they stand.
const char* const Help =
    "Runs kelo_filter over a long series as one run per chunk of CHUNK files (or\n"
    "images), with GNU parallel or a Slurm job array, and lists the chunks that\n"
    "failed.\n"
    "\n"
    "INPUT is a kelo_filter input name with its range: 'scan%%%%.wib,1,2500' (file\n"
    "numbers) or 'run.wib,1,500' (image numbers); without a range, every file of\n"
    "the series (smallest to largest number found) or every image of the file.\n"
    "OUTPUT must give each chunk files of its own: a \"%\" pattern (a file per\n"
    "input file, or per image of one input file) or \"@\" (replaced by the chunk\n"
    "number, padded to the number of \"@\").  Names are read in the working\n"
    "directory; the words after \"--\" are passed to every kelo_filter run.\n"
    "\n"
    "  --print         print one kelo_filter command per chunk (the default)\n"
    "  --parallel      run the chunks with GNU parallel, then list the failures\n"
    "  --slurm         write a Slurm job-array script (task N runs chunk N)\n"
    "  --submit        (--slurm) submit it with sbatch\n"
    "  --wait          (--slurm) submit, wait for the array, list the failures\n"
    "  --check LOGS    list the chunks of an earlier batch that failed\n"
    "  --only LIST     run only these chunks of the plan kept in LOGS (3,7-9)\n"
    "  --jobs N        jobs at a time per machine (GNU parallel, default: cores\n"
    "                  / threads; Slurm: at most N tasks at a time)\n"
    "  --threads N     KELO_THREADS of each job (default: cores / jobs, or 1);\n"
    "                  jobs x threads must not exceed the cores of this machine\n"
    "  --hosts LIST    GNU parallel's --sshlogin: machines sharing the file system\n"
    "                  (\":\" is this one); the jobs run in the working directory\n"
    "  --wd DIR        working directory of every chunk (default: the current one)\n"
    "  --logs DIR      chunk script, plan, logs, exit codes (default:\n"
    "                  WD/kelo_batch.logs)\n"
    "  --program PATH  the kelo_filter to run (default: the one next to\n"
    "                  kelo_batch, else kelo_filter from PATH)\n"
    "  --sbatch WORD   (--slurm) an extra #SBATCH line, e.g. --sbatch --time=2:00:00\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "\n"
    "Each chunk logs to LOGS/chunk-N.log and keeps its exit code in\n"
    "LOGS/chunk-N.exit.  The failure listing has one line per chunk that failed\n"
    "or did not finish: \"chunk N exit CODE log PATH\" (CODE \"none\" when no exit\n"
    "code was kept).  Exit code: 0 when every chunk succeeded (or the commands\n"
    "or the script were written), 1 when a chunk failed, 2 on a usage error.\n";

// Prints the message followed by the usage lines, and returns 2 as a usage error.
int usage_error(const std::string& message) {
  fprintf(stderr, "kelo_batch: %s\n%s", message.c_str(), Usage);
  return 2;
}

// Prints the message alone and returns 2, the same code as a usage error.
int fail(const std::string& message) {
  fprintf(stderr, "kelo_batch: %s\n", message.c_str());
  return 2;
}

// The buffer doubles while getcwd reports ERANGE; any other failure gives "".
std::string current_dir() {
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Relative paths are joined onto base; an empty or absolute path is returned unchanged.
std::string absolute(const std::string& path, const std::string& base) {
  if (path.empty() || path[0] == '/') return path;
  return base + "/" + path;
}

// kelo_filter next to this program, else the name for a search of PATH.
std::string default_program() {
  char self[4096];
  // readlink does not terminate the text, so one byte is kept free and the terminator is written
  // by hand. /proc/self/exe exists on Linux.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    // Keeps the folder with its trailing slash, so the candidate is that folder plus
    // "kelo_filter".
    dir.erase(dir.rfind('/') + 1);
    const std::string candidate = dir + "kelo_filter";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "kelo_filter";
}

bool make_dirs(const std::string& path, std::string* error) {
  // Makes every prefix that ends before a "/", then the whole path: "/a/b/c" gives "/a", "/a/b",
  // "/a/b/c". Starting at 1 skips the root. A folder that already exists is accepted.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + part + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

bool write_text(const std::string& path, const std::string& text, std::string* error) {
  // Text goes to a temporary file that is then renamed over the path, so the path holds either the
  // old text or all of the new.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first makes a write failure show up in the stream state checked next.
    out.flush();
    if (!out) {
      *error = "cannot write " + tmp;
      return false;
    }
  }
  // The rename is done only once the temporary file's stream is closed at the end of the block.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// A missing or unreadable file gives "", which never equals a plan text of one or more chunks.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

// Removes the log and exit code of the chunks about to run: an outcome
// left from an earlier run must not pass for this one.
void forget_outcomes(const std::string& logdir, const std::vector<long>& numbers) {
  for (long n : numbers) {
    const std::string stem = logdir + "/chunk-" + std::to_string(n);
    unlink((stem + ".exit").c_str());
    unlink((stem + ".log").c_str());
    // The .err file is removed as well, so no leftover error output from an earlier run is
    // appended to this run's log.
    unlink((stem + ".err").c_str());
  }
}

// Removes every chunk log and exit code of an earlier plan (a new plan
// may have fewer chunks); only in a folder that holds a plan, so that
// files of other programs are left alone.
void forget_all_outcomes(const std::string& logdir) {
  // The "chunks" file marks a folder holding a plan; without it nothing is removed.
  if (access((logdir + "/chunks").c_str(), F_OK) != 0) return;
  DIR* d = opendir(logdir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("chunk-", 0) != 0) continue;
    const size_t dot = name.find('.');
    // Takes only "chunk-<digits>.<ext>". dot == 6 means there are no digits, and the first
    // character that is not a digit from index 6 on must be the dot: "chunk-12.log" qualifies,
    // "chunk-1a.log" does not.
    if (dot == std::string::npos || dot == 6) continue;
    if (name.find_first_not_of("0123456789", 6) != dot) continue;
    const std::string ext = name.substr(dot);
    if (ext == ".log" || ext == ".exit" || ext == ".err") names.push_back(name);
  }
  closedir(d);
  // Names are gathered first and removed only after closedir, so the folder is not changed while
  // it is being read.
  for (const std::string& name : names) unlink((logdir + "/" + name).c_str());
  // GNU parallel's "--joblog +file" appends, so the old job log is removed to keep earlier runs
  // out of it.
  unlink((logdir + "/joblog").c_str());
}

// Runs a program found on PATH and waits; its exit code, or -1 (with
// *error) when it could not be started or did not exit.
int run(const std::vector<std::string>& argv, std::string* error) {
  std::vector<char*> args;
  // The pointers stay valid while argv lives, and argv outlives the child's start and the wait.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns its error number instead of setting errno, hence strerror(rc).
  const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    *error = "cannot run " + argv[0] + ": " + strerror(rc);
    return -1;
  }
  int status = 0;
  // A wait cut short by a signal (EINTR) is retried; any other wait error gives up on the child.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = "lost " + argv[0] + ": " + strerror(errno);
      return -1;
    }
  }
  // A child killed by a signal has no exit code, so it is reported as -1 with the signal number.
  if (!WIFEXITED(status)) {
    *error = argv[0] + " ended by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  return WEXITSTATUS(status);
}

// "1 chunk", "3 chunks".
std::string chunks(size_t n) { return std::to_string(n) + (n == 1 ? " chunk" : " chunks"); }

// {3, 7, 8} gives "3,7,8", the form --only and sbatch --array take.
std::string join_numbers(const std::vector<long>& numbers) {
  std::string s;
  for (long n : numbers) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s;
}

// The listing of a kept plan and the summary line; 0 when every chunk
// succeeded, else 1.
int report(const std::string& logdir) {
  std::vector<Outcome> outcomes;
  std::string error;
  if (!read_outcomes(logdir, &outcomes, &error)) return fail(error);
  // Unfinished chunks count as failed, the same rule the listing uses.
  std::vector<long> bad;
  for (const Outcome& o : outcomes)
    if (!o.finished || o.exit_code != 0) bad.push_back(o.number);
  fputs(failure_listing(outcomes).c_str(), stdout);
  // The listing goes out before the summary on standard error.  One that
  // cannot be written is said here, with its reason, and not again at the
  // end; the exit code is 1 then anyway, as only failed chunks are listed.
  if (!tool_args::standard_output_written("kelo_batch")) clearerr(stdout);
  if (bad.empty()) {
    fprintf(stderr, "kelo_batch: %s\n",
            outcomes.size() == 1 ? "the chunk succeeded"
                                 : ("all " + chunks(outcomes.size()) + " succeeded").c_str());
  } else {
    fprintf(stderr,
            "kelo_batch: %zu of %s failed or did not finish; rerun them alone with --only %s\n",
            bad.size(), chunks(outcomes.size()).c_str(), join_numbers(bad).c_str());
  }
  // The last chunk stops at the end of its file without failing: a range
  // asked for beyond it is said here.
  const std::string past = range_past_end(outcomes.back().input);
  if (!past.empty()) fprintf(stderr, "kelo_batch: %s\n", past.c_str());
  // A notice about a range past the end does not change the exit code.
  return bad.empty() ? 0 : 1;
}

// Parsed command line: the batch request plus the settings that decide which mode runs.
struct Args {
  Request request;
  std::string check;  // --check LOGS
  std::string only;   // --only LIST
  std::string hosts;
  bool submit = false, wait = false;
  bool help = false, version = false;
};

// Accepts only a whole decimal number from 1 up to the largest long; trailing characters, 0,
// negative values and overflow are rejected.
bool positive(const std::string& text, long* value) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < 1) return false;
  *value = v;
  return true;
}

// Parses the command line; an empty result on success, else the message.
std::string parse(int argc, char** argv, Args* a) {
  Request& r = a->request;
  std::vector<std::string> words;
  bool engine_given = false;
  std::string wd, logs, program;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    // Every word after "--" goes to kelo_filter unread, even ones that look like kelo_batch
    // options.
    if (w == "--") {
      for (++i; i < argc; ++i) r.options.push_back(argv[i]);
      break;
    }
    // A lone "-" and any word not starting with "-" are taken as positional words.
    if (w.size() < 2 || w[0] != '-') {
      words.push_back(w);
      continue;
    }
    std::string value;
    bool inline_value = false;
    const size_t eq = w.find('=');
    // "--name=value" splits only for long options; a short option never takes an inline value.
    if (w.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = w.substr(eq + 1);
      w = w.substr(0, eq);
      inline_value = true;
    }
    // Gives the inline value, or else takes the next word, moving i past it so the loop does not
    // read it again.
    auto take = [&](std::string* out) {
      if (inline_value) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // Repeating the same engine is allowed; naming two different engines is an error.
    auto set_engine = [&](Engine e) {
      if (engine_given && r.engine != e) return false;
      r.engine = e;
      engine_given = true;
      return true;
    };
    std::string v;
    if (w == "-h" || w == "--help") {
      a->help = true;
    } else if (w == "--version") {
      a->version = true;
    } else if (w == "--print" || w == "--parallel" || w == "--slurm") {
      if (!set_engine(w == "--print" ? Engine::Print
                                     : w == "--parallel" ? Engine::Parallel : Engine::Slurm))
        return "choose one of --print, --parallel and --slurm";
    } else if (w == "--submit") {
      a->submit = true;
    } else if (w == "--wait") {
      // --wait implies --submit, so the --slurm check below covers both.
      a->submit = a->wait = true;
    } else if (w == "--check") {
      if (!take(&a->check) || a->check.empty()) return "--check needs the log folder";
    } else if (w == "--only") {
      if (!take(&a->only)) return "--only needs chunk numbers";
    } else if (w == "--jobs" || w == "--threads") {
      // The value is stored straight into the request's jobs or threads.
      if (!take(&v) || !positive(v, w == "--jobs" ? &r.jobs : &r.threads))
        return w + " needs a number of 1 or more";
    } else if (w == "--hosts") {
      if (!take(&a->hosts) || a->hosts.empty()) return "--hosts needs a list of machines";
    } else if (w == "--wd") {
      if (!take(&wd) || wd.empty()) return "--wd needs a folder";
    } else if (w == "--logs") {
      if (!take(&logs) || logs.empty()) return "--logs needs a folder";
    } else if (w == "--program") {
      if (!take(&program) || program.empty()) return "--program needs a path";
    } else if (w == "--sbatch") {
      if (!take(&v) || v.empty()) return "--sbatch needs a word";
      r.sbatch.push_back(v);
    } else {
      return "unknown option " + w + " (kelo_filter options go after \"--\")";
    }
  }
  // Help and version skip every later check, so they work alongside any other words.
  if (a->help || a->version) return "";
  if (!a->check.empty()) {
    // --check reads only a log folder: positional words or an engine choice are rejected.
    if (!words.empty() || engine_given) return "--check takes only the log folder";
    return "";
  }
  if (words.size() != 3) return "give INPUT, OUTPUT and CHUNK";
  r.input = words[0];
  r.output = words[1];
  if (!positive(words[2], &r.chunk)) return "CHUNK must be a number of 1 or more: " + words[2];
  if (r.engine != Engine::Slurm && (a->submit || !r.sbatch.empty()))
    return "--submit, --wait and --sbatch go with --slurm";
  if (r.engine != Engine::Parallel && !a->hosts.empty()) return "--hosts goes with --parallel";
  // --only needs a kept plan, and printing the commands keeps none.
  if (r.engine == Engine::Print && !a->only.empty()) return "--only goes with --parallel or --slurm";

  const std::string here = current_dir();
  if (here.empty()) return "cannot find the current directory";
  // A relative --wd is resolved against the current directory, and trailing slashes are stripped
  // while "/" itself is kept: "/data//" gives "/data".
  r.workdir = absolute(wd.empty() ? here : wd, here);
  while (r.workdir.size() > 1 && r.workdir.back() == '/') r.workdir.pop_back();
  r.logdir = logs.empty() ? r.workdir + "/kelo_batch.logs" : absolute(logs, here);
  while (r.logdir.size() > 1 && r.logdir.back() == '/') r.logdir.pop_back();
  // A bare program name is left for the PATH search. A name with a "/" is made absolute, because
  // the chunks change into the working directory before running it.
  if (program.empty())
    r.program = default_program();
  else
    r.program = program.find('/') == std::string::npos ? program : absolute(program, here);
  // The processors this process may use: within a batch allocation or
  // under taskset, fewer than the machine has.
  r.cores = parallel_available_processors();
  return "";
}

int run_batch(const Args& a) {
  const Request& r = a.request;
  // Input names are read where the chunks run.
  if (chdir(r.workdir.c_str()) != 0)
    return fail("cannot change to the working directory " + r.workdir + ": " + strerror(errno));
  Plan plan;
  std::string error, text;
  if (!make_plan(r, &plan, &error)) return fail(error);
  // Print mode writes nothing to the log folder; it only prints the commands.
  if (r.engine == Engine::Print) {
    if (!chunk_commands(plan, &text, &error)) return fail(error);
    fputs(text.c_str(), stdout);
    return 0;
  }

  const long count = static_cast<long>(plan.chunks.size());
  std::vector<long> numbers;
  const std::string planfile = r.logdir + "/chunks";
  std::string script;
  // The plan text and the script are built before the folder is made, so a planning error leaves
  // no files behind.
  if (!plan_text(plan, &text, &error) || !chunk_script(plan, &script, &error)) return fail(error);
  if (!make_dirs(r.logdir, &error)) return fail(error);
  if (!a.only.empty()) {
    // --only must rebuild exactly the kept plan text, because chunk numbers mean that plan's
    // chunks; a different CHUNK, range or output changes the text.
    if (read_text(planfile) != text)
      return fail("--only reruns chunks of the plan in " + r.logdir +
                  ", but these words make other chunks: give the same words as before");
    if (!parse_chunk_list(a.only, count, &numbers, &error)) return fail(error);
    // With --only, only the chosen chunks' old outcomes are cleared, and the other chunks' results
    // stay for the listing.
    forget_outcomes(r.logdir, numbers);
  } else {
    for (long n = 1; n <= count; ++n) numbers.push_back(n);
    forget_all_outcomes(r.logdir);
  }
  const std::string scriptfile = r.logdir + "/kelo_batch.sh";
  // The plan and the script are written only after old outcomes are removed, so a plan file
  // present always matches the outcomes next to it.
  if (!write_text(planfile, text, &error) || !write_text(scriptfile, script, &error))
    return fail(error);

  if (r.engine == Engine::Parallel) {
    std::vector<std::string> cmd;
    if (!parallel_command(plan, scriptfile, numbers, a.hosts, &cmd, &error)) return fail(error);
    fprintf(stderr,
            "kelo_batch: %s with GNU parallel, %ld jobs at a time, KELO_THREADS=%ld, "
            "logs in %s\n",
            chunks(numbers.size()).c_str(), plan.jobs, plan.threads, r.logdir.c_str());
    const int rc = run(cmd, &error);
    // GNU parallel's own exit code is not used; only a failure to start it or a lost child counts
    // here, and the kept exit codes decide the result.
    if (rc < 0) return fail(error + " (GNU parallel: Debian package \"parallel\")");
    return report(r.logdir);
  }

  // Slurm.
  if (!a.submit) {
    printf("%s\n", scriptfile.c_str());
    fprintf(stderr, "kelo_batch: %s; submit them with: sbatch %s\n",
            chunks(static_cast<size_t>(count)).c_str(), scriptfile.c_str());
    return 0;
  }
  std::vector<std::string> cmd = {"sbatch"};
  if (a.wait) cmd.push_back("--wait");
  // With --only, an --array on the command line, which sbatch prefers over the #SBATCH line, runs
  // just the chosen tasks with the same limit: 3, 7, 8 with 2 jobs gives "--array=3,7,8%2".
  if (!a.only.empty())
    cmd.push_back("--array=" + join_numbers(numbers) +
                  (plan.jobs > 0 ? "%" + std::to_string(plan.jobs) : ""));
  cmd.push_back(scriptfile);
  // Flushes stdout so nothing buffered here is written after sbatch's own output, which goes to
  // the same place.
  fflush(stdout);
  const int rc = run(cmd, &error);
  if (rc < 0) return fail(error + " (Slurm: Debian package \"slurm-client\")");
  if (!a.wait) {
    // Without --wait, sbatch's exit code only tells whether the submission went through.
    if (rc != 0) return fail("sbatch failed with exit code " + std::to_string(rc));
    fprintf(stderr, "kelo_batch: when the array has finished: kelo_batch --check %s\n",
            r.logdir.c_str());
    return 0;
  }
  // sbatch --wait exits non-zero when a task failed: the listing tells.
  return report(r.logdir);
}

int main_unguarded(int argc, char** argv) {
  Args a;
  const std::string message = parse(argc, argv, &a);
  if (!message.empty()) return usage_error(message);
  if (a.help) {
    printf("%s\n%s", Usage, Help);
    return 0;
  }
  if (a.version) {
    printf("%s\n", Version);
    return 0;
  }
  if (!tool_args::threads_from_environment("kelo_batch")) return 2;
  // A relative --check folder is resolved against the current directory.
  if (!a.check.empty()) return report(absolute(a.check, current_dir()));
  return run_batch(a);
}

}  // namespace

int main(int argc, char** argv) {
  int code;
  // Any std::exception that escapes is printed and ends the run with status 2.
  try {
    code = main_unguarded(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "kelo_batch: %s\n", e.what());
    code = 2;
  }
  // Commands, the script's name or the help that did not reach standard
  // output fail a run that did all else; a failed run keeps its own status.
  if (!tool_args::standard_output_written("kelo_batch") && code == 0) return 2;
  return code;
}
