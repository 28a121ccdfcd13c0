// cpufeatures: which of the vector instruction sets a kernel is built for
// this processor can run.
//
// A module with a hot loop (the peak filter, the row kernels of
// interpolation) carries one kernel per instruction set: the portable one
// (SSE2, which every x86-64 processor has), one built for AVX2 and one for
// AVX-512, each doing the same operations in the same order, so that all
// give the same bits.  At run time the module takes the widest set the
// processor and its operating system support (best_isa); its tests run
// every supported one (kAllIsas, isa_supported).  The functions are defined
// out of line, in code built for the portable set: a definition in a
// header could be taken from a kernel's file, built for a wider set, and
// run on a processor without it.
#ifndef WIBPACK_CPUFEATURES_H
#define WIBPACK_CPUFEATURES_H

// The declarations of this header are the library's public interface:
// exported from the shared library, which hides everything else.
#pragma GCC visibility push(default)

namespace cpufeatures {

// Instruction sets of the kernels, narrowest first.
enum class Isa { Portable, Avx2, Avx512 };
constexpr Isa kAllIsas[] = {Isa::Portable, Isa::Avx2, Isa::Avx512};

// Whether this processor (and its operating system) can run kernels of isa.
bool isa_supported(Isa isa);
// "portable", "avx2", "avx512".
const char* isa_name(Isa isa);
// The widest supported instruction set, found once.
Isa best_isa();

}  // namespace cpufeatures

#pragma GCC visibility pop

#endif
