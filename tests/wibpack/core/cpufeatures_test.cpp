// The choice of a kernel's instruction set.
#include "wibpack/cpufeatures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using cpufeatures::Isa;

// The portable kernel runs everywhere; the widest supported set is
// supported, no wider set is; each set has a name of its own.
TEST(CpuFeatures, BestIsTheWidestSupported) {
  EXPECT_TRUE(cpufeatures::isa_supported(Isa::Portable));
  const Isa best = cpufeatures::best_isa();
  EXPECT_TRUE(cpufeatures::isa_supported(best)) << cpufeatures::isa_name(best);
  std::set<std::string> names;
  for (Isa isa : cpufeatures::kAllIsas) {
    names.insert(cpufeatures::isa_name(isa));
    if (isa > best) {
      EXPECT_FALSE(cpufeatures::isa_supported(isa)) << cpufeatures::isa_name(isa);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"portable", "avx2", "avx512"}));
  EXPECT_EQ(cpufeatures::best_isa(), best);
}

}  // namespace
