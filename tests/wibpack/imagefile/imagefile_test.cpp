// The order writers take images in: any first number from 1 on, then each
// number after the one before; the refusals name the file and the gap.
#include "wibpack/imagefile.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageOrder, TheFirstImageHasAnyNumberTheOthersFollowIt) {
  struct Case {
    long memory, number, first, count;
    const char* error;  // "" when the image may come
  } cases[] = {
      {1, 1, 0, 0, ""},
      {1, 101, 0, 0, ""},
      {-1, 7, 0, 0, ""},
      {1, 4, 1, 3, ""},
      {1, 104, 101, 3, ""},
      {1, 0, 0, 0, "f.x: image 0 of memory 1 cannot be written: image numbers start at 1"},
      {1, -3, 0, 0, "f.x: image -3 of memory 1 cannot be written: image numbers start at 1"},
      {1, 100, 101, 3, "f.x: image 100 of memory 1 comes before image 101, the first of the file"},
      {-1, 102, 101, 3, "f.x: image 102 of memory -1 is written already"},
      {1, 105, 101, 3,
       "f.x: image 105 of memory 1 would leave image 104 missing: the images of a test file "
       "follow one another without gaps"},
      {1, 9, 1, 3,
       "f.x: image 9 of memory 1 would leave images 4 to 8 missing: the images of a test file "
       "follow one another without gaps"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(imagefile::next_in_order("f.x", "a test file", c.memory, c.number, c.first, c.count,
                                       &error),
              *c.error == '\0')
        << "image " << c.number << " after " << c.count << " from " << c.first;
    EXPECT_EQ(error, c.error) << "image " << c.number << " after " << c.count << " from "
                              << c.first;
  }
}

}  // namespace
