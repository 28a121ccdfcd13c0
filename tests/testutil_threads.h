// A test helper of the thread bands (wibpack/parallel.h): tests that set
// the number of threads link the component core.
#ifndef TESTS_TESTUTIL_THREADS_H
#define TESTS_TESTUTIL_THREADS_H

#include "wibpack/parallel.h"

namespace testutil {

// Sets the number of threads of the computations while alive, and puts
// back the number before.
class Threads {
 public:
  explicit Threads(int n) : saved_(parallel_threads()) { parallel_set_threads(n); }
  ~Threads() { parallel_set_threads(saved_); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  int saved_;
};

}  // namespace testutil

#endif
