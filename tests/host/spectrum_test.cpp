#include "player/spectrum.h"
#include "base/resample.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace sunavella {
namespace {

using Bytes = std::array<std::uint8_t, SpectrumAnalyser::kBins>;
constexpr std::size_t kN = SpectrumAnalyser::kFftSize;

Bytes analyse(SpectrumAnalyser& analyser, std::span<const float> samples) {
  Bytes out{};
  analyser.analyse(samples, out);
  return out;
}

std::vector<unsigned char> from_base64(const std::string& text) {
  gsize length = 0;
  guchar* data = g_base64_decode(text.c_str(), &length);
  std::vector<unsigned char> bytes(data, data + length);
  g_free(data);
  return bytes;
}

std::vector<float> sine(double amplitude, double cycles_per_window, std::size_t count = kN) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * cycles_per_window * i / kN));
  return samples;
}

// Chromium's AnalyserNode on a known signal, recorded by
// tools/make-analyser-fixture.mjs: at each snapshot, the window of samples the
// analyser held (the 256 frames before the snapshot's frame; only 128 at the
// first one, frame 128, where silence precedes them) and the bytes
// getByteFrequencyData gave. One analyser sees the windows in order, as the
// smoothing carries from one snapshot to the next.
TEST(SpectrumOracle, MatchesChromiumAnalyserNodeSnapshotBySnapshot) {
  std::ifstream file(SUNAVELLA_SOURCE_DIR "/tests/host/analyser_fixtures/analyser.json");
  ASSERT_TRUE(file) << "missing fixture";
  const auto fixture = nlohmann::json::parse(file);
  ASSERT_EQ(fixture.at("fftSize").get<std::size_t>(), kN);
  ASSERT_EQ(fixture.at("smoothingTimeConstant").get<double>(), 0.8);
  ASSERT_EQ(fixture.at("minDecibels").get<double>(), -100);
  ASSERT_EQ(fixture.at("maxDecibels").get<double>(), -30);
  const auto& snapshots = fixture.at("snapshots");
  ASSERT_GE(snapshots.size(), 60u);

  SpectrumAnalyser analyser;
  int differing_by_one = 0;
  std::string mismatches;
  for (const auto& snapshot : snapshots) {
    const auto frame = snapshot.at("frame").get<std::size_t>();
    const auto pcm = from_base64(snapshot.at("pcm").get<std::string>());
    const auto want = from_base64(snapshot.at("bytes").get<std::string>());
    ASSERT_EQ(pcm.size(), 2 * std::min(frame, kN)) << "frame " << frame;
    ASSERT_EQ(want.size(), SpectrumAnalyser::kBins) << "frame " << frame;

    std::vector<float> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto s = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
      samples[i] = static_cast<float>(s) / 32768.0f;
    }
    const Bytes got = analyse(analyser, samples);
    for (std::size_t k = 0; k < SpectrumAnalyser::kBins; ++k) {
      const int diff = int{got[k]} - int{want[k]};
      if (diff != 0) ++differing_by_one;
      if (std::abs(diff) > 1)
        mismatches += "frame " + std::to_string(frame) + " bin " + std::to_string(k) + ": " + std::to_string(got[k]) +
                      " for Chromium's " + std::to_string(want[k]) + "\n";
    }
  }
  EXPECT_EQ(mismatches, "");
  // Rounding differences between two FFTs may move a value across a byte
  // boundary now and then, but not often.
  EXPECT_LT(differing_by_one, static_cast<int>(snapshots.size() * SpectrumAnalyser::kBins / 100));
}

