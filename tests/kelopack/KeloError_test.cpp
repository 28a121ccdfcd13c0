/*
 * Tests of the status text table and of the reports that ReportKeloStatus and ReportInputStatus
 * write to stderr. The reports are built from the error block filled by SetKeloError,
 * SetKeloErrorExternal, SetKeloErrorDetail and SetKeloErrorAdvice. The expected strings fix the
 * order: module, routine, message, external text, detail, the status line, then advice. A report
 * clears the block, so the tests that check block lines set it first.
 */
#include "kelopack/KeloError.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

// A text function for SetKeloErrorExternal. Value 7 gets its own text, so the output proves the
// stored value reached the function.
const char* FakeLibraryText(int value) { return value == 7 ? "library failure seven" : "other"; }

// Runs ReportKeloStatus with exit flag 0, so the process survives, and returns what it wrote to
// stderr. It also checks that the call returns the status it was given.
std::string Report(int status) {
  testutil::Capture err(stderr);
  EXPECT_EQ(ReportKeloStatus(status, 0), status);
  return err.Text();
}

TEST(KeloError, StatusTexts) {
  // Known statuses give either "Name: description" or the name alone. The unknown values 53, 99,
  // 101 and -2 give "...".
  struct Case { int status; const char* text; } cases[] = {
      {-1, "Failed: Routine failed"},
      {0, "Success: Normal successful operation"},
      {1, "Abort: Input aborted"},
      {4, "ScanEmpty: Unexpected end of argument list"},
      {12, "NoFlag: No flag (true|false|yes|no)"},
      {13, "CommaExpected"},
      {40, "StoppedAfterHelp"},
      {52, "NoAccumulator"},
      {53, "..."},
      {99, "..."},
      {100, "ExternalErrorReport"},
      {101, "..."},
      {-2, "..."},
  };
  for (const auto& c : cases) EXPECT_STREQ(KeloStatusText(c.status), c.text) << c.status;
}

TEST(KeloError, SuccessPrintsNothing) {
  SetKeloError("KeloImage", "FreeImage", "a message");
  // Success writes nothing, even with a block set.
  EXPECT_EQ(Report(Success), "");
}

TEST(KeloError, FailedPrintsBlockAndStatusLine) {
  SetKeloError("KeloImage", "FreeImage", "file.wib");
  // The second report proves the first one cleared the block. Only the blank line and the status
  // line are left.
  EXPECT_EQ(Report(Failed),
            "\nMODULE   : KeloImage\nROUTINE  : FreeImage\nfile.wib\n"
            "Status = -1 -- Failed: Routine failed\n");
  // The block is cleared after the report.
  EXPECT_EQ(Report(Failed), "\nStatus = -1 -- Failed: Routine failed\n");
}

