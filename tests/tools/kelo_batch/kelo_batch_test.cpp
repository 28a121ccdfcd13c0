// The planning of kelo_batch: ranges and chunks, outputs of their own, jobs
// and threads, the chunk script and commands, chunk lists, the failure
// listing, and the command line of the built tool.
#include "tools/kelo_batch/kelo_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

using namespace kelo_batch;

// The path of the built kelo_batch tool, fixed at compile time, for the tests that run it as a
// command rather than calling its functions.
const std::string BatchExe = KELO_BATCH_EXE;

// A Wib file with one small image per number.
void WriteImages(const std::string& path, const std::vector<long>& numbers) {
  int err = 0, status = 0;
  // The file is opened as "new", so a rerun in the same directory starts from an empty file.
  const long stream = wib_open_data_file(path.c_str(), "new", &err, &status);
  ASSERT_EQ(status, status_success) << wib_report_data_error(err);
  const float data[6] = {1, 2, 3, 4, 5, 6};
  const long dim[3] = {2, 3, 2};
  // Each number becomes the image number of one identical small image, so the numbers need not be
  // consecutive; an empty list gives a file with no images at all.
  for (long n : numbers) {
    wib_write_data(stream, n, 1, dim, data, MFloat, &err, &status);
    // An ASSERT in this void helper returns only from the helper, so the calling test goes on
    // unless it checks for failures itself.
    ASSERT_EQ(status, status_success) << wib_report_data_error(err);
  }
  wib_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, status_success);
  wib_free_data_file();
}

