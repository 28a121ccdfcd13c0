/*
 * Checks the filename helpers against expected results. It covers expansion of environment
 * variables, braces, backslashes and "~" in filename_unix and env_subst, the comma-separated
 * fields, number patterns, name parts, full names, "::" parts of files and existence checks. Every
 * call that fills a caller buffer goes through Call, which hands the function a buffer one guard
 * byte longer than the length it passes, so a write past that length shows. EnvVar and InDirectory
 * change process-wide state, the environment and the working directory, and restore it in their
 * destructors. Checks that use them therefore depend on declaration order within each test.
 */
#include "wibpack/filename.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Sets (or, with a null value, removes) an environment variable for the
// lifetime of the object.
class EnvVar {
 public:
  // The old value is saved before the change so that the destructor can tell a variable that was
  // set (restore it) from one that was absent (remove it).
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = std::string(old);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Locals are destroyed in reverse order, so several EnvVar objects for one name unwind to the
  // very first state. In UnixNames, nohome restores the tester HOME, and home then restores the
  // real one.
  ~EnvVar() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable was unset at construction; an empty string here is a real, set value.
  std::optional<std::string> old_;
};

// Runs fn(buffer, buflen) with a large buffer; none for a null result.
template <class Fn>
std::optional<std::string> Call(Fn fn, size_t buflen = 8192) {
  // The extra byte at index buflen is a guard filled with 0x7f; the function is only told about
  // buflen bytes.
  std::vector<char> buf(buflen + 1, '\x7f');
  char* r = fn(buf.data(), buflen);
  if (!r) return std::nullopt;
  // A successful call must return the caller's buffer itself, not some other pointer.
  EXPECT_EQ(r, buf.data());
  EXPECT_EQ(buf[buflen], '\x7f') << "written past buflen";
  return std::string(r);
}

std::optional<std::string> Unix(const char* pattern) {
  return Call([&](char* b, size_t n) { return filename_unix(b, n, pattern); });
}

// The default length of 8192 is above the 4095-character limit the results show, so a cut seen
// with it comes from that limit and not from the buffer.
std::optional<std::string> Subst(const char* pattern, size_t buflen = 8192) {
  return Call([&](char* b, size_t n) { return env_subst(b, n, pattern); }, buflen);
}

// Home of the real user from the passwd entry, falling back to HOME; this is the value a leading
// "~" is expected to give.
std::string UserHome() {
  const struct passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_dir : getenv("HOME");
}

// Expected outcome of a call that returns a null pointer.
const std::optional<std::string> Null = std::nullopt;

TEST(filename, Version) { EXPECT_STREQ(filename_version(), "filename : V1.10 Orrin 2010-12-18"); }

