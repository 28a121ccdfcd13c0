// parallel: threads inside one call.
//
// A computation over many independent items (rows of an image, pieces of
// a data block) is split into bands of consecutive items, one band per
// thread.  The threads live only inside the call that starts them: the
// calling thread starts one thread per band but the first, computes the
// first band itself and joins the others before it returns.  Nothing runs
// on after the call.
//
// What runs in a band must be pure computation on arrays the caller
// prepared: it must not touch module state (the Wib file table, the error
// block, the settings of a module read through its functions), print, or
// throw.  When each item's result depends on that item alone, the results
// are the same for any number of threads, bit for bit.
//
// The number of threads is one process-wide setting, read and changed by
// the calling thread only.  Until it is set it is the value of the
// environment variable KELO_THREADS when that is a whole number from 1 to
// ParallelMaxThreads, else the number of processors the process may run
// on.  1 means that every computation runs on the calling thread alone, as
// it would without this module.
//
// A program settles the number at its start with parallel_configure_threads
// (its own option wins over KELO_THREADS) and stops on a bad value with the
// message it returns, so that every program reports one the same way.  A
// library user that does not call it is told of a bad KELO_THREADS on
// standard error, once, when the number is first read.
#ifndef WIBPACK_PARALLEL_H
#define WIBPACK_PARALLEL_H

#include <string>
#include <type_traits>

// The declarations of this header are the library's public interface:
// exported from the shared library, which hides everything else.
#pragma GCC visibility push(default)

// The most threads a call may use.
constexpr int ParallelMaxThreads = 1024;

// The current number of threads (at least 1).
int parallel_threads();
// Sets the number of threads when n is 1 .. ParallelMaxThreads; returns
// the number now in force.
int parallel_set_threads(int n);
// The number of processors the process may run on: the online ones, or
// fewer when its CPU affinity (set by a batch system or taskset) allows
// fewer.  At least 1.
int parallel_available_processors();
// Reads a number of threads: a whole decimal number from 1 to
// ParallelMaxThreads, nothing else.  False for anything else.
bool parallel_parse_threads(const char* text, int* n);
// Settles the number of threads of a program: option_value, the value its
// option option_name was given (null when the option was not given), wins;
// else KELO_THREADS when it is set and not empty; else the setting stays.
// True when the value that counts is good (and now in force); false, the
// setting unchanged, with *message naming where the value came from:
//   KELO_THREADS needs a whole number of threads from 1 to 1024: "two"
bool parallel_configure_threads(const char* option_name, const char* option_value,
                                std::string* message);

// How many bands n items are split into: as many as there are threads, but
// no band with fewer than min_items items, and at least one band.
int parallel_bands(long n, long min_items);

// Runs f(band, begin, end) for every band 0 .. bands - 1, band b covering
// the items [n * b / bands, n * (b + 1) / bands), each band on a thread of
// its own (band 0 on the calling thread).  Returns when all are done.  A
// thread that cannot be started leaves its band to the calling thread.
// f must not throw.
template <class F>
void parallel_for_bands(long n, int bands, F&& f);

// ---------------------------------------------------------------------------

namespace parallel_detail {
typedef void (*BandFunction)(void* context, int band, long begin, long end);
void run_bands(long n, int bands, BandFunction function, void* context);
}  // namespace parallel_detail

template <class F>
void parallel_for_bands(long n, int bands, F&& f) {
  auto call = [](void* context, int band, long begin, long end) {
    (*static_cast<std::remove_reference_t<F>*>(context))(band, begin, end);
  };
  parallel_detail::run_bands(n, bands, call, const_cast<void*>(static_cast<const void*>(&f)));
}

#pragma GCC visibility pop

#endif  // WIBPACK_PARALLEL_H