TEST(KeloError, StoppedAfterHelpPrintsOnlyStatusLine) {
  SetKeloError("KeloOption", "ReadOptions", "h");
  // A help stop prints no block lines, even though a block was set.
  EXPECT_EQ(Report(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
}

TEST(KeloError, ExternalErrorReportPrintsLibraryText) {
  // A null message prints no message line. The library line comes from FakeLibraryText(7).
  SetKeloError("KeloImage", "ReadImage", nullptr);
  SetKeloErrorExternal(7, FakeLibraryText);
  EXPECT_EQ(Report(ExternalErrorReport),
            "\nMODULE   : KeloImage\nROUTINE  : ReadImage\nlibrary failure seven\n"
            "Status = 100 -- ExternalErrorReport\n");
}

TEST(KeloError, ExternalErrorReportFallsBackOnLibraryTexts) {
  // No text function registered: the Wib library's own text of value 9.
  SetKeloError("KeloImage", "ReadImage", "img.wib");
  // With no text function, the Wib library's text for the value is printed, with a blank line
  // before and after it.
  SetKeloErrorExternal(CouldNotFindHeader, nullptr);
  EXPECT_EQ(Report(ExternalErrorReport),
            "\nMODULE   : KeloImage\nROUTINE  : ReadImage\nimg.wib\n"
            "\nCouldNotFindHeader\n\n"
            "Status = 100 -- ExternalErrorReport\n");
}

TEST(KeloError, DetailFollowsTheBlockLines) {
  SetKeloError("KeloImage", "ReadImage", "img.wib");
  SetKeloErrorExternal(7, FakeLibraryText);
  SetKeloErrorDetail("img.wib: the detail");
  EXPECT_EQ(Report(ExternalErrorReport),
            "\nMODULE   : KeloImage\nROUTINE  : ReadImage\nimg.wib\nlibrary failure seven\n"
            "img.wib: the detail\nStatus = 100 -- ExternalErrorReport\n");
  // Not after a help request, and a new routine starts without one.
  SetKeloErrorDetail("detail");
  EXPECT_EQ(Report(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
  SetKeloErrorDetail("detail");
  SetKeloError("M", "R", nullptr);
  EXPECT_EQ(Report(Failed), "\nMODULE   : M\nROUTINE  : R\nStatus = -1 -- Failed: Routine failed\n");
}

// What to do comes last, after the status line, also when the report ends
// the process; not after a help request; a new routine starts without it.
TEST(KeloError, AdviceFollowsTheStatusLine) {
  SetKeloError("KeloImage", "NewImage", "out.wib");
  SetKeloErrorDetail("the detail");
  SetKeloErrorAdvice("Do this.");
  EXPECT_EQ(Report(ImageProtected),
            "\nMODULE   : KeloImage\nROUTINE  : NewImage\nout.wib\nthe detail\n"
            "Status = 23 -- ImageProtected\nDo this.\n");
  // The report cleared the advice.
  EXPECT_FALSE(KeloErrorBlock().Advice.has_value());
  SetKeloErrorAdvice("Do this.");
  EXPECT_EQ(Report(StoppedAfterHelp), "\nStatus = 40 -- StoppedAfterHelp\n");
  SetKeloErrorAdvice("Do this.");
  SetKeloError("M", "R", nullptr);
  EXPECT_EQ(Report(Failed), "\nMODULE   : M\nROUTINE  : R\nStatus = -1 -- Failed: Routine failed\n");
  SetKeloErrorAdvice("Do that.");
  // With exit flag 1, the process exits with the status. The trailing $ checks that the advice is
  // the last output.
  EXPECT_EXIT(ReportKeloStatus(24, 1), ::testing::ExitedWithCode(24),
              "Status = 24 -- FileProtected\nDo that.\n$");
}

TEST(KeloError, SetKeloErrorResetsMessageAndExternalPart) {
  SetKeloError("M", "R", "old");
  SetKeloErrorExternal(3, FakeLibraryText);
  SetKeloError("M2", nullptr, nullptr);
  // The optional fields of the block show which names were given. The external part is reset to 0
  // and a null function.
  const SEBlk& blk = KeloErrorBlock();
  EXPECT_EQ(*blk.ModuleName, "M2");
  EXPECT_FALSE(blk.RoutineName.has_value());
  EXPECT_FALSE(blk.Message.has_value());
  EXPECT_EQ(blk.ExternalError, 0);
  EXPECT_EQ(blk.ReportError, nullptr);
  SetKeloErrorMessage("new");
  EXPECT_EQ(*KeloErrorBlock().Message, "new");
}

TEST(KeloError, NewStr) {
  // A null input gives null. Otherwise the result is a heap copy that the caller frees with free.
  EXPECT_EQ(KeloError_newstr(nullptr), nullptr);
  char* s = KeloError_newstr("abc");
  EXPECT_STREQ(s, "abc");
  free(s);
}

TEST(KeloError, ReportInputStatusExitsWithStatus) {
  // ReportInputStatus prints only the status line. With flag 1 it exits with that status; with
  // flag 0 it returns it.
  EXPECT_EXIT(ReportInputStatus(22, 1), ::testing::ExitedWithCode(22), "Status = 22 -- FileNotFound");
  testutil::Capture err(stderr);
  EXPECT_EQ(ReportInputStatus(22, 0), 22);
  EXPECT_EQ(err.Text(), "Status = 22 -- FileNotFound\n");
}

TEST(KeloError, FailedExitCodeIs255) {
  // The exit code keeps only the low 8 bits of -1, which gives 255.
  EXPECT_EXIT(ReportInputStatus(Failed, 1), ::testing::ExitedWithCode(255), "");
}

}  // namespace
