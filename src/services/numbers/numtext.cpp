// The numeric operations of the program on its text store (NumText): each notes its call site,
// then reads, writes or rounds as the functions of numtext.h do, its texts taking room in the
// store as every text does; and rounding to a 16-bit integer, which takes none.
#include "services/numbers/numtext.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace zkl {

std::int16_t roundedInt16Of(long double x) {
  long double nearest = std::floor(x);
  // Exact for |x| >= 1; for -1 < x < 0 a rounded difference still picks the right neighbour.
  const long double above = x - nearest;
  if (above > 0.5L || (above == 0.5L && std::fmod(nearest, 2.0L) != 0)) nearest += 1;
  if (!(nearest >= -32768.0L && nearest <= 32767.0L)) raise(FailureNumber::Overflow);
  return static_cast<std::int16_t>(nearest);
}

double NumText::numericValue(TextArg t, CallSite site) {
  store_.sites().note(site);
  std::string bytes;
  bytes.reserve(t.view().size() + 1);
  bytes.append(t.view());
  bytes.push_back('\0');
  const Text copy = store_.makeText(bytes, site);
  store_.consume(t);
  return numericValueOf(copy.view());
}

Text NumText::textOfNumber(double v, CallSite site) {
  store_.sites().note(site);
  return store_.makeText(numberBytesOf(v).view(), site);
}

std::int16_t NumText::roundToInt16(long double x, CallSite site) {
  store_.sites().note(site);
  return roundedInt16Of(x);
}

}  // namespace zkl
