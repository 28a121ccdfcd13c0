// A program of another project built against the installed libraries:
// writes a Wib file with one image, reads it back and prints what it read,
// with a status text of the image framework.
//   app FILE
#include <cstdio>

#include "kelopack/KeloError.h"
#include "wibpack/wibio.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int err = 0, status = 0;
  long stream = wib_open_data_file(argv[1], "new", &err, &status);
  const long dim[3] = {2, 3, 2};
  const float data[6] = {1, 2, 3, 4, 5, 6.5f};
  wib_write_header_string(stream, 1, 1, "Title", "from another program", &err, &status);
  wib_write_data(stream, 1, 1, dim, data, MFloat, &err, &status);
  wib_close_data_file(stream, &err, &status);
  if (status != 0) {
    fprintf(stderr, "write failed:%s", wib_report_data_error(err));
    return 1;
  }
  stream = wib_open_data_file(argv[1], "read", &err, &status);
  long* rdim = nullptr;
  size_t size = 0;
  void* rdata = nullptr;
  wib_read_data(stream, 1, 1, &rdim, &size, &rdata, MFloat, &err, &status);
  if (status != 0 || !rdim) {
    fprintf(stderr, "read failed:%s", wib_report_data_error(err));
    return 1;
  }
  float sum = 0;
  for (long k = 0; k < rdim[1] * rdim[2]; k++) sum += static_cast<const float*>(rdata)[k];
  printf("%ld x %ld, sum %g; %s\n", rdim[1], rdim[2], sum, KeloStatusText(23));
  wib_close_data_file(stream, &err, &status);
  return status == 0 ? 0 : 1;
}
