// ipol: the row kernels compiled for AVX2, chosen at run time when the
// processor has it.
#define IPOL_KERNEL_TARGET _Pragma("GCC target(\"avx2\")")
#define IPOL_KERNEL_LANES 8
#include "ipol_internal.h"

void ipol_detail::area_block_avx2(const AreaJob& job) { RowKernel<8>::area(job); }
void ipol_detail::point_block_avx2(const PointJob& job) { RowKernel<8>::point(job); }
