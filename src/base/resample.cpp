#include "base/resample.h"

#include <algorithm>
#include <cmath>

namespace sunavella {

std::size_t samples_at_rate(std::size_t count, int rate) {
  if (rate <= 0 || count == 0) return count;
  // One more than the span needs, for the interpolation at its oldest end.
  return static_cast<std::size_t>(std::ceil(static_cast<double>(count - 1) * rate / kAnalysisRate)) + 1;
}

void resample_for_analysis(std::span<const float> in, int rate, std::span<float> out) {
  if (out.empty()) return;
  if (rate == kAnalysisRate || rate <= 0) {
    const std::size_t n = std::min(in.size(), out.size());
    std::fill(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n), 0.0f);
    std::copy(in.end() - static_cast<std::ptrdiff_t>(n), in.end(), out.end() - static_cast<std::ptrdiff_t>(n));
    return;
  }
  const double step = static_cast<double>(rate) / kAnalysisRate;  // input samples per output sample
  const double last = static_cast<double>(in.size()) - 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Output sample i lies (out.size() - 1 - i) output steps before the newest.
    const double at = last - static_cast<double>(out.size() - 1 - i) * step;
    if (at < 0) {
      out[i] = 0.0f;
      continue;
    }
    const auto lo = static_cast<std::size_t>(at);
    const double frac = at - static_cast<double>(lo);
    const float a = in[lo];
    const float b = lo + 1 < in.size() ? in[lo + 1] : a;
    out[i] = static_cast<float>(a + (b - a) * frac);
  }
}

}  // namespace sunavella
