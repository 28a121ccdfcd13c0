// kelo_batch: plans a long series as many kelo_filter runs ("chunks") for
// GNU parallel or a Slurm job array, and reports the chunks that failed.
//
// The one idea: a batch is a list of chunks fixed before anything runs.
// Chunk n (1, 2, ...) is one kelo_filter command over at most `chunk`
// consecutive steps of the input range (file numbers of a "%" series, else
// image numbers of one file), the last one clamped to the end of the range,
// each with an output file of its own.  Both engines run the same chunk
// script ("sh kelo_batch.sh n" under GNU parallel, task n of the job array
// under Slurm), which runs in the working directory given, sets
// KELO_THREADS, logs to chunk-n.log and keeps the exit code in chunk-n.exit
// in the log folder.  The plan is kept there too (file "chunks"), so that
// a later check lists the failed chunks and a rerun can run them alone.
//
// Functions report failures with false and a message; none throws.
#ifndef TOOLS_KELO_BATCH_KELO_BATCH_H
#define TOOLS_KELO_BATCH_KELO_BATCH_H

#include <string>
#include <vector>

namespace kelo_batch {

enum class Engine { Print, Parallel, Slurm };

// What the user asked for.  Paths are absolute (main makes them so).
struct Request {
  Engine engine = Engine::Print;
  std::string input;    // kelo_filter input name, optionally ",first,last,inc"
  std::string output;   // output name; each run of "@" becomes the chunk number
  long chunk = 0;       // steps (files or images) per chunk, > 0
  std::vector<std::string> options;  // kelo_filter options, passed as given
  std::string workdir;  // where every chunk runs
  std::string logdir;   // chunk script, plan, logs and exit codes
  std::string program;  // the kelo_filter to run
  long cores = 1;       // processors this machine gives the batch (its affinity)
  long jobs = 0;        // jobs at a time per machine; 0: not given
  long threads = 0;     // KELO_THREADS of each job; 0: not given
  std::vector<std::string> sbatch;  // extra #SBATCH words (Slurm)
};

struct Chunk {
  long number = 0;      // 1, 2, ...
  std::string input;    // name with this chunk's ",first,last[,inc]"
  std::string output;
};

struct Plan {
  Request request;
  bool files = false;   // a "%" series: the range counts file numbers
  long first = 0, last = 0, inc = 1;
  long jobs = 1, threads = 1;
  std::vector<Chunk> chunks;
};

// The chunks of a request: the range from the input name or, when it is not
// given, from the files of the series (smallest to largest file number
// found) or the images of the file; the jobs and threads per machine (jobs
// times threads never above the cores for GNU parallel; Slurm allots the
// threads per task itself).  Refused: an output that chunks would share, an
// empty range, a chunk size below 1.
bool make_plan(const Request& request, Plan* plan, std::string* error);

// The chunk script both engines run (POSIX shell with #SBATCH lines).
bool chunk_script(const Plan& plan, std::string* script, std::string* error);

// One standalone shell command per chunk, one a line.
bool chunk_commands(const Plan& plan, std::string* text, std::string* error);

// The kept plan: one line per chunk, "number<TAB>input<TAB>output".
bool plan_text(const Plan& plan, std::string* text, std::string* error);

// When input ("name,first,last[,inc]") names one file of images and its
// range reaches past the file's last image (or, counting down, before its
// first): "NAME ends at image N: the images asked for after it (up to M)
// are not there" (kelo_filter stops at the end of the file and succeeds).
// Empty otherwise, also when the file cannot be read.
std::string range_past_end(const std::string& input);

// "3,7-9" as chunk numbers within 1..count, ascending and distinct.
bool parse_chunk_list(const std::string& list, long count, std::vector<long>* numbers,
                      std::string* error);

// The outcome of one chunk as kept in the log folder.
struct Outcome {
  long number = 0;
  bool finished = false;  // an exit code was kept
  int exit_code = 0;
  std::string log;        // path of its log
  std::string input;      // its kelo_filter input with its range
};

// Every chunk of the plan kept in logdir with its outcome.
bool read_outcomes(const std::string& logdir, std::vector<Outcome>* outcomes,
                   std::string* error);

// One line per chunk that failed or did not finish:
// "chunk N exit CODE log PATH" (CODE "none" when no exit code was kept).
std::string failure_listing(const std::vector<Outcome>& outcomes);

// The GNU parallel command that runs the chunks numbers of the plan's
// chunk script (scriptfile) with the plan's jobs, on hosts (GNU parallel's
// --sshlogin; none when empty), in the working directory, each logging to
// its chunk-N.log, with the joblog appended to in the log folder.
bool parallel_command(const Plan& plan, const std::string& scriptfile,
                      const std::vector<long>& numbers, const std::string& hosts,
                      std::vector<std::string>* argv, std::string* error);

}  // namespace kelo_batch

#endif