TEST(Spectrum, SilenceIsAllZeros) {
  SpectrumAnalyser analyser;
  const std::vector<float> zeros(kN, 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(analyse(analyser, zeros), Bytes{});
  EXPECT_EQ(analyse(analyser, {}), Bytes{});
}

// A full-scale sine on a bin's centre, analysed once from silence. The window's
// spectrum has just five lines, 0.42 at the bin, 0.25 at ±1 and 0.04 at ±2
// (0.21, 0.125 and 0.02 after the 1/N scaling of the positive-frequency half),
// so the sine shows in exactly those five bins, weighted 1 - 0.8 by the
// smoothing, peaking in its own, and every other bin is below -100 dB.
TEST(Spectrum, BinCentredSinePeaksInItsBinWithTheWindowsShape) {
  const auto expected_byte = [](double magnitude) {
    if (magnitude == 0) return 0;
    const double scaled = 255 * (20 * std::log10(0.2 * magnitude) + 100) / 70;
    return std::clamp(static_cast<int>(scaled), 0, 255);
  };
  for (const std::size_t bin : {3u, 16u, 57u, 100u, 125u}) {
    SCOPED_TRACE("sine on bin " + std::to_string(bin));
    SpectrumAnalyser analyser;
    const Bytes got = analyse(analyser, sine(1.0, static_cast<double>(bin)));
    for (std::size_t k = 0; k < SpectrumAnalyser::kBins; ++k) {
      const std::size_t distance = k > bin ? k - bin : bin - k;
      const double magnitude = distance == 0 ? 0.21 : distance == 1 ? 0.125 : distance == 2 ? 0.02 : 0;
      EXPECT_NEAR(int{got[k]}, expected_byte(magnitude), 1) << "bin " << k;
      if (k != bin) {
        EXPECT_LT(got[k], got[bin]) << "bin " << k;
      }
    }
  }
}

TEST(Spectrum, TakesTheLastWindowAndSilenceBeforeAShortInput) {
  const auto tone = sine(0.5, 7.3, 3 * kN);
  std::span<const float> all(tone);

  // Longer: only the last kN samples count.
  SpectrumAnalyser longer, exact;
  EXPECT_EQ(analyse(longer, all), analyse(exact, all.last(kN)));

  // Shorter: as if zeros came first.
  std::vector<float> padded(kN, 0.0f);
  std::copy(tone.begin(), tone.begin() + 100, padded.end() - 100);
  SpectrumAnalyser shorter, zero_padded;
  const Bytes got = analyse(shorter, all.first(100));
  EXPECT_EQ(got, analyse(zero_padded, padded));
  EXPECT_NE(got, Bytes{});
}

TEST(Spectrum, ResetForgetsTheSmoothingHistory) {
  const auto loud = sine(1.0, 40.0);
  const auto quiet = sine(0.01, 9.5);
  SpectrumAnalyser fresh;
  const Bytes first = analyse(fresh, quiet);

  SpectrumAnalyser used;
  for (int i = 0; i < 5; ++i) analyse(used, loud);
  EXPECT_NE(analyse(used, quiet), first) << "the history should show before reset()";
  used.reset();
  EXPECT_EQ(analyse(used, quiet), first);
}

TEST(Spectrum, NonFiniteInputStartsTheHistoryOver) {
  const auto loud = sine(1.0, 40.0);
  const auto quiet = sine(0.01, 9.5);
  SpectrumAnalyser fresh;
  const Bytes first = analyse(fresh, quiet);

  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SpectrumAnalyser analyser;
    for (int i = 0; i < 5; ++i) analyse(analyser, loud);
    auto broken = loud;
    broken[kN / 2] = bad;
    EXPECT_EQ(analyse(analyser, broken), Bytes{});
    EXPECT_EQ(analyse(analyser, quiet), first);
  }
}

// The bins mean the same frequencies whatever the stream's rate: a tone at
// 48 kHz, resampled, peaks where the same tone does at 44.1 kHz, the page's
// rate (read as it is, it would sit several bins lower).
TEST(Spectrum, AStreamAt48kHzPeaksInTheBinsOfThePagesRate) {
  const auto tone_at = [](double hz, int rate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
      samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return samples;
  };
  const auto peak = [](const Bytes& bytes) { return std::max_element(bytes.begin(), bytes.end()) - bytes.begin(); };
  for (const double hz : {440.0, 3000.0, 12000.0, 18000.0}) {
    SCOPED_TRACE(std::to_string(hz) + " Hz");
    SpectrumAnalyser reference;
    const auto at_page_rate = peak(analyse(reference, tone_at(hz, kAnalysisRate, kN)));

    const auto raw = tone_at(hz, 48000, samples_at_rate(kN, 48000));
    std::vector<float> resampled(kN);
    resample_for_analysis(raw, 48000, resampled);
    SpectrumAnalyser analyser;
    EXPECT_NEAR(peak(analyse(analyser, resampled)), at_page_rate, 0) << "resampled";

    SpectrumAnalyser unresampled;
    const std::span<const float> last(raw.end() - kN, raw.end());
    if (hz >= 3000) {
      EXPECT_NE(peak(analyse(unresampled, last)), at_page_rate) << "the fault this mends";
    }
  }
  // At the page's rate nothing changes; fewer samples than asked are preceded by silence.
  const auto tone = tone_at(1000, kAnalysisRate, kN);
  std::vector<float> same(kN);
  resample_for_analysis(tone, kAnalysisRate, same);
  EXPECT_EQ(same, tone);
  EXPECT_EQ(samples_at_rate(kN, kAnalysisRate), kN);
  std::vector<float> short_out(kN);
  resample_for_analysis(std::span<const float>(tone).last(10), 48000, short_out);
  EXPECT_EQ(short_out.front(), 0.0f);
}

}  // namespace
}  // namespace sunavella
