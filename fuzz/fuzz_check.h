// What every fuzz target shares: a check whose failure is a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tessory::fuzz {

// A parser's promise that the input broke: reported like a crash, so that
// libFuzzer keeps the input.
inline void Check(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

}  // namespace tessory::fuzz
