// Samples at one rate read as samples at the spectrum's analysis rate: the
// page's AnalyserNode runs at 44.1 kHz, so a stream at 48 kHz is resampled
// before its spectrum is taken, and each bin means the same frequencies.
#pragma once

#include <cstddef>
#include <span>

namespace sunavella {

// The rate the analysis is made at, whatever the stream's: the page's
// AnalyserNode runs at 44.1 kHz, and its bins mean the same frequencies here.
inline constexpr int kAnalysisRate = 44100;

// Resamples `in` (at `rate`) to `out` (at kAnalysisRate) by linear
// interpolation, so that the last sample of each is the same instant: `in`
// must hold at least samples_at_rate(out.size(), rate) samples.
void resample_for_analysis(std::span<const float> in, int rate, std::span<float> out);
// How many samples at `rate` cover `count` samples at kAnalysisRate.
std::size_t samples_at_rate(std::size_t count, int rate);

}  // namespace sunavella