TEST(filename, UnixNames) {
  // The cases show the rules. A list of fields after a comma is dropped, and backslashes become
  // slashes. Balanced braces vanish unless they hold '/' or '$'. An unbraced name ends at '/' or
  // '$', and an undefined variable makes the whole result null. A '$' with no name after it stays
  // literal.
  EnvVar home("HOME", "/home/tester");
  EnvVar a("KELO_T_A", "va");
  EnvVar b("KELO_T_B", "p,q");
  EnvVar empty("KELO_T_EMPTY", "");
  EnvVar undef("KELO_T_UNDEF", nullptr);
  struct Case { const char* pattern; std::optional<std::string> result; } cases[] = {
      {"${HOME}/data/a.wib,1,10", "/home/tester/data/a.wib"},
      {"$HOME/data/a.wib", "/home/tester/data/a.wib"},
      {"C:\\data\\a.wib", "C:/data/a.wib"},
      {"x}y", Null},
      {"x{y", Null},
      {"{x}y", "xy"},
      {"{a{b}c}d", "abcd"},
      {"{}", ""},
      {"{a/b}", Null},
      {"{a$b}", Null},
      {"$KELO_T_A/x", "va/x"},
      {"$KELO_T_A$KELO_T_A", "vava"},
      {"${KELO_T_A}.wib", "va.wib"},
      {"$KELO_T_A.wib", Null},  // the unbraced name runs to the next "/" or "$"
      {"${KELO_T_UNDEF}/x", Null},
      {"$KELO_T_UNDEF", Null},
      {"${KELO_T_A/x}", Null},
      {"${KELO_T_A", Null},
      {"$KELO_T_EMPTY/x", "/x"},
      {"a$/b", "a$/b"},
      {"a$", "a$"},
      {"$$", "$$"},
      {"${}x", "$x"},
      {"$KELO_T_B/x", "p"},  // a comma in the value starts the fields
      {"a~b", "a~b"},
      {"img%%%.wib,1,10,2", "img%%%.wib"},
      {"", ""},
      {nullptr, Null},
  };
  for (const auto& c : cases) {
    // The label substitutes "(null)" because streaming a null char pointer is undefined behaviour.
    EXPECT_EQ(Unix(c.pattern), c.result) << (c.pattern ? c.pattern : "(null)");
  }
  // env_subst only substitutes variables. Unlike filename_unix, which cut at "p", it keeps the
  // comma in the value and the trailing field, and it keeps backslashes as they are.
  EXPECT_EQ(Subst("$KELO_T_B/x,1"), "p,q/x,1");
  EXPECT_EQ(Subst("C:\\a"), "C:\\a");
  // This second EnvVar removes HOME for the rest of the test, so ${HOME} is undefined and the
  // result null.
  EnvVar nohome("HOME", nullptr);
  EXPECT_EQ(Unix("${HOME}/data/a.wib,1,10"), Null);
}

TEST(filename, HomeDirectories) {
  std::string home = UserHome();
  // A lone "~" and a leading "~/" expand to the same home directory that UserHome finds.
  EXPECT_EQ(Unix("~"), home);
  EXPECT_EQ(Unix("~/data/a.wib"), home + "/data/a.wib");
  // An undefined variable right after "~" fails the whole pattern.
  EXPECT_EQ(Unix("~$KELO_NO_SUCH_VARIABLE_Q"), Null);
  const struct passwd* root = getpwnam("root");
  // Runs only where the passwd database has a root entry; the bare and the braced user name give
  // the same directory.
  if (root) {
    std::string rootdir = root->pw_dir;
    EXPECT_EQ(Unix("~root/x"), rootdir + "/x");
    EXPECT_EQ(Unix("~{root}/x"), rootdir + "/x");
  }
  EXPECT_EQ(Unix("~kelo_no_such_user_qq/x"), Null);
  EXPECT_EQ(Unix("~{root/x"), Null);
  // A "~" that does not start the pattern stays literal.
  EXPECT_EQ(Unix("/~root"), "/~root");
}

TEST(filename, BadPatternsFailCleanly) {
  // Each string is 5000 characters, beyond the 4095-character limit the results below show.
  const std::string opens(5000, '{');
  const std::string closes(5000, '}');
  const std::string percents(5000, '%');
  const std::string dollars(5000, '$');
  const std::string open_var = "${" + std::string(5000, 'x');
  const std::string nested = std::string(2000, '{') + "a" + std::string(2000, '}');
  const std::string backslashes(5000, '\\');
  EXPECT_EQ(Unix(opens.c_str()), Null);
  EXPECT_EQ(Unix(closes.c_str()), Null);
  EXPECT_EQ(Unix(open_var.c_str()), Null);
  // All 2000 nested brace pairs are removed, leaving the single letter.
  EXPECT_EQ(Unix(nested.c_str()), "a");
  // '%' and '$' are kept and '\\' becomes '/'. All are cut to 4095 characters, well inside the
  // 8192-byte buffer, so the cut is the pattern limit.
  EXPECT_EQ(Unix(percents.c_str()), std::string(4095, '%'));
  EXPECT_EQ(Unix(dollars.c_str()), std::string(4095, '$'));
  EXPECT_EQ(Unix(backslashes.c_str()), std::string(4095, '/'));
  // Patterns are cut to 4095 characters before they are expanded.
  const std::string longname(10000, 'a');
  // With a 20000-byte buffer only the pattern limit applies: 10000 characters become 4095.
  EXPECT_EQ(Subst(longname.c_str(), 20000), std::string(4095, 'a'));
  // Expansions stop at the caller's buffer; filename_unix at 4095 characters.
  EnvVar v("KELO_T_LONG", std::string(3000, 'v').c_str());
  std::string many;
  // Each reference is 14 characters. Cut to 4095, the pattern still holds 292 complete references
  // (292 * 14 = 4088), worth 876000 characters of expansion, so the buffer or the 4095 limit is
  // what stops these results.
  for (int i = 0; i < 800; ++i) many += "${KELO_T_LONG}";
  // A buffer of length n keeps n - 1 characters and the terminator: 99 for 100, 19999 for 20000.
  EXPECT_EQ(Subst(many.c_str(), 100), std::string(99, 'v'));
  EXPECT_EQ(Subst(many.c_str(), 20000), std::string(19999, 'v'));
  EXPECT_EQ(Unix(many.c_str()), std::string(4095, 'v'));
}

