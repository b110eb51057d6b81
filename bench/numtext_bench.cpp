// Micro-benchmarks of the numeric texts: the numeric value of a 12-byte numeric key (as the sort
// reads every key of a numeric job), the canonical text of a number and the key text of a sorted
// value (as every sorted key is written back).
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "services/numbers/numerickeytext.h"
#include "services/numbers/numtext.h"

namespace zkl {
namespace {

// Key texts of 12 bytes, filled up with blanks as the sort job builds them.
constexpr std::array<std::string_view, 8> kKeys = {
    "12345.678   ", "-0.00042    ", "987654321012", "1.5E+300    ",
    "42          ", "3.14159265  ", "-77777.5    ", "6.02D23     ",
};

constexpr std::array<double, 8> kValues = {
    12345.678, -0.00042, 987654321012.0, 1.5e300, 42.0, 3.14159265358979, -77777.5, 1.0 / 3,
};

void numericValueOfKey(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(numericValueOf(kKeys[i++ & 7]));
  }
}
BENCHMARK(numericValueOfKey);

// The same through the text store: the temporary copy is made and released each time.
void numericValueOfKeyInStore(benchmark::State& state) {
  CallSites sites;
  TextStore store(sites);
  NumText num(store);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num.numericValue(kKeys[i++ & 7]));
  }
}
BENCHMARK(numericValueOfKeyInStore);

void numberBytes(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(numberBytesOf(kValues[i++ & 7]));
  }
}
BENCHMARK(numberBytes);

// The key text of a sorted value, as every sorted key of a numeric job is written back: in a key of
// 22 bytes, where each canonical text fits; in one of 10, where some values need a shorter text.
void keyText(benchmark::State& state) {
  const auto keyLength = static_cast<int>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keyTextFor(kValues[i++ & 7], keyLength));
  }
}
BENCHMARK(keyText)->Arg(22)->Arg(10);

// The text of a number as an intermediate text of the store, given back each time.
void textOfNumber(benchmark::State& state) {
  CallSites sites;
  TextStore store(sites);
  NumText num(store);
  std::size_t i = 0;
  for (auto _ : state) {
    const Text text = num.textOfNumber(kValues[i++ & 7]);
    benchmark::DoNotOptimize(text.view().data());
  }
}
BENCHMARK(textOfNumber);

}  // namespace
}  // namespace zkl
