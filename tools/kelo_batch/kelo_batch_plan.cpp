// kelo_batch: the range of the input, its chunks, their outputs, and the
// jobs and threads per machine.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kelo_batch/kelo_batch.h"
#include "wibpack/filename.h"
#include "wibpack/numio.h"
#include "wibpack/wibio.h"

namespace kelo_batch {

namespace {

// Size of the buffers that hold an expanded file name or one field of an input name.
constexpr size_t NameLen = 4096;

// Field parno of the input name as a number, the way kelo_filter reads it
// (an expression, rounded); *given false when the field is absent or empty.
bool range_field(const std::string& name, int parno, long* value, bool* given,
                 std::string* error) {
  char field[NameLen];
  *given = false;
  // An absent or empty field is not an error: it returns true with *given false and *value
  // unchanged.
  if (!filename_parameter(field, sizeof field, name.c_str(), parno) || !field[0]) return true;
  int err = 0;
  const char* tail = nullptr;
  const double v = num_str2double(field, &tail, &err);
  while (tail && *tail == ' ') ++tail;
  // Halves round up: 2.5 gives 3 and -2.5 gives -2. The ±1e15 test is also false for NaN, so NaN
  // is rejected.
  const double rounded = std::floor(v + 0.5);
  if (err || (tail && *tail) || !(rounded > -1e15 && rounded < 1e15)) {
    *error = "not a number in " + name + ": " + field;
    return false;
  }
  *value = static_cast<long>(rounded);
  *given = true;
  return true;
}

// The file number of a directory entry that fits the series name (digits
// where the name has "%", the same characters elsewhere), or -1.
long file_number(const char* pattern, const char* entry) {
  // Equal lengths make each "%" stand for exactly one digit: "scan%%%%.wib" takes "scan0042.wib"
  // as 42 but does not take "scan42.wib".
  if (strlen(pattern) != strlen(entry)) return -1;
  long number = 0;
  for (size_t i = 0; pattern[i]; ++i) {
    if (pattern[i] == '%') {
      if (entry[i] < '0' || entry[i] > '9') return -1;
      // Before the multiply, number is at most 1e14, so 10 * number + 9 stays far inside a long.
      if (number > 100000000000000L) return -1;
      number = 10 * number + (entry[i] - '0');
    } else if (pattern[i] != entry[i]) {
      return -1;
    }
  }
  return number;
}

// Smallest and largest file number of the existing files of a series.
bool series_range(const std::string& name, long* first, long* last, std::string* error) {
  char path[NameLen];
  if (!filename_unix(path, sizeof path, name.c_str())) {
    *error = "cannot expand the file name " + name;
    return false;
  }
  const char* slash = strrchr(path, '/');
  // "/scan%%.wib" gives the folder "/", "data/x%.wib" gives "data", and a name with no slash gives
  // ".".
  const std::string dir = slash ? std::string(path, slash == path ? 1 : slash - path) : ".";
  const char* base = slash ? slash + 1 : path;
  // Only the base name is matched against folder entries, so a pattern in a folder part could
  // never match.
  if (dir.find('%') != std::string::npos) {
    *error = "give the file numbers of " + name + " (a \"%\" in a folder name is not searched)";
    return false;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *error = "cannot list the folder " + dir + " of " + name + ": " + strerror(errno);
    return false;
  }
  bool found = false;
  while (const dirent* e = readdir(d)) {
    const long n = file_number(base, e->d_name);
    if (n < 0) continue;
    // first and last are written only once an entry matches, so they are left untouched when none
    // does.
    if (!found || n < *first) *first = n;
    if (!found || n > *last) *last = n;
    found = true;
  }
  closedir(d);
  if (!found) *error = "no file of the series " + name + " in " + dir;
  return found;
}

// Smallest and largest image number of one file.
bool image_range(const std::string& name, long* first, long* last, std::string* error) {
  char path[NameLen];
  if (!filename_unix(path, sizeof path, name.c_str())) {
    *error = "cannot expand the file name " + name;
    return false;
  }
  int err = 0, status = 0;
  // The file is opened, searched, then closed and freed before the search result is checked, so a
  // failed search still closes the stream.
  const long stream = wib_open_data_file(path, "read", &err, &status);
  if (status != status_success) {
    // The library's message is stripped of its leading and trailing line breaks so the error fits
    // on one line.
    std::string why = wib_report_data_error(err);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    while (!why.empty() && why.front() == '\n') why.erase(0, 1);
    *error = "cannot read the image numbers of " + std::string(path) + ": " + why;
    return false;
  }
  const int found = wib_search_minmax_number(stream, 1, first, last, &err, &status);
  int cerr = 0, cstatus = 0;
  wib_close_data_file(stream, &cerr, &cstatus);
  wib_free_data_file();
  // No number found, a failed status, or a largest number below the smallest all count as a file
  // without images.
  if (!found || status != status_success || *last < *first) {
    *error = "no images in " + std::string(path);
    return false;
  }
  return true;
}

// The output name of chunk n: every run of "@" takes the digits of n,
// padded with zeros to the length of the run.
std::string chunk_output(const std::string& output, long n) {
  // "out-@@@.wib" with n = 7 gives "out-007.wib". A number longer than its run is not cut: "@@"
  // with 1234 gives "1234". Each separate run is replaced on its own.
  std::string out;
  for (size_t i = 0; i < output.size();) {
    if (output[i] != '@') {
      out += output[i++];
      continue;
    }
    size_t run = 0;
    while (i + run < output.size() && output[i + run] == '@') ++run;
    std::string digits = std::to_string(n);
    if (digits.size() < run) digits.insert(0, run - digits.size(), '0');
    out += digits;
    i += run;
  }
  return out;
}

// (11, 20, 1) gives ",11,20" and (20, 11, -1) gives ",20,11,-1". The increment is written only
// when it is not 1.
std::string range_suffix(long first, long last, long inc) {
  std::string s = "," + std::to_string(first) + "," + std::to_string(last);
  if (inc != 1) s += "," + std::to_string(inc);
  return s;
}

// Jobs per machine and threads per job.  GNU parallel and the printed
// commands run on machines like this one: jobs times threads stay within
// its cores.  Slurm gives each task the threads it asks for.
bool jobs_and_threads(const Request& r, Plan* plan, std::string* error) {
  // A core count below 1 is taken as 1, so the divisions below never divide by zero.
  const long cores = r.cores > 0 ? r.cores : 1;
  // 0 means "not given"; only negative values are rejected here.
  if (r.jobs < 0 || r.threads < 0) {
    *error = "jobs and threads must be positive";
    return false;
  }
  if (r.engine == Engine::Slurm) {
    plan->threads = r.threads ? r.threads : 1;
    plan->jobs = r.jobs;  // 0: as many tasks at a time as Slurm allows
    return true;
  }
  long jobs = r.jobs, threads = r.threads;
  // With 8 cores: threads 3 gives 2 jobs; jobs 3 gives 2 threads; neither given gives 1 thread and
  // 8 jobs. If both are given, or jobs exceed the cores (jobs 16 gives 1 thread), the product
  // check below decides.
  if (!jobs && !threads) threads = 1;
  if (!jobs) jobs = cores / threads > 0 ? cores / threads : 1;
  if (!threads) threads = cores / jobs > 0 ? cores / jobs : 1;
  if (jobs * threads > cores) {
    *error = "jobs (" + std::to_string(jobs) + ") times threads (" + std::to_string(threads) +
             ") exceed the " + std::to_string(cores) + " cores of this machine";
    return false;
  }
  plan->jobs = jobs;
  plan->threads = threads;
  return true;
}

bool make_plan_unguarded(const Request& r, Plan* plan, std::string* error) {
  *plan = Plan();
  plan->request = r;
  if (r.chunk < 1) {
    *error = "the chunk size must be 1 or more";
    return false;
  }
  char name[NameLen];
  // Field 0 is the file name without its range.
  if (!filename_parameter(name, sizeof name, r.input.c_str(), 0) || !name[0]) {
    *error = "no input name";
    return false;
  }
  if (r.output.empty()) {
    *error = "no output name";
    return false;
  }
  // The kept plan has a chunk a line, its fields separated by tabs.
  if ((r.input + r.output).find_first_of("\t\n") != std::string::npos) {
    *error = "a tab or line break in a file name";
    return false;
  }
  // A name with a file-number pattern is ranged over files; any other name is ranged over the
  // images of one file.
  plan->files = filename_has_pattern(name) != 0;

  long first = 0, last = 0, inc = 1;
  bool has_first = false, has_last = false, has_inc = false;
  if (!range_field(r.input, 1, &first, &has_first, error) ||
      !range_field(r.input, 2, &last, &has_last, error) ||
      !range_field(r.input, 3, &inc, &has_inc, error))
    return false;
  // An absent increment means 1.
  if (!has_inc) inc = 1;
  if (inc == 0) {
    *error = "the increment of " + r.input + " must not be 0";
    return false;
  }
  // Ends not given come from what is on disk. A negative increment counts down, so it starts at
  // the largest number found and stops at the smallest.
  if (!has_first || !has_last) {
    long lo = 0, hi = 0;
    const bool ok = plan->files ? series_range(name, &lo, &hi, error)
                                : image_range(name, &lo, &hi, error);
    if (!ok) return false;
    if (!has_first) first = inc > 0 ? lo : hi;
    if (!has_last) last = inc > 0 ? hi : lo;
  }
  // Division truncates toward zero, so the range is empty only when last - first and inc have
  // opposite signs and inc fits in their difference: 10 to 1 with increment 1 gives -9 and is
  // empty; 1 to 3 with increment 5 gives 0 and is one step.
  if ((last - first) / inc < 0) {
    *error = "the range " + std::to_string(first) + " to " + std::to_string(last) +
             " with increment " + std::to_string(inc) + " is empty";
    return false;
  }
  plan->first = first;
  plan->last = last;
  plan->inc = inc;

  // First 1, last 11, increment 3 gives 10 / 3 + 1 = 4 steps (1, 4, 7, 10); a last value off the
  // grid is never reached.
  const long steps = (last - first) / inc + 1;
  // Rounded-up division: 2500 steps in chunks of 1000 gives 3 chunks.
  const long count = (steps + r.chunk - 1) / r.chunk;
  const bool own_files = r.output.find('%') != std::string::npos ||
                         r.output.find('@') != std::string::npos;
  // A single chunk may write a plain output name; more than one needs a "%" or "@" so that the
  // chunks write different files.
  if (count > 1 && !own_files) {
    *error = "all chunks would write into " + r.output +
             ": put \"%\" into the output name (a file per input file or image) or \"@\" "
             "(a file per chunk)";
    return false;
  }
  // Jobs and threads are settled before any chunk is built, so an over-committed machine fails
  // without a partial plan.
  if (!jobs_and_threads(r, plan, error)) return false;

  for (long k = 0; k < count; ++k) {
    const long s0 = k * r.chunk;
    // The last chunk is clipped to the last step: for 2500 steps in chunks of 1000, chunk 3 covers
    // steps 2000 to 2499.
    const long s1 = s0 + r.chunk - 1 < steps - 1 ? s0 + r.chunk - 1 : steps - 1;
    Chunk c;
    c.number = k + 1;
    // Chunk ends are rebuilt from step indices, so they lie on the increment's grid. Example:
    // first 1, increment 1, k = 2 gives "name,2001,2500".
    c.input = std::string(name) + range_suffix(first + s0 * inc, first + s1 * inc, inc);
    c.output = chunk_output(r.output, c.number);
    plan->chunks.push_back(c);
  }
  return true;
}

}  // namespace

bool make_plan(const Request& request, Plan* plan, std::string* error) {
  try {
    // Any std::exception from planning is reported as "out of memory".
    return make_plan_unguarded(request, plan, error);
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

// Returns a notice only for a single image file, with no pattern, whose range has an explicit last
// image past the images the file holds; any parse or read error gives an empty result.
std::string range_past_end(const std::string& input) {
  try {
    char name[NameLen];
    long first = 0, last = 0, inc = 1, lo = 0, hi = 0;
    bool has_first = false, has_last = false, has_inc = false;
    std::string error;
    struct stat st;
    if (!filename_parameter(name, sizeof name, input.c_str(), 0) || !name[0] ||
        filename_has_pattern(name) || !range_field(input, 1, &first, &has_first, &error) ||
        !range_field(input, 2, &last, &has_last, &error) ||
        !range_field(input, 3, &inc, &has_inc, &error) || !has_last ||
        stat(name, &st) != 0 || !image_range(name, &lo, &hi, &error))
      return "";
    // Counting down: the last image asked for lies below the file's smallest image.
    if (has_inc && inc < 0 && last < lo)
      return std::string(name) + " begins at image " + std::to_string(lo) +
             ": the images asked for before it (down to " + std::to_string(last) +
             ") are not there";
    // Counting up, or with no increment given: the last image asked for lies above the file's
    // largest image.
    if ((!has_inc || inc > 0) && last > hi)
      return std::string(name) + " ends at image " + std::to_string(hi) +
             ": the images asked for after it (up to " + std::to_string(last) +
             ") are not there";
    return "";
  } catch (const std::exception&) {
    return "";
  }
}

bool parse_chunk_list(const std::string& list, long count, std::vector<long>* numbers,
                      std::string* error) {
  try {
    // chosen is indexed by chunk number from 1 to count; slot 0 is unused. A count of 0 or less
    // still gives a one-slot vector.
    std::vector<bool> chosen(static_cast<size_t>(count > 0 ? count : 0) + 1, false);
    size_t pos = 0;
    // The <= bound makes an empty list, or a trailing comma as in "3,", produce an empty item,
    // which fails to parse.
    while (pos <= list.size()) {
      const size_t comma = list.find(',', pos);
      const std::string item = list.substr(pos, comma == std::string::npos ? comma : comma - pos);
      long a = 0, b = 0;
      char dash = 0, extra = 0;
      // "7" reads one number and "7-9" reads three fields. "-3" also reads as one number but fails
      // the digits-only test; "3-9x" reads four fields and is rejected, and so is any blank.
      const int got = sscanf(item.c_str(), "%ld%c%ld%c", &a, &dash, &b, &extra);
      if (got == 1 && item.find_first_not_of("0123456789") == std::string::npos) {
        b = a;
      } else if (!(got == 3 && dash == '-' &&
                   item.find_first_not_of("0123456789-") == std::string::npos)) {
        *error = "not a chunk number or range: \"" + item + "\"";
        return false;
      }
      // Each item must lie within 1 to count with its start not above its end, so "9-7" and "0"
      // are rejected.
      if (a < 1 || b > count || a > b) {
        *error = "no chunks " + item + " (the plan has chunks 1 to " + std::to_string(count) + ")";
        return false;
      }
      // Overlapping or repeated items simply mark the same slots again.
      for (long n = a; n <= b; ++n) chosen[static_cast<size_t>(n)] = true;
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    numbers->clear();
    // The result comes out ascending and without repeats: "7-9,3,8" gives 3, 7, 8, 9.
    for (long n = 1; n <= count; ++n)
      if (chosen[static_cast<size_t>(n)]) numbers->push_back(n);
    return true;
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

}  // namespace kelo_batch
