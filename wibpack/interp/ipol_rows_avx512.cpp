// ipol: the row kernels compiled for AVX512, chosen at run time when the
// processor has it.
#define IPOL_KERNEL_TARGET _Pragma("GCC target(\"avx512f\")")
#define IPOL_KERNEL_LANES 16
#include "ipol_internal.h"

void ipol_detail::area_block_avx512(const AreaJob& job) { RowKernel<16>::area(job); }
void ipol_detail::point_block_avx512(const PointJob& job) { RowKernel<16>::point(job); }
