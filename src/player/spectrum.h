// The spectrum of the sound being heard, as the visualizers draw it: the same
// numbers a Web Audio AnalyserNode gives with fftSize 256, a Blackman window,
// smoothingTimeConstant 0.8 and -100..-30 dB scaled to bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace sunavella {

class SpectrumAnalyser {
 public:
  static constexpr std::size_t kFftSize = 256;
  static constexpr std::size_t kBins = kFftSize / 2;

  SpectrumAnalyser();
  ~SpectrumAnalyser();
  SpectrumAnalyser(const SpectrumAnalyser&) = delete;
  SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

  // One analysis of the last kFftSize samples heard (oldest first; fewer are
  // taken as preceded by silence), smoothed with the analyses before it, as
  // one getByteFrequencyData call does. Writes kBins bytes to `out`.
  void analyse(std::span<const float> samples, std::span<std::uint8_t, kBins> out);

  // Forgets the smoothing history (a new stream starts from silence).
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sunavella
