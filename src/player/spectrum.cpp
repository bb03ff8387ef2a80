#include "player/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

namespace sunavella {

namespace {

constexpr std::size_t kN = SpectrumAnalyser::kFftSize;
constexpr double kSmoothing = 0.8;  // smoothingTimeConstant
constexpr double kMinDecibels = -100;
constexpr double kMaxDecibels = -30;

// FFTW's planner keeps global state: only its execute calls may run on several
// threads at once, so making and destroying plans is serialised.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Buffers come from fftwf_malloc (aligned for FFTW's SIMD code) and the plan is
// made once, here, so that analyse() does no allocation and no planning.
struct SpectrumAnalyser::Impl {
  float* input = nullptr;             // kN windowed samples
  fftwf_complex* spectrum = nullptr;  // kN / 2 + 1 bins
  fftwf_plan plan = nullptr;
  float window[kN];            // the Blackman window
  float smoothed[kBins] = {};  // the smoothed magnitudes

  Impl() {
    // Blackman with a0 = 0.42, a1 = 0.5, a2 = 0.08 over x = i / N (so w[0] = 0
    // and the window is not symmetric, as the browser computes it), in double
    // and stored as float.
    for (std::size_t i = 0; i < kN; ++i) {
      const double x = static_cast<double>(i) / static_cast<double>(kN);
      window[i] = static_cast<float>(0.42 - 0.5 * std::cos(2 * std::numbers::pi * x) +
                                     0.08 * std::cos(4 * std::numbers::pi * x));
    }
    std::lock_guard lock(planner_mutex());
    input = fftwf_alloc_real(kN);
    spectrum = fftwf_alloc_complex(kN / 2 + 1);
    if (input && spectrum) plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kN), input, spectrum, FFTW_ESTIMATE);
    if (!plan) {
      release();
      throw std::bad_alloc();
    }
  }

  ~Impl() {
    std::lock_guard lock(planner_mutex());
    release();
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void release() {
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    fftwf_free(input);
    plan = nullptr;
    spectrum = nullptr;
    input = nullptr;
  }
};

SpectrumAnalyser::SpectrumAnalyser() : impl_(std::make_unique<Impl>()) {}
SpectrumAnalyser::~SpectrumAnalyser() = default;

void SpectrumAnalyser::reset() { std::fill(std::begin(impl_->smoothed), std::end(impl_->smoothed), 0.0f); }

void SpectrumAnalyser::analyse(std::span<const float> samples, std::span<std::uint8_t, kBins> out) {
  Impl& a = *impl_;

  // The last kN samples, right-aligned; a shorter input is preceded by silence.
  const std::size_t taken = std::min(samples.size(), kN);
  const std::size_t silent = kN - taken;
  std::fill(a.input, a.input + silent, 0.0f);
  const float* from = samples.data() + (samples.size() - taken);
  for (std::size_t i = 0; i < taken; ++i) a.input[silent + i] = from[i] * a.window[silent + i];

  fftwf_execute(a.plan);

  // Bins 0 .. kN/2 - 1 are kept; the Nyquist bin (kN/2) is dropped, and bin 0
  // is the DC term alone (its imaginary part is zero). Magnitudes are scaled by
  // 1/N, so a full-scale sine on a bin's centre reads the window's coherent
  // gain over two (0.21, about -13.6 dB), as the browser reports it.
  constexpr double kScale = 1.0 / static_cast<double>(kN);
  constexpr double kRangeScale = 255.0 / (kMaxDecibels - kMinDecibels);
  for (std::size_t k = 0; k < kBins; ++k) {
    const double re = a.spectrum[k][0];
    const double im = k == 0 ? 0.0 : a.spectrum[k][1];
    const double magnitude = std::hypot(re, im) * kScale;
    float v = static_cast<float>(kSmoothing * a.smoothed[k] + (1 - kSmoothing) * magnitude);
    // A non-finite value would stay in the history for good: start that bin over.
    if (!std::isfinite(v)) v = 0.0f;
    a.smoothed[k] = v;

    // To decibels in float, as the browser does; 0 gives -inf, which clamps to 0.
    const float db = 20.0f * std::log10(v);
    double scaled = kRangeScale * (static_cast<double>(db) - kMinDecibels);
    scaled = std::clamp(scaled, 0.0, 255.0);  // NaN never reaches here: v is finite and >= 0
    out[k] = static_cast<std::uint8_t>(scaled);
  }
}

}  // namespace sunavella