TEST(filename, ResultsAreCutToTheBuffer) {
  // Length 4 keeps three characters; length 1 leaves only the terminator, an empty string.
  EXPECT_EQ(Subst("abcdef", 4), "abc");
  EXPECT_EQ(Subst("abcdef", 1), "");
  char b[4];
  // A zero length, a null buffer and a null pattern each give null rather than an empty string.
  EXPECT_EQ(env_subst(b, 0, "abc"), nullptr);
  EXPECT_EQ(env_subst(nullptr, 10, "abc"), nullptr);
  EXPECT_EQ(env_subst(b, sizeof b, nullptr), nullptr);
  // The other helpers respect the length too. "img0012.wib" is cut to "img0", the path "./" to
  // ".", and "/dev/null" to "/dev/".
  EXPECT_EQ(Call([](char* b, size_t n) { return filename_pattern(b, n, "img%%%%.wib", 12); }, 5), "img0");
  EXPECT_EQ(Call([](char* b, size_t n) { return filename_path(b, n, "a.wib"); }, 2), ".");
  EXPECT_EQ(Call([](char* b, size_t n) { return filename_full(b, n, "/dev/null"); }, 6), "/dev/");
}

TEST(filename, Parameters) {
  // Field 0 is the text before the first comma, and field k the text after the k-th comma. An
  // empty field gives "", while a field past the last one or a negative number gives null. Spaces
  // inside a field are kept.
  struct Case { const char* pattern; int parno; std::optional<std::string> result; } cases[] = {
      {"a.wib,,3", 0, "a.wib"},
      {"a.wib,,3", 1, ""},
      {"a.wib,,3", 2, "3"},
      {"a.wib,,3", 3, Null},
      {"a.wib,,3", -1, Null},
      {"a.wib", 0, "a.wib"},
      {"a.wib", 1, Null},
      {"a.wib,", 1, ""},
      {"$HOME/a.wib, 1 , 2*5", 2, " 2*5"},  // as it stands
      {"", 0, ""},
      {nullptr, 0, Null},
  };
  for (const auto& c : cases) {
    auto r = Call([&](char* b, size_t n) { return filename_parameter(b, n, c.pattern, c.parno); });
    EXPECT_EQ(r, c.result) << (c.pattern ? c.pattern : "(null)") << " " << c.parno;
  }
}

