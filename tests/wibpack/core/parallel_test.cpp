// Threads inside a call: the setting, its text, and the bands.
#include "wibpack/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// The number of threads of a test, restored after it.
class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = parallel_threads(); }
  void TearDown() override { parallel_set_threads(saved_); }

 private:
  int saved_ = 1;
};

TEST(Parallel, ParseThreads) {
  struct Case {
    const char* text;
    bool ok;
    int n;
  } cases[] = {
      {"1", true, 1},       {"2", true, 2},      {"08", true, 8},   {"1024", true, 1024},
      {"0", false, 0},      {"1025", false, 0},  {"-2", false, 0},  {"+2", false, 0},
      {"2 ", false, 0},     {" 2", false, 0},    {"two", false, 0}, {"", false, 0},
      {"99999999999999999999", false, 0},       {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int n = -7;
    EXPECT_EQ(parallel_parse_threads(c.text, &n), c.ok) << c.text;
    EXPECT_EQ(n, c.ok ? c.n : -7) << c.text;
  }
  EXPECT_FALSE(parallel_parse_threads(nullptr, nullptr));
  EXPECT_GE(parallel_available_processors(), 1);
}

// The option wins over KELO_THREADS; an empty or missing variable leaves
// the setting; a bad value that counts is refused with the one message every
// program prints, naming where it came from.
TEST_F(ParallelTest, ConfigureThreads) {
  struct Case {
    const char* option;  // null: not given
    const char* env;     // null: not set
    bool ok;
    int threads;
    const char* message;
  } cases[] = {
      {nullptr, nullptr, true, 5, ""},
      {nullptr, "", true, 5, ""},
      {nullptr, "3", true, 3, ""},
      {"2", "3", true, 2, ""},
      {"2", "two", true, 2, ""},
      {"1", "0", true, 1, ""},
      {nullptr, "two", false, 5,
       "KELO_THREADS needs a whole number of threads from 1 to 1024: \"two\""},
      {nullptr, "1025", false, 5,
       "KELO_THREADS needs a whole number of threads from 1 to 1024: \"1025\""},
      {"0", "3", false, 5, "--threads needs a whole number of threads from 1 to 1024: \"0\""},
      {"", nullptr, false, 5, "--threads needs a whole number of threads from 1 to 1024: \"\""},
  };
  const char* saved = std::getenv("KELO_THREADS");
  const std::string saved_value = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option ? c.option : "(no option)") + ", KELO_THREADS " +
                 (c.env ? c.env : "unset"));
    if (c.env)
      setenv("KELO_THREADS", c.env, 1);
    else
      unsetenv("KELO_THREADS");
    parallel_set_threads(5);
    std::string message;
    EXPECT_EQ(parallel_configure_threads("--threads", c.option, &message), c.ok);
    EXPECT_EQ(parallel_threads(), c.threads);
    EXPECT_EQ(message, c.message);
  }
  if (saved)
    setenv("KELO_THREADS", saved_value.c_str(), 1);
  else
    unsetenv("KELO_THREADS");
}

// A library user that never settles the number is told of a bad
// KELO_THREADS when the number is first read, and gets the processors.  The
// death test runs in a fresh process, where the number is not read yet.
TEST(ParallelDeathTest, LibraryUserIsToldOfABadVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KELO_THREADS", "two", 1);
        const bool processors = parallel_threads() == parallel_available_processors();
        parallel_threads();  // told once
        std::exit(processors ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^WARNING: KELO_THREADS needs a whole number of threads from 1 to 1024: \"two\"; "
      "[0-9]+ threads are used\n$");
}

// A process that may run on one processor (as a batch system allots it)
// counts one, whatever the machine has online.  The affinity is set on a
// thread of the test's own, which sched_getaffinity(0) reads.
TEST(Parallel, AvailableProcessorsFollowTheAffinity) {
  int counted = 0;
  bool pinned = false;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    if (sched_getaffinity(0, sizeof one, &one) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &one)) {
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        break;
      }
    pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    counted = parallel_available_processors();
  }).join();
  ASSERT_TRUE(pinned);
  EXPECT_EQ(counted, 1);
}

TEST_F(ParallelTest, SettingAndBands) {
  EXPECT_EQ(parallel_set_threads(3), 3);
  EXPECT_EQ(parallel_set_threads(0), 3);     // refused
  EXPECT_EQ(parallel_set_threads(1025), 3);  // refused
  EXPECT_EQ(parallel_threads(), 3);
  struct Case {
    long n, min_items;
    int bands;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 2}, {100, 1, 3}, {100, 40, 2},
               {100, 50, 2}, {100, 51, 1}, {100, 0, 3}, {-5, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(parallel_bands(c.n, c.min_items), c.bands) << c.n << " " << c.min_items;
  parallel_set_threads(1);
  EXPECT_EQ(parallel_bands(1000000, 1), 1);
}

// Every item is visited once, by consecutive bands that cover the range in
// order, band 0 on the calling thread, the others on threads of their own.
TEST_F(ParallelTest, BandsCoverTheItemsOnce) {
  for (int bands : {1, 2, 3, 8}) {
    const long n = 1001;
    std::vector<int> seen(n, 0);
    std::vector<long> first(bands, -1), end(bands, -1);
    std::vector<std::thread::id> who(bands);
    parallel_for_bands(n, bands, [&](int b, long begin, long stop) {
      first[b] = begin;
      end[b] = stop;
      who[b] = std::this_thread::get_id();
      for (long k = begin; k < stop; ++k) ++seen[k];
    });
    for (long k = 0; k < n; ++k) ASSERT_EQ(seen[k], 1) << bands << " bands, item " << k;
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(end[bands - 1], n);
    for (int b = 1; b < bands; ++b) {
      EXPECT_EQ(first[b], end[b - 1]);
      EXPECT_NE(who[b], who[0]);
    }
    EXPECT_EQ(who[0], std::this_thread::get_id());
  }
}

}  // namespace