// Plans made in a scratch directory, where relative names are looked up.
class Planning : public ::testing::Test {
 protected:
  // The planner resolves relative input names in the current directory, so each test moves into
  // its own scratch directory; the old directory is saved first so TearDown can return to it.
  void SetUp() override {
    char here[4096];
    // getcwd returns null if the path does not fit in the 4096 bytes, and the test stops there
    // before changing directory.
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    here_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Going back keeps later tests from running inside a directory that TempDir removes.
  void TearDown() override { EXPECT_EQ(chdir(here_.c_str()), 0); }
  // A Parallel request on 2 cores with a fixed program path, its work and log folders in the
  // scratch directory; each test overrides only the fields it varies.
  Request Make(const std::string& input, const std::string& output, long chunk) {
    Request r;
    r.engine = Engine::Parallel;
    r.input = input;
    r.output = output;
    r.chunk = chunk;
    r.workdir = dir_.path();
    r.logdir = dir_.file("logs");
    r.program = "/opt/kelo/bin/kelo_filter";
    r.cores = 2;
    return r;
  }
  testutil::TempDir dir_;
  std::string here_;
};

// Chunk inputs and outputs, "input -> output" each.
std::vector<std::string> Chunks(const Plan& plan) {
  std::vector<std::string> s;
  // Flattens each chunk to one string, in plan order, so a whole plan compares with a single
  // EXPECT_EQ.
  for (const Chunk& c : plan.chunks) s.push_back(c.input + " -> " + c.output);
  return s;
}

TEST_F(Planning, RangesAndChunks) {
  // A series of files 3 to 27 and a file of images 2 to 6 to find ranges in.
  for (int n = 3; n <= 27; ++n)
    testutil::WriteFile(dir_.file("s" + std::to_string(100 + n).substr(1) + ".wib"), "x");
  // "s7.wib" has one digit where the pattern "s%%.wib" wants two, so the series found runs from
  // s03 to s27 only.
  testutil::WriteFile(dir_.file("s7.wib"), "not of the series");
  WriteImages(dir_.file("run.wib"), {2, 3, 4, 5, 6});
  // Each "%" stands for one digit: "s%%.wib" matches the names written above, where 100 + n with
  // its first digit dropped gives 3 as "03".
  const std::string s = dir_.path() + "/s%%.wib";
  // Worked case: "a%.wib,3,25,2" in chunks of 5 takes five numbers per chunk, 3 to 11, then 13 to
  // 21, and the last chunk is cut at 25; "run.wib,,,-1" on images 2 to 6 runs 6 down to 2, three a
  // chunk, as 6..4 and 3..2, numbered 1 and 2 into "c@.wib".
  struct Case {
    std::string input, output;
    long chunk;
    std::vector<std::string> chunks;
  } cases[] = {
      // The last chunk is clamped to the end of the range.
      {"a%%%%.wib,1,25", "b%%%%.wib", 10,
       {"a%%%%.wib,1,10 -> b%%%%.wib", "a%%%%.wib,11,20 -> b%%%%.wib",
        "a%%%%.wib,21,25 -> b%%%%.wib"}},
      // Without a range: the files found, smallest to largest number.
      {s, "b%%.wib", 10,
       {s + ",3,12 -> b%%.wib", s + ",13,22 -> b%%.wib", s + ",23,27 -> b%%.wib"}},
      {s + ",20", "b%%.wib", 5, {s + ",20,24 -> b%%.wib", s + ",25,27 -> b%%.wib"}},
      {"a%.wib,3,25,2", "b%.wib", 5,
       {"a%.wib,3,11,2 -> b%.wib", "a%.wib,13,21,2 -> b%.wib", "a%.wib,23,25,2 -> b%.wib"}},
      {"a%.wib,25,1,-1", "b%.wib", 10,
       {"a%.wib,25,16,-1 -> b%.wib", "a%.wib,15,6,-1 -> b%.wib", "a%.wib,5,1,-1 -> b%.wib"}},
      {"a%.wib,1,2*5", "b%.wib", 10, {"a%.wib,1,10 -> b%.wib"}},
      // Images of one file: a file per chunk with "@", or per image with "%".
      {"run.wib,1,500", "c_@@@.wib", 200,
       {"run.wib,1,200 -> c_001.wib", "run.wib,201,400 -> c_002.wib",
        "run.wib,401,500 -> c_003.wib"}},
      {"run.wib", "c%%.wib", 2, {"run.wib,2,3 -> c%%.wib", "run.wib,4,5 -> c%%.wib",
                                  "run.wib,6,6 -> c%%.wib"}},
      {"run.wib,,,-1", "c@.wib", 3, {"run.wib,6,4,-1 -> c1.wib", "run.wib,3,2,-1 -> c2.wib"}},
      // One chunk may write into one file.
      {"run.wib", "clean.wib", 5, {"run.wib,2,6 -> clean.wib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.output);
    Plan plan;
    std::string error;
    // make_plan fills the plan and returns true, or returns false with the reason in error, which
    // is shown if the case fails.
    ASSERT_TRUE(make_plan(Make(c.input, c.output, c.chunk), &plan, &error)) << error;
    EXPECT_EQ(Chunks(plan), c.chunks);
  }
}

TEST_F(Planning, Refusals) {
  WriteImages(dir_.file("empty.wib"), {});
  // Each case pairs a request with the exact message make_plan must give when it refuses it.
  struct Case {
    std::string input, output;
    long chunk;
    std::string error;
  } cases[] = {
      {"a%.wib,1,25", "clean.wib", 10,
       "all chunks would write into clean.wib: put \"%\" into the output name (a file per input "
       "file or image) or \"@\" (a file per chunk)"},
      {"run.wib,1,20", "clean.wib", 10,
       "all chunks would write into clean.wib: put \"%\" into the output name (a file per input "
       "file or image) or \"@\" (a file per chunk)"},
      {"a%.wib,1,25", "b%.wib", 0, "the chunk size must be 1 or more"},
      {"a%.wib,1,25,0", "b%.wib", 10, "the increment of a%.wib,1,25,0 must not be 0"},
      {"a%.wib,9,1", "b%.wib", 10, "the range 9 to 1 with increment 1 is empty"},
      {"a%.wib,1,x", "b%.wib", 10, "not a number in a%.wib,1,x: x"},
      {",1,2", "b%.wib", 10, "no input name"},
      {"a%.wib,1,2", "", 10, "no output name"},
      {"a%.wib,1,2", "b\n%.wib", 10, "a tab or line break in a file name"},
      {"none%.wib", "b%.wib", 10, "no file of the series none%.wib in ."},
      {"sub%/a%.wib", "b%.wib", 10,
       "give the file numbers of sub%/a%.wib (a \"%\" in a folder name is not searched)"},
      {"missing.wib", "b%.wib", 10,
       "cannot read the image numbers of missing.wib: CouldNotOpenFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.output);
    Plan plan;
    std::string error;
    // EXPECT rather than ASSERT, so every refusal is checked even after one fails.
    EXPECT_FALSE(make_plan(Make(c.input, c.output, c.chunk), &plan, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(Planning, JobsTimesThreadsWithinTheCores) {
  struct Case {
    Engine engine;
    long cores, jobs, threads;
    // Worked cases on 8 cores: nothing given gives 8 jobs of 1 thread, 3 threads leave 8/3 = 2
    // jobs, 3 jobs leave 2 threads each, and 3 jobs of 3 threads (9) are refused.
    long want_jobs, want_threads;  // 0, 0: refused
  } cases[] = {
      {Engine::Parallel, 8, 0, 0, 8, 1}, {Engine::Parallel, 8, 0, 3, 2, 3},
      {Engine::Parallel, 8, 3, 0, 3, 2}, {Engine::Parallel, 8, 4, 2, 4, 2},
      {Engine::Parallel, 8, 3, 3, 0, 0}, {Engine::Parallel, 2, 0, 4, 0, 0},
      {Engine::Parallel, 2, 3, 0, 0, 0}, {Engine::Print, 1, 0, 0, 1, 1},
      // Slurm allots the threads of each task; jobs limit the tasks at a time.
      {Engine::Slurm, 2, 0, 4, 0, 4},    {Engine::Slurm, 2, 5, 0, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.jobs) + " jobs, " +
                 std::to_string(c.threads) + " threads");
    Request r = Make("a%.wib,1,4", "b%.wib", 1);
    r.engine = c.engine;
    r.cores = c.cores;
    r.jobs = c.jobs;
    r.threads = c.threads;
    Plan plan;
    std::string error;
    const bool ok = make_plan(r, &plan, &error);
    // A zero in want_threads alone marks a refusal; the Slurm case {0, 4} expects 0 jobs yet is
    // accepted with 4 threads on 2 cores.
    if (!c.want_threads) {
      EXPECT_FALSE(ok);
      // Only the part of the message naming the number of cores is checked.
      EXPECT_NE(error.find("exceed the " + std::to_string(c.cores) + " cores"), std::string::npos)
          << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(plan.jobs, c.want_jobs);
    EXPECT_EQ(plan.threads, c.want_threads);
  }
}

TEST_F(Planning, ScriptAndCommands) {
  // A blank in the input and an apostrophe in the output test the quoting in both the commands and
  // the script.
  Request r = Make("in put%.wib,1,3", "it's%.wib", 2);
  r.workdir = "/data/run 7";
  r.logdir = "/data/logs";
  r.options = {"-w", "0.3_mm/[PSize_1]"};
  r.threads = 2;
  Plan plan;
  std::string error, text;
  ASSERT_TRUE(make_plan(r, &plan, &error)) << error;
  // Each chunk command enters the working directory, sets KELO_THREADS from the plan, and passes
  // "-p" ahead of the user's options; the option holding brackets is quoted.
  const std::string run =
      "cd '/data/run 7' && KELO_THREADS=2 /opt/kelo/bin/kelo_filter -p -w '0.3_mm/[PSize_1]'";
  ASSERT_TRUE(chunk_commands(plan, &text, &error));
  // Files 1 to 3 in chunks of 2 give the ranges 1,2 and 3,3, both into the same "%" output; the
  // apostrophe is written as close quote, escaped quote, reopen.
  EXPECT_EQ(text, run + " 'in put%.wib,1,2' 'it'\\''s%.wib'\n" + run +
                      " 'in put%.wib,3,3' 'it'\\''s%.wib'\n");

  // The chunk number comes from the first argument or else from the Slurm array task; an unknown
  // number exits 2; the old exit file is removed before the run, so a chunk cut short leaves none,
  // and the error output is collected and then copied to standard error.
  const std::string body =
      "chunk=${1:-$SLURM_ARRAY_TASK_ID}\n"
      "case $chunk in\n"
      "1) input='in put%.wib,1,2' output='it'\\''s%.wib' ;;\n"
      "2) input='in put%.wib,3,3' output='it'\\''s%.wib' ;;\n"
      "*) echo \"kelo_batch.sh: no chunk $chunk\" >&2; exit 2 ;;\n"
      "esac\n"
      "err=/data/logs/chunk-$chunk.err\n"
      "rm -f /data/logs/chunk-$chunk.exit\n" +
      run + " \"$input\" \"$output\" 2>\"$err\"\n" +
      "status=$?\n"
      "cat \"$err\" >&2 2>/dev/null; rm -f \"$err\"\n"
      "echo $status >/data/logs/chunk-$chunk.exit\n"
      "exit $status\n";
  // The header states the chunk count, the range and the chunk size, and explains how GNU parallel
  // and Slurm each pass the chunk number.
  const std::string head =
      "#!/bin/sh\n"
      "# kelo_batch: 2 chunks of in put%.wib,1,3 (file numbers 1 to 3, 2 a chunk) into "
      "it's%.wib.\n"
      "# GNU parallel runs it as \"sh kelo_batch.sh N\", Slurm as task N of the job\n"
      "# array; chunk N keeps its exit code in chunk-N.exit next to chunk-N.log.\n";
  ASSERT_TRUE(chunk_script(plan, &text, &error));
  EXPECT_EQ(text, head + body);

  // For Slurm: the array, the threads per task, where it runs and logs.
  r.engine = Engine::Slurm;
  // With Slurm the jobs become the "%4" limit of the array, the number of tasks running at once.
  r.jobs = 4;
  // The extra sbatch words come out as #SBATCH lines after the generated ones.
  r.sbatch = {"--time=1:00:00"};
  ASSERT_TRUE(make_plan(r, &plan, &error)) << error;
  // make_plan accepts the blank in the working directory; only the Slurm script refuses it, since
  // it cannot appear in an #SBATCH line.
  EXPECT_FALSE(chunk_script(plan, &text, &error));  // a blank in the working directory
  EXPECT_EQ(error,
            "the working directory /data/run 7 cannot be named in an #SBATCH line (no blanks, "
            "quotes or \"%\")");
  r.workdir = "/data/run7";
  ASSERT_TRUE(make_plan(r, &plan, &error)) << error;
  ASSERT_TRUE(chunk_script(plan, &text, &error)) << error;
  std::string slurm_body = body;
  // 13 is the length of "'/data/run 7'" with its quotes; without a blank the new directory needs
  // no quotes, and the body is otherwise the same as for GNU parallel.
  slurm_body.replace(slurm_body.find("'/data/run 7'"), 13, "/data/run7");
  EXPECT_EQ(text, head +
                      "#SBATCH --job-name=kelo_batch\n"
                      "#SBATCH --array=1-2%4\n"
                      "#SBATCH --cpus-per-task=2\n"
                      "#SBATCH --chdir=/data/run7\n"
                      "#SBATCH --output=/data/logs/chunk-%a.log\n"
                      "#SBATCH --time=1:00:00\n" +
                      slurm_body);

  // GNU parallel runs the script over the chunk numbers in the working
  // directory, each chunk logging to its own file.
  std::vector<std::string> argv;
  // parallel_command takes the jobs and the working directory from the plan even though this plan
  // was made for Slurm; the chunk numbers follow ":::" and the hosts go to --sshlogin.
  ASSERT_TRUE(parallel_command(plan, "/data/logs/kelo_batch.sh", {1, 2}, "n1,n2", &argv, &error));
  EXPECT_EQ(argv, (std::vector<std::string>{
                      "parallel", "--jobs", "4", "--sshlogin", "n1,n2", "--wd", "/data/run7",
                      "--joblog", "+/data/logs/joblog",
                      "sh /data/logs/kelo_batch.sh {} >/data/logs/chunk-{}.log 2>&1", ":::", "1",
                      "2"}));

  // plan_text writes one line per chunk with number, input and output separated by tabs and left
  // unquoted, the same form read_outcomes reads from the "chunks" file.
  ASSERT_TRUE(plan_text(plan, &text, &error));
  EXPECT_EQ(text, "1\tin put%.wib,1,2\tit's%.wib\n2\tin put%.wib,3,3\tit's%.wib\n");
}

// Words reach kelo_filter as given: quoted only where the shell would read
// them otherwise.
TEST_F(Planning, OptionsAreQuotedForTheShell) {
  // Plain words, including "%", "@", ",", "." and "/", pass as given; an empty word, blanks,
  // apostrophes, "$", "~", brackets and "*" are put in single quotes.
  struct Case {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"-w", "-w"}, {"0.3_mm", "0.3_mm"}, {"scan%%.wib,1,10", "scan%%.wib,1,10"},
      {"", "''"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"$HOME/a", "'$HOME/a'"},
      {"~/a", "'~/a'"}, {"[INUM]", "'[INUM]'"}, {"a*b", "'a*b'"}, {"c_@@.wib", "c_@@.wib"},
  };
  for (const auto& c : cases) {
    Request r = Make("a%.wib,1,1", "b%.wib", 1);
    r.workdir = "/w";
    r.options = {c.word};
    Plan plan;
    std::string error, text;
    ASSERT_TRUE(make_plan(r, &plan, &error)) << error;
    ASSERT_TRUE(chunk_commands(plan, &text, &error));
    // A working directory of "/w" needs no quotes, unlike "/data/run 7" above.
    EXPECT_EQ(text, "cd /w && KELO_THREADS=1 /opt/kelo/bin/kelo_filter -p " +
                        std::string(c.quoted) + " a%.wib,1,1 b%.wib\n")
        << c.word;
  }
}

// A range that reaches past the last image of its file: kelo_filter stops
// there and succeeds, and the report of the batch says where the file ends.
TEST_F(Planning, ARangePastTheEndOfItsFileIsSaid) {
  std::vector<long> numbers;
  // The file gets images 1 to 25, so a range ending at 30 reaches 5 images past its end.
  for (long n = 1; n <= 25; n++) numbers.push_back(n);
  WriteImages(dir_.file("run.wib"), numbers);
  // The note names the highest image asked for, 30, even for the step of 2 from 21, which stops at
  // 29.
  const std::string ends =
      "run.wib ends at image 25: the images asked for after it (up to 30) are not there";
  struct Case {
    const char* input;
    std::string note;
  } cases[] = {
      {"run.wib,1,30", ends},
      {"run.wib,21,30", ends},
      {"run.wib,21,30,2", ends},
      {"run.wib,1,25", ""},
      {"run.wib", ""},
      {"run.wib,30,1,-1", ""},
      {"run.wib,10,0,-1",
       "run.wib begins at image 1: the images asked for before it (down to 0) are not there"},
      {"run%%.wib,1,30", ""},
      {"missing.wib,1,30", ""},
  };
  // range_past_end takes the input as written and returns an empty string when it has nothing to
  // say, here for ranges inside the file, series patterns and missing files.
  for (const Case& c : cases) EXPECT_EQ(range_past_end(c.input), c.note) << c.input;

  // The report of a batch whose chunks all succeeded.
  ASSERT_EQ(mkdir(dir_.file("logs").c_str(), 0777), 0);
  // The log folder is written by hand in the form plan_text gives, with an exit code of 0 for
  // every chunk.
  testutil::WriteFile(dir_.file("logs/chunks"),
                      "1\trun.wib,1,10\to1.wib\n2\trun.wib,11,20\to2.wib\n"
                      "3\trun.wib,21,30\to3.wib\n");
  for (const char* n : {"1", "2", "3"})
    testutil::WriteFile(dir_.file(std::string("logs/chunk-") + n + ".exit"), "0\n");
  auto r = testutil::Run(BatchExe + " --check logs", "", dir_.path());
  EXPECT_EQ(r.exit_code, 0);
  // All chunks succeeded, so the exit code is 0, but the note for chunk 3's range past the end is
  // still printed to standard error.
  EXPECT_EQ(r.err, "kelo_batch: all 3 chunks succeeded\nkelo_batch: " + ends + "\n");
}

// Worked cases with 5 chunks: "4-4,1,1" drops the duplicates and sorts to {1, 4}; 0, 6 and "3-1"
// fall outside 1 to 5 or run backwards and are refused.
TEST(ChunkList, NumbersAndRanges) {
  struct Case {
    const char* list;
    std::vector<long> numbers;  // empty: refused
  } cases[] = {
      {"3", {3}},       {"1,3-4", {1, 3, 4}}, {"4-4,1,1", {1, 4}}, {"1-5", {1, 2, 3, 4, 5}},
      {"", {}},         {"0", {}},            {"6", {}},           {"3-1", {}},
      {"a", {}},        {"1,,2", {}},         {"1-", {}},          {"-2", {}},
      {"2x", {}},       {"1-2-3", {}},
  };
  for (const auto& c : cases) {
    std::vector<long> numbers;
    std::string error;
    const bool ok = parse_chunk_list(c.list, 5, &numbers, &error);
    // An empty expected list marks a refusal, since no accepted list here is empty.
    EXPECT_EQ(ok, !c.numbers.empty()) << c.list << ": " << error;
    if (ok) {
      EXPECT_EQ(numbers, c.numbers) << c.list;
    }
  }
}

TEST(Outcomes, FailedAndUnfinishedChunksAreListed) {
  testutil::TempDir d;
  std::vector<Outcome> outcomes;
  std::string error;
  // Without a "chunks" file there is no plan; the message gives the system's reason.
  EXPECT_FALSE(read_outcomes(d.path(), &outcomes, &error));
  EXPECT_EQ(error, "no plan in " + d.path() + " (" + d.file("chunks") +
                       ": No such file or directory)");

  testutil::WriteFile(d.file("chunks"), "1\ta\tb\n2\ta\tb\n3\ta\tb\n4\ta\tb\n5\ta\tb\n");
  testutil::WriteFile(d.file("chunk-1.exit"), "0\n");
  // A nonzero code is a failure; chunk 1's 0 leaves it out of the listing below.
  testutil::WriteFile(d.file("chunk-2.exit"), "28\n");
  // chunk 3: no exit code (never ran, or still running)
  testutil::WriteFile(d.file("chunk-4.exit"), "");     // cut short
  // A missing exit file, an empty one and one not holding a number all count as "exit none",
  // unfinished rather than failed.
  testutil::WriteFile(d.file("chunk-5.exit"), "0x\n");  // not a code
  ASSERT_TRUE(read_outcomes(d.path(), &outcomes, &error)) << error;
  // Every chunk of the plan gets an outcome, including those without an exit code.
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(failure_listing(outcomes),
            "chunk 2 exit 28 log " + d.file("chunk-2.log") + "\nchunk 3 exit none log " +
                d.file("chunk-3.log") + "\nchunk 4 exit none log " + d.file("chunk-4.log") +
                "\nchunk 5 exit none log " + d.file("chunk-5.log") + "\n");

  // The chunk numbers must run 1, 2, 3 in line order; the second line says 3, so the file is
  // refused.
  testutil::WriteFile(d.file("chunks"), "1\ta\tb\n3\ta\tb\n");
  EXPECT_FALSE(read_outcomes(d.path(), &outcomes, &error));
  EXPECT_EQ(error, d.file("chunks") + ": line 2 is not chunk 2");
}

// The command line of the built tool: what it refuses, and its usage.
TEST(Command, UsageErrors) {
  // Each misuse exits 2 with "kelo_batch: ", the reason and the usage on standard error, and
  // nothing on standard output.
  testutil::TempDir d;
  const std::string usage =
      "Usage: kelo_batch [--print | --parallel | --slurm] [options] INPUT OUTPUT CHUNK\n"
      "                  [-- kelo_filter options]\n"
      "       kelo_batch --check LOGS\n";
  struct Case {
    const char* words;
    const char* message;
  } cases[] = {
      {"", "give INPUT, OUTPUT and CHUNK"},
      {"a%.wib b%.wib", "give INPUT, OUTPUT and CHUNK"},
      {"a%.wib b%.wib 0", "CHUNK must be a number of 1 or more: 0"},
      {"--jobs 0 a%.wib b%.wib 1", "--jobs needs a number of 1 or more"},
      {"--threads=x a%.wib b%.wib 1", "--threads needs a number of 1 or more"},
      {"--parallel --slurm a%.wib b%.wib 1", "choose one of --print, --parallel and --slurm"},
      {"--submit a%.wib b%.wib 1", "--submit, --wait and --sbatch go with --slurm"},
      {"--slurm --hosts n1 a%.wib b%.wib 1", "--hosts goes with --parallel"},
      {"--only 2 a%.wib b%.wib 1", "--only goes with --parallel or --slurm"},
      {"--check", "--check needs the log folder"},
      {"--check logs a%.wib", "--check takes only the log folder"},
      {"-w 3 a%.wib b%.wib 1", "unknown option -w (kelo_filter options go after \"--\")"},
  };
  for (const auto& c : cases) {
    auto r = testutil::Run(BatchExe + " " + c.words, "", d.path());
    EXPECT_EQ(r.exit_code, 2) << c.words;
    EXPECT_EQ(r.err, "kelo_batch: " + std::string(c.message) + "\n" + usage) << c.words;
    EXPECT_EQ(r.out, "") << c.words;
  }
  auto help = testutil::Run(BatchExe + " --help", "", d.path());
  EXPECT_EQ(help.exit_code, 0);
  // rfind at position 0 only tests the start: the help must begin with the usage and a blank line.
  EXPECT_EQ(help.out.rfind(usage + "\n", 0), 0u);
  auto version = testutil::Run(BatchExe + " --version", "", d.path());
  EXPECT_EQ(version.exit_code, 0);
  // KELO_VERSION joins the neighbouring literals, so the version printed is the one built in.
  EXPECT_EQ(version.out, "kelo_batch " KELO_VERSION "\n");
}

// The cores are those kelo_batch may run on: one, under taskset -c 0,
// whatever the machine has.
TEST(Command, CoresOfTheAffinity) {
  testutil::TempDir d;
  // taskset -c 0 leaves the tool one core, so 2 jobs of 1 thread exceed it whatever the machine
  // has.
  auto r = testutil::Run("taskset -c 0 " + BatchExe + " --jobs 2 'a%.wib,1,4' 'b%.wib' 1", "",
                         d.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "kelo_batch: jobs (2) times threads (1) exceed the 1 cores of this machine\n");
  // Without an engine option the commands come out on standard output, and on one core each gets
  // KELO_THREADS=1.
  auto one = testutil::Run("taskset -c 0 " + BatchExe + " 'a%.wib,1,4' 'b%.wib' 2", "", d.path());
  EXPECT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.out.find("KELO_THREADS=1"), std::string::npos) << one.out;
}

// Commands, a script's name or a failure listing that cannot be written
// (standard output on a full disk, or closed) fail the run with the reason
// on standard error; a run that fails for another reason (a failed chunk)
// keeps its exit code.
TEST(Command, StandardOutputThatCannotBeWritten) {
  // Two log folders of one chunk each: in "ok" the chunk succeeded, in "bad" it exited 3.
  testutil::TempDir d;
  ASSERT_EQ(mkdir(d.file("ok").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(d.file("bad").c_str(), 0755), 0);
  testutil::WriteFile(d.file("ok/chunks"), "1\ta\tb\n");
  testutil::WriteFile(d.file("ok/chunk-1.exit"), "0\n");
  testutil::WriteFile(d.file("bad/chunks"), "1\ta\tb\n");
  testutil::WriteFile(d.file("bad/chunk-1.exit"), "3\n");
  // /dev/full fails every write with "No space left on device"; ">&-" closes standard output, so a
  // write gives "Bad file descriptor".
  const std::string cannot = "kelo_batch: cannot write to standard output: ";
  const std::string full = cannot + "No space left on device\n";
  struct Case {
    const char* words;
    std::string err;
    int exit_code;
  } cases[] = {
      {"a%.wib,1,4 b%.wib 2 >/dev/full", full, 2},
      {"--slurm a%.wib,1,4 b%.wib 2 >/dev/full",
       "kelo_batch: 2 chunks; submit them with: sbatch " + d.file("kelo_batch.logs/kelo_batch.sh") +
           "\n" + full,
       2},
      {"--help >/dev/full", full, 2},
      {"a%.wib,1,4 b%.wib 2 >&-", cannot + "Bad file descriptor\n", 2},
      // Chunks that all succeeded list nothing: nothing is lost.
      {"--check ok >/dev/full", "kelo_batch: the chunk succeeded\n", 0},
      {"--check bad >/dev/full",
       full + "kelo_batch: 1 of 1 chunk failed or did not finish; rerun them alone with --only 1\n",
       1},
  };
  for (const Case& c : cases) {
    // The run goes through "sh -c" so the redirections apply; the words are put in single quotes
    // and none of them holds one.
    auto r = testutil::Run("sh -c '" + BatchExe + " " + c.words + "'", "", d.path());
    EXPECT_EQ(r.err, c.err) << c.words;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.words;
  }
}

}  // namespace