TEST(filename, NumberPatterns) {
  // A '%' run takes the number right-aligned and zero-padded, so 12 in four places is 0012.
  // Surplus digits are cut from the left, so 123456 gives 3456, and a minus sign takes the first
  // place, so -5 gives -005. Scattered '%' characters form one field: "a%b%c" with 12 gives a1b2c.
  // The LONG_MIN and LONG_MAX cases assume a 64-bit long; 21 places give a zero after the sign.
  struct Case { const char* pattern; long number; const char* result; } cases[] = {
      {"img%%%%.wib", 12, "img0012.wib"},
      {"img%%%%.wib", 123456, "img3456.wib"},
      {"img%%%%.wib", -5, "img-005.wib"},
      {"img%%%%.wib", 0, "img0000.wib"},
      {"a%b%c", 12, "a1b2c"},
      {"img.wib", 12, "img.wib"},
      {"%", -5, "-"},
      {"%%%%%%%%%%%%%%%%%%%%", LONG_MIN, "-9223372036854775808"},
      {"%%%%%%%%%%%%%%%%%%%", LONG_MAX, "9223372036854775807"},
      {"%%%%%%%%%%%%%%%%%%%%%", LONG_MIN, "-09223372036854775808"},
      {"", 7, ""},
  };
  for (const auto& c : cases) {
    auto r = Call([&](char* b, size_t n) { return filename_pattern(b, n, c.pattern, c.number); });
    EXPECT_EQ(r, c.result) << c.pattern << " " << c.number;
  }
  // The 5000 '%' characters are first cut to 4095 places: 4093 zeros and the digits 1 and 2.
  std::string many(5000, '%');
  auto r = Call([&](char* b, size_t n) { return filename_pattern(b, n, many.c_str(), 12); });
  EXPECT_EQ(r, std::string(4093, '0') + "12");
  EXPECT_EQ(Call([](char* b, size_t n) { return filename_pattern(b, n, nullptr, 1); }), Null);
  // The has_ tests answer false for a null name.
  EXPECT_TRUE(filename_has_pattern("img%%.wib"));
  EXPECT_FALSE(filename_has_pattern("img.wib"));
  EXPECT_FALSE(filename_has_pattern(nullptr));
  EXPECT_TRUE(filename_has_path("d/a.wib"));
  EXPECT_FALSE(filename_has_path("a.wib"));
  EXPECT_FALSE(filename_has_path(nullptr));
}

TEST(filename, Parts) {
  // name and path come from the expanded name with its fields dropped, and path is "./" when there
  // is no directory. body and extension split the unexpanded text, fields dropped, at its last
  // '.', even inside a directory: "data.d/file" gives "data" and "d/file". That is why "x}y.wib"
  // still has a body while its name is null.
  struct Case {
    const char* pattern;
    std::optional<std::string> name, path, body, extension;
  } cases[] = {
      {"a.wib", "a.wib", "./", "a", "wib"},
      {"/tmp/a.wib", "a.wib", "/tmp/", "/tmp/a", "wib"},
      {"run.7.wib", "run.7.wib", "./", "run.7", "wib"},
      {"data.d/file", "file", "data.d/", "data", "d/file"},
      {"noext", "noext", "./", "noext", ""},
      {"a.wib,1,10", "a.wib", "./", "a", "wib"},
      {"dir\\sub\\f.wib,1", "f.wib", "dir/sub/", "dir\\sub\\f", "wib"},
      {".hidden", ".hidden", "./", "", "hidden"},
      {"dir/", "", "dir/", "dir/", ""},
      {"x}y.wib", Null, Null, "x}y", "wib"},  // body and extension do not expand
      {nullptr, Null, Null, Null, Null},
  };
  for (const auto& c : cases) {
    const char* p = c.pattern;
    const char* label = p ? p : "(null)";
    EXPECT_EQ(Call([&](char* b, size_t n) { return filename_name(b, n, p); }), c.name) << label;
    EXPECT_EQ(Call([&](char* b, size_t n) { return filename_path(b, n, p); }), c.path) << label;
    EXPECT_EQ(Call([&](char* b, size_t n) { return filename_body(b, n, p); }), c.body) << label;
    EXPECT_EQ(Call([&](char* b, size_t n) { return filename_extension(b, n, p); }), c.extension) << label;
  }
}

