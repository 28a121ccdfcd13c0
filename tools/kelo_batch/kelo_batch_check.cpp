// kelo_batch: the outcome of every chunk of a kept plan, and the listing of
// those that failed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/kelo_batch/kelo_batch.h"

namespace kelo_batch {

namespace {

// The exit code kept in a chunk's .exit file: one decimal number and a
// line end; false when there is none (not run, still running, cut short).
bool kept_exit_code(const std::string& path, int* code) {
  // Only the first line is read, and getline strips its line end; a missing file or a file with no
  // line gives false.
  std::ifstream in(path);
  std::string text;
  if (!in || !std::getline(in, text)) return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  // strtol skips leading blanks, but any character left after the digits (a carriage return
  // included) rejects the text: "3" gives 3, "3x" and "" give false, and so does anything outside
  // 0 to 255.
  if (text.empty() || *end || errno || v < 0 || v > 255) return false;
  *code = static_cast<int>(v);
  return true;
}

// Reads the kept plan, one "N<tab>input<tab>output" line per chunk, and pairs each line with its
// chunk's log path and kept exit code.
bool read_unguarded(const std::string& logdir, std::vector<Outcome>* outcomes,
                    std::string* error) {
  const std::string planfile = logdir + "/chunks";
  std::ifstream in(planfile);
  if (!in) {
    *error = "no plan in " + logdir + " (" + planfile + ": " + strerror(errno) + ")";
    return false;
  }
  outcomes->clear();
  std::string line;
  long expected = 1;
  while (std::getline(in, line)) {
    char* end = nullptr;
    const long n = strtol(line.c_str(), &end, 10);
    // Lines must number 1, 2, 3 … in order, each with a tab right after the number, so a gap, a
    // repeat or a reordered line stops the read.
    if (n != expected || *end != '\t') {
      *error = planfile + ": line " + std::to_string(expected) + " is not chunk " +
               std::to_string(expected);
      return false;
    }
    Outcome o;
    o.number = n;
    const std::string stem = logdir + "/chunk-" + std::to_string(n);
    o.log = stem + ".log";
    o.finished = kept_exit_code(stem + ".exit", &o.exit_code);
    // from is the index just past the first tab. For "2<tab>a.wib,11,20<tab>out" it is 2, and the
    // input becomes "a.wib,11,20". With no second tab, find gives npos and substr takes the rest
    // of the line.
    const size_t from = static_cast<size_t>(end - line.c_str()) + 1;
    o.input = line.substr(from, line.find('\t', from) - from);
    outcomes->push_back(o);
    ++expected;
  }
  if (outcomes->empty()) {
    *error = planfile + " lists no chunks";
    return false;
  }
  return true;
}

}  // namespace

bool read_outcomes(const std::string& logdir, std::vector<Outcome>* outcomes,
                   std::string* error) {
  // Any std::exception from the read, not only a failed allocation, is reported as "out of
  // memory".
  try {
    return read_unguarded(logdir, outcomes, error);
  } catch (const std::exception&) {
    *error = "out of memory";
    return false;
  }
}

std::string failure_listing(const std::vector<Outcome>& outcomes) {
  try {
    std::string s;
    for (const Outcome& o : outcomes) {
      // Chunks with a kept code of 0 are left out; unfinished chunks are listed with "none" in
      // place of a code.
      if (o.finished && o.exit_code == 0) continue;
      s += "chunk " + std::to_string(o.number) + " exit " +
           (o.finished ? std::to_string(o.exit_code) : std::string("none")) + " log " + o.log +
           "\n";
    }
    return s;
  } catch (const std::exception&) {
    // On an exception the listing comes back empty.
    return "";
  }
}

}  // namespace kelo_batch
