// Threads inside one call: the setting and the bands.
#include "wibpack/parallel.h"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The number of threads; 0 until it is first read or set.
int Threads = 0;

}  // namespace

int parallel_available_processors() {
  // A batch system or taskset may give the process fewer processors than
  // the machine has online: its CPU affinity says which.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 1 &&
      (n < 1 || CPU_COUNT(&set) < n))
    n = CPU_COUNT(&set);
  if (n < 1) return 1;
  return n > ParallelMaxThreads ? ParallelMaxThreads : static_cast<int>(n);
}

bool parallel_parse_threads(const char* text, int* n) {
  if (!text || !*text) return false;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > ParallelMaxThreads) return false;
  }
  if (v < 1) return false;
  if (n) *n = static_cast<int>(v);
  return true;
}

bool parallel_configure_threads(const char* option_name, const char* option_value,
                                std::string* message) {
  const char* name = option_name;
  const char* value = option_value;
  if (!value) {
    name = "KELO_THREADS";
    value = std::getenv(name);
    if (!value || !*value) return true;
  }
  int n = 0;
  if (parallel_parse_threads(value, &n)) {
    Threads = n;
    return true;
  }
  if (message)
    *message = std::string(name ? name : "") + " needs a whole number of threads from 1 to " +
               std::to_string(ParallelMaxThreads) + ": \"" + value + "\"";
  return false;
}

int parallel_threads() {
  if (Threads == 0) {
    // A program has settled the number before; a library user that has not
    // is told of a bad KELO_THREADS here, once.
    std::string message;
    const bool good = parallel_configure_threads(nullptr, nullptr, &message);
    if (Threads == 0) Threads = parallel_available_processors();
    if (!good)
      fprintf(stderr, "WARNING: %s; %d threads are used\n", message.c_str(), Threads);
  }
  return Threads;
}

int parallel_set_threads(int n) {
  if (n >= 1 && n <= ParallelMaxThreads) Threads = n;
  return parallel_threads();
}

int parallel_bands(long n, long min_items) {
  if (min_items < 1) min_items = 1;
  const long most = n / min_items;
  const long threads = parallel_threads();
  if (most <= 1) return 1;
  return static_cast<int>(most < threads ? most : threads);
}

void parallel_detail::run_bands(long n, int bands, BandFunction function, void* context) {
  if (bands < 1) bands = 1;
  auto begin = [n, bands](int b) { return static_cast<long>(static_cast<__int128>(n) * b / bands); };
  std::vector<std::thread> threads;
  int started = 1;  // bands 1 .. started - 1 run on threads of their own
  try {
    threads.reserve(bands - 1);
    for (; started < bands; ++started) {
      threads.emplace_back(function, context, started, begin(started), begin(started + 1));
    }
  } catch (const std::exception&) {
    // No more threads (std::system_error, or memory): the rest runs here.
  }
  function(context, 0, begin(0), begin(1));
  for (int b = started; b < bands; ++b) function(context, b, begin(b), begin(b + 1));
  for (std::thread& t : threads) t.join();
}