// Changes into dir for the lifetime of the object.
class InDirectory {
 public:
  // getcwd with a null buffer and size 0 allocates the string, which is copied and then freed.
  explicit InDirectory(const std::string& dir) {
    char* cwd = getcwd(nullptr, 0);
    old_ = cwd;
    free(cwd);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // Returns to the saved directory on destruction so later tests see the original working
  // directory.
  ~InDirectory() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

// Resolves symbolic links in the temp path, or gives "" on failure, because full names are
// expected in resolved form.
std::string RealPath(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string s = r ? r : "";
  free(r);
  return s;
}

std::string Cwd() {
  char* cwd = getcwd(nullptr, 0);
  std::string s = cwd;
  free(cwd);
  return s;
}

std::optional<std::string> Full(const std::string& pattern) {
  return Call([&](char* b, size_t n) { return filename_full(b, n, pattern.c_str()); });
}

// Full names resolve every directory on the way, which must exist, while the last component may be
// missing. A path through a regular file fails. The field list is dropped, '%' runs are kept and a
// trailing '/' stays.
TEST(filename, FullNames) {
  testutil::TempDir tmp;
  std::string dir = RealPath(tmp.path());
  ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
  testutil::WriteFile(tmp.file("file.txt"), "x");
  EnvVar d("KELO_T_DIR", tmp.path().c_str());
  std::string before = Cwd();
  EXPECT_EQ(Full("/dev/null"), "/dev/null");
  EXPECT_EQ(Full(tmp.file("nosuchdir/a.wib")), Null);
  EXPECT_EQ(Full(tmp.file("file.txt/a.wib")), Null);  // a file is no directory
  EXPECT_EQ(Full(tmp.file("a.wib")), dir + "/a.wib");
  EXPECT_EQ(Full(tmp.file("sub/../sub/img%%%.wib,1,3")), dir + "/sub/img%%%.wib");
  EXPECT_EQ(Full("${KELO_T_DIR}\\sub\\a.wib"), dir + "/sub/a.wib");
  EXPECT_EQ(Full(tmp.file("sub/")), dir + "/sub/");
  EXPECT_EQ(Full("/a.wib"), "/a.wib");
  EXPECT_EQ(Full("x{y"), Null);
  // Building full names must leave the working directory as it was.
  EXPECT_EQ(Cwd(), before);
  {
    InDirectory in(tmp.file("sub"));
    // Relative names resolve against the current directory, here sub.
    EXPECT_EQ(Full("a.wib"), dir + "/sub/a.wib");
    EXPECT_EQ(Full("../b.wib"), dir + "/b.wib");
    // filename_compare compares full names, so two spellings of one file are equal. A name whose
    // full form fails counts as "", so any existing name sorts after it and two failing names
    // compare equal.
    EXPECT_EQ(filename_compare("a.wib", (dir + "/sub/a.wib").c_str()), 0);
    EXPECT_EQ(filename_compare("./a.wib", "../sub/a.wib"), 0);
    EXPECT_LT(filename_compare("a.wib", "b.wib"), 0);
    EXPECT_GT(filename_compare("a.wib", "nosuchdir/a.wib"), 0);  // a failure counts as ""
    EXPECT_EQ(filename_compare("nosuchdir/a.wib", "x{y"), 0);
    EXPECT_EQ(Cwd(), dir + "/sub");
  }
}

// "NAME::part" names a part of an existing file NAME; a file whose own name
// holds "::" is that file.
TEST(filename, PartsOfFiles) {
  testutil::TempDir tmp;
  std::string dir = RealPath(tmp.path());
  ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
  testutil::WriteFile(tmp.file("a.h5"), "x");
  testutil::WriteFile(tmp.file("b::c.wib"), "x");
  struct Case {
    const char* what;
    std::string name;
    bool split;
    std::string file, part;
  } cases[] = {
      {"dataset path", tmp.file("a.h5::/entry/data/data"), true, tmp.file("a.h5"),
       "/entry/data/data"},
      {"plain part", tmp.file("a.h5::second"), true, tmp.file("a.h5"), "second"},
      {"empty part", tmp.file("a.h5::"), true, tmp.file("a.h5"), ""},
      {"a file named so", tmp.file("b::c.wib"), false, "", ""},
      {"no such file", tmp.file("none.h5::/entry"), false, "", ""},
      {"a directory", tmp.file("sub::/x"), false, "", ""},
      {"no colons", tmp.file("a.h5"), false, "", ""},
  };
  // When a name is not split, both outputs stay empty. It is split only where the text before "::"
  // is an existing regular file, so a directory, a missing file and "b::c.wib" are not.
  for (const Case& c : cases) {
    std::string file, part;
    EXPECT_EQ(filename_split_part(c.name.c_str(), &file, &part), c.split) << c.what;
    EXPECT_EQ(file, c.file) << c.what;
    EXPECT_EQ(part, c.part) << c.what;
  }
  // Only the file part is resolved; the text after "::" is kept as given and the field list is
  // dropped. A part of a missing file gives null.
  EXPECT_EQ(Full(tmp.file("a.h5::/entry/data/data,5,9")), dir + "/a.h5::/entry/data/data");
  EXPECT_EQ(Full(tmp.file("sub/../a.h5::x")), dir + "/a.h5::x");
  EXPECT_EQ(Full(tmp.file("b::c.wib")), dir + "/b::c.wib");
  EXPECT_EQ(Full(tmp.file("none.h5::/entry/data")), Null);
  {
    InDirectory in(tmp.path());
    EXPECT_EQ(Full("a.h5::/entry/data"), dir + "/a.h5::/entry/data");
  }
}

// The directory of a name as given: no pattern is expanded, nothing is cut.
TEST(filename, Directories) {
  // filename_directory returns a string, with a trailing '/', and gives the current directory for
  // a name with no directory, for an empty name and for null.
  const std::string cwd = Cwd() + "/";
  // 5000 characters are past the 4095 limit of the buffer functions; this one keeps the directory
  // whole.
  const std::string long_dir = "/" + std::string(5000, 'd') + "/";
  struct Case { const char* what; std::string name; std::string result; } cases[] = {
      {"absolute", "/data/a.wib", "/data/"},
      {"relative", "sub/dir/a.wib", "sub/dir/"},
      {"directory", "sub/", "sub/"},
      {"root", "/a.wib", "/"},
      {"no directory", "a.wib", cwd},
      {"empty", "", cwd},
      {"pattern kept", "$HOME/img%%%.wib,1,3", "$HOME/"},
      {"longer than a path", long_dir + "a.wib", long_dir},
  };
  for (const Case& c : cases) EXPECT_EQ(filename_directory(c.name.c_str()), c.result) << c.what;
  EXPECT_EQ(filename_directory(nullptr), cwd);
}

TEST(filename, Exists) {
  testutil::TempDir tmp;
  ASSERT_EQ(mkdir(tmp.file("Sub").c_str(), 0755), 0);
  testutil::WriteFile(tmp.file("Data.wib"), "x");
  EnvVar d("KELO_T_DIR", tmp.path().c_str());
  // filename_exists expands the name first and answers 1 or 0; a name whose expansion fails counts
  // as absent.
  struct Case { std::string name; int exists; } cases[] = {
      {tmp.file("Data.wib"), 1},
      {tmp.file("data.wib"), 0},  // case-sensitive
      {tmp.file("Data.wib,1,10"), 1},
      {"$KELO_T_DIR/Data.wib", 1},
      {tmp.file("Sub"), 1},  // directories count as well
      {tmp.file("Sub/../Data.wib"), 1},
      {tmp.file("missing.wib"), 0},
      {tmp.file("missing/Data.wib"), 0},
      {"$KELO_T_UNDEFINED_Q/Data.wib", 0},
      {"x}y", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(filename_exists(c.name.c_str()), c.exists) << c.name;
  EXPECT_EQ(filename_exists(nullptr), 0);
  // Declared after tmp so that it is destroyed first and the test leaves the directory before the
  // temp directory goes.
  InDirectory in(tmp.path());
  EXPECT_EQ(filename_exists("Data.wib"), 1);
  EXPECT_EQ(filename_exists("Sub"), 1);
  EXPECT_EQ(filename_exists("Nothing"), 0);
}

}  // namespace
