#pragma once

#include <cstdint>
#include <ostream>

namespace porttest {

// A sample of several words, so that a copy torn by a missing lock shows up as a mismatch between
// its fields (and as a race under TSan).
struct Sample {
  std::int64_t seq;
  double x;
  double y;
};

inline Sample sampleOf(std::int64_t seq) {
  return Sample{seq, static_cast<double>(seq) * 0.5, -static_cast<double>(seq)};
}

inline bool isWhole(const Sample& s) {
  return s.x == static_cast<double>(s.seq) * 0.5 && s.y == -static_cast<double>(s.seq);
}

inline bool operator==(const Sample& a, const Sample& b) {
  return a.seq == b.seq && a.x == b.x && a.y == b.y;
}

inline void PrintTo(const Sample& s, std::ostream* os) {
  *os << "{seq " << s.seq << ", x " << s.x << ", y " << s.y << "}";
}

}  // namespace porttest
