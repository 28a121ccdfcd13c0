// What a file that is no Wib file looks like: the signature table, text,
// and the sentence told about a file on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testutil.h"
#include "wibpack/wibio.h"

namespace {

// Tests how the library describes files that are not Wib files. Kind hands a string's bytes and
// length to wib_foreign_signature, which returns a description of the recognised format or null.
// KnownFormats runs it over the starts of common formats, plain text, binary bytes and Wib starts.
// FileText writes small files into a temporary directory and checks the sentence
// wib_foreign_file_text puts into a caller's buffer, how it is cut to the buffer's size, and that
// the buffer is left alone when null is returned.
const char* Kind(const std::string& start) {
  return wib_foreign_signature(reinterpret_cast<const unsigned char*>(start.data()),
                               start.size());
}

// Null is expected in three cases: binary bytes that are not text, Wib starts (a brace, possibly
// after line ends), and empty input, which counts as a Wib file of no blocks.
TEST(WibioSignature, KnownFormats) {
  // The two compressed formats get a longer hint that names the file-name ending under which the
  // library reads a compressed Wib file.
  const std::string gz =
      "a gzip-compressed file (a compressed Wib file is read under a name ending in .gz)";
  const std::string zlib =
      "zlib-compressed data (a compressed Wib file is read under a name ending in .Z)";
  struct Case {
    const char* name;
    std::string start;
    const char* kind;  // null: none told
  } cases[] = {
      {"TIFF, low byte first", std::string("II*\0\x08\0\0\0\x01\x02", 10), "a TIFF image"},
      {"TIFF, high byte first", std::string("MM\0*\0\0\0\x08\xff", 9), "a TIFF image"},
      {"BigTIFF", std::string("II+\0\x08\0\0\0", 8), "a TIFF image"},
      {"FITS", "SIMPLE  =                    T / conforms", "a FITS file"},
      {"HDF5", std::string("\x89HDF\r\n\x1a\n\0\0\0\0", 12), "an HDF5 file"},
      {"netCDF", std::string("CDF\x01\0\0\0\0", 8), "a netCDF file"},
      {"CBF", "###CBF: VERSION 1.5\r\n", "a CBF image"},
      {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "a PNG picture"},
      {"JPEG", std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10), "a JPEG picture"},
      {"GIF", "GIF89a\x01\0\x01\0", "a GIF picture"},
      {"NumPy", std::string("\x93NUMPY\x01\0v\0", 10), "a NumPy array file"},
      {"PDF", "%PDF-1.7\n", "a PDF document"},
      {"gzip", std::string("\x1f\x8b\x08\0\0\0\0\0", 8), gz.c_str()},
      {"zlib", std::string("\x78\x9c\xed\xc1", 4), zlib.c_str()},
      {"bzip2", "BZh91AY&SY", "a bzip2-compressed file"},
      {"xz", std::string("\xfd" "7zXZ\0\0\x04", 8), "an xz-compressed file"},
      {"zstd", std::string("\x28\xb5\x2f\xfd\x04\0", 6), "a zstd-compressed file"},
      {"zip", std::string("PK\x03\x04\x14\0", 6), "a zip archive"},
      {"ELF", std::string("\x7f" "ELF\x02\x01\x01\0", 8), "a program or library (ELF)"},
      {"text", "frames of run 7\ncollected 2012\n", "a text file"},
      {"text in UTF-8, tabs, CR LF", "d\xc3\xa9tecteur\t1\r\n", "a text file"},
      {"binary", std::string("\x01\x02\x03\n\0\0\n", 7), nullptr},
      {"0x78 without the zlib check", "xyz words", "a text file"},
      {"Wib", "{\nTitle = run 7 ;\n", nullptr},
      {"Wib after CR LF", "\r\n{\n", nullptr},
      {"Wib after LF", "\n{", nullptr},
      {"empty (a Wib file of no blocks)", "", nullptr},
      {"a signature cut short", "SIMPLE ", "a text file"},
  };
  for (const Case& c : cases) {
    const char* kind = Kind(c.start);
    // A null expectation is checked with EXPECT_EQ, so any description returned by mistake is
    // printed after the case name.
    if (c.kind)
      EXPECT_STREQ(kind, c.kind) << c.name;
    else
      EXPECT_EQ(kind, nullptr) << c.name << ": " << kind;
  }
  // A null byte pointer gives null even with a nonzero length.
  EXPECT_EQ(wib_foreign_signature(nullptr, 4), nullptr);
}

// The sentence about a file read as a BSL header file: what it looks like,
// else that it was read as such; cut to the size given.  Nothing for a file
// read as a Wib file or one that cannot be read.
TEST(WibioSignature, FileText) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.file("a.tif"), std::string("II*\0\x08\0\0\0", 8));
  testutil::WriteFile(dir.file("b.bin"), std::string("\x01\x02\0\0", 4));
  testutil::WriteFile(dir.file("c.wib"), "{\nTitle = x ;\n}\n");
  testutil::WriteFile(dir.file("d.wib.gz"), std::string("\x1f\x8b\x08\0", 4));
  testutil::WriteFile(dir.file("e.wib"), "");
  // Preset, so the null cases below can show that the buffer is not written.
  char text[256] = "unchanged";
  EXPECT_STREQ(wib_foreign_file_text(dir.file("a.tif").c_str(), text, sizeof text),
               "not a Wib file (a Wib file begins with \"{\"): it looks like a TIFF image");
  EXPECT_STREQ(wib_foreign_file_text(dir.file("b.bin").c_str(), text, sizeof text),
               "not a Wib file (a Wib file begins with \"{\"), so it was read as a BSL header "
               "file");
  char small[8];
  // An 8-byte buffer holds 7 characters and the terminating NUL, so the sentence is cut to "not a
  // W".
  EXPECT_STREQ(wib_foreign_file_text(dir.file("a.tif").c_str(), small, sizeof small), "not a W");
  // The calls above overwrote text.
  strcpy(text, "unchanged");
  // A Wib start, a gzip file under a .gz name, an empty file and a missing file all give null.
  for (const char* name : {"c.wib", "d.wib.gz", "e.wib", "nowhere"}) {
    EXPECT_EQ(wib_foreign_file_text(dir.file(name).c_str(), text, sizeof text), nullptr) << name;
    EXPECT_STREQ(text, "unchanged") << name;
  }
  EXPECT_EQ(wib_foreign_file_text(nullptr, text, sizeof text), nullptr);
}

}  // namespace
