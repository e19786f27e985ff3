// The field converters of the portable kernel, which the vector kernels use
// for the encodings they have no faster way for.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/convert.h"
#include "text/field.h"
#include "text/kernel.h"
#include "text/kernels/groups16.h"
#include "text/kernels/lead_bytes.h"
#include "text/tables/gbk_table.h"

namespace songconv::portable {

// Copies length bytes, at most kMaxFieldBytes, from text to at: short ones
// by one fixed-size copy, which may read and write up to 32 bytes.
inline void copyField(const uint8_t* text, size_t length, uint8_t* at) {
  static_assert(kBodySlack >= 32 && kLineSlack >= 32);
  if (length <= 32) {
    std::memcpy(at, text, 32);
  } else {
    std::memcpy(at, text, length);
  }
}

// The units of the four pairs at text, the pair at 2k in lane k.
inline uint64_t pairUnits4(const uint8_t* text) {
  return uint64_t{kGbkPairs[pairKey(text)]} | uint64_t{kGbkPairs[pairKey(text + 2)]} << 16 |
         uint64_t{kGbkPairs[pairKey(text + 4)]} << 32 |
         uint64_t{kGbkPairs[pairKey(text + 6)]} << 48;
}

// Whether a 16-bit lane of the word is zero.
inline bool hasZeroLane(uint64_t lanes) {
  return ((lanes - 0x0001000100010001u) & ~lanes & 0x8000800080008000u) != 0;
}

// For count units of eight, the lanes past them set in the two words of
// units, so that only those units are tested for zero.
struct LanesPast {
  uint64_t first;
  uint64_t second;
};
constexpr LanesPast lanesPast(size_t count) {
  auto past = [](size_t lanes) { return lanes >= 4 ? uint64_t{0} : ~uint64_t{0} << (16 * lanes); };
  return LanesPast{past(count), past(count < 4 ? 0 : count - 4)};
}
inline constexpr LanesPast kLanesPast[9] = {lanesPast(0), lanesPast(1), lanesPast(2),
                                            lanesPast(3), lanesPast(4), lanesPast(5),
                                            lanesPast(6), lanesPast(7), lanesPast(8)};

// For each pattern of eight bits, the places of its set bits in order (0
// past them) and their number.
struct SetPlaces {
  uint8_t place[8];
  uint8_t count;
};
constexpr SetPlaces setPlaces(unsigned bits) {
  SetPlaces places{};
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((bits >> bit & 1) != 0) places.place[places.count++] = static_cast<uint8_t>(bit);
  }
  return places;
}
struct SetPlacesTable {
  SetPlaces of[256];
};
constexpr SetPlacesTable setPlacesTable() {
  SetPlacesTable table{};
  for (unsigned bits = 0; bits < 256; ++bits) table.of[bits] = setPlaces(bits);
  return table;
}
inline constexpr SetPlacesTable kSetPlaces = setPlacesTable();

// The units of the characters that begin at the first four places, looked
// up as pairs (printable ASCII gives itself whatever follows), the first in
// the low lane.
inline uint64_t unitsAt4(const uint8_t* text, const uint8_t* place) {
  return uint64_t{kGbkPairs[pairKey(text + place[0])]} |
         uint64_t{kGbkPairs[pairKey(text + place[1])]} << 16 |
         uint64_t{kGbkPairs[pairKey(text + place[2])]} << 32 |
         uint64_t{kGbkPairs[pairKey(text + place[3])]} << 48;
}

// A group of count bytes of GBK text (at most 16) that mixes printable
// ASCII and pairs, other marking its bytes that are not printable ASCII.
// The bytes that begin a character (all but the pairs' trail bytes) are
// found from other at once; each half of the group that holds text then
// looks up eight characters whatever their number (the look-ups past them
// read the half's first byte; their units are not kept) and stores the
// eight units together. Moves out past the units and at past the bytes
// taken, one more when the group ends in a lead byte; false for a unit of 0
// (a pair of no unit, or a byte that needs cleaning). Reads 17 bytes from
// text and writes 32 from out.
[[gnu::always_inline]] inline bool putMixedGroup(const uint8_t* text, size_t count, unsigned other,
                                                 uint8_t*& out, size_t& at) {
  const unsigned leads = static_cast<unsigned>(leadBytes(other));
  const unsigned starts = ~(leads << 1) & ((1u << count) - 1);
  uint8_t* o = out;
  const size_t halves = count > 8 ? 2 : 1;
  for (size_t half = 0; half < halves; ++half) {
    const SetPlaces& places = kSetPlaces.of[starts >> (8 * half) & 0xFF];
    const uint8_t* bytes = text + 8 * half;
    const uint64_t first = unitsAt4(bytes, places.place);
    const uint64_t second = unitsAt4(bytes, places.place + 4);
    const LanesPast& past = kLanesPast[places.count];
    if (hasZeroLane(first | past.first) || hasZeroLane(second | past.second)) return false;
    std::memcpy(o, &first, 8);
    std::memcpy(o + 8, &second, 8);
    o += 2 * places.count;
  }
  out = o;
  // A lead byte last takes its trail from the next group.
  at += count + (leads >> (count - 1) & 1);
  return true;
}

// GBK text sixteen bytes at a time, each group classified by one test of its
// bytes that are not printable ASCII: none, and the bytes are widened; every
// even one, and the group is pairs, looked up eight at once whatever their
// number (the lookups past the text read the slack and are not written);
// else each character looked up as a pair, eight at once (putMixedGroup). False
// for a pair of no unit, a lead byte as the text's last byte, and the bytes
// that need cleaning (a zero byte, a line feed or a carriage return, which
// look up as no unit): the exact path then takes the record.
struct GbkField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    if constexpr (std::endian::native != std::endian::little) {
      // The words below hold units low byte first: elsewhere, one step per
      // character.
      ConvertedText units{at, 0};
      if (!convertPlainGbk(text, length, units)) return false;
      at += 2 * units.length;
      return true;
    }
    static_assert(kBodySlack >= 16 && kLineSlack >= 32);
    uint8_t* out = at;
    size_t i = 0;
    while (i < length) {
      const size_t left = length - i;
      const size_t count = left < 16 ? left : 16;
      const unsigned live = (1u << count) - 1;
      const unsigned other = otherBytes16(text + i) & live;
      if (other == 0) {
        widen16(text + i, out);
        out += 2 * count;
        i += count;
      } else if ((other & 0x5555u) == (live & 0x5555u)) {
        const uint64_t first = pairUnits4(text + i);
        const uint64_t second = pairUnits4(text + i + 8);
        const LanesPast& past = kLanesPast[(count + 1) / 2];
        if (hasZeroLane(first | past.first) || hasZeroLane(second | past.second)) return false;
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &second, 8);
        // An odd count ends the text in a lead byte: i passes length.
        const size_t taken = (count + 1) & ~size_t{1};
        out += taken;
        i += taken;
      } else {
        // The last pair may end in the next group, or past the text.
        if (!putMixedGroup(text + i, count, other, out, i)) return false;
      }
    }
    if (i != length) return false;
    at = out;
    return true;
  }
};

// The letter code's units as the word steps look them up: each byte's unit
// in each of the four 16-bit lanes of a word, so that four look-ups make a
// word of units. A byte that the table cannot map or that has to be
// cleaned (kLetterEntries' flags) looks up as a zero unit.
struct LetterLanes {
  uint64_t lane[4][256];
};
constexpr LetterLanes letterLanes() {
  LetterLanes lanes{};
  for (size_t c = 0; c < 256; ++c) {
    const uint32_t entry = kLetterEntries[c];
    const uint64_t unit = (entry & (kUnmappedFlag | kCleanFlag)) != 0 ? 0 : entry & 0xFFFF;
    for (size_t k = 0; k < 4; ++k) lanes.lane[k][c] = unit << (16 * k);
  }
  return lanes;
}
inline constexpr LetterLanes kLetterLanes = letterLanes();

// The units of the four letter-code bytes at text, the byte at k in lane k.
inline uint64_t letterUnits4(const uint8_t* text) {
  return kLetterLanes.lane[0][text[0]] | kLetterLanes.lane[1][text[1]] |
         kLetterLanes.lane[2][text[2]] | kLetterLanes.lane[3][text[3]];
}

// The high bit of a 16-bit lane of the word set where the lane is zero, and
// maybe in lanes above one that is: none set where none is.
inline uint64_t zeroLanes(uint64_t lanes) {
  return (lanes - 0x0001000100010001u) & ~lanes & 0x8000800080008000u;
}

// For count bytes of a step of eight, the lanes past them set in the two
// words of their units.
struct StepPast {
  uint64_t first;
  uint64_t second;
};
constexpr uint64_t lanesAfter(size_t lanes) {
  return lanes >= 4 ? uint64_t{0} : ~uint64_t{0} << (16 * lanes);
}
constexpr std::array<StepPast, 9> stepPast() {
  std::array<StepPast, 9> past{};
  for (size_t count = 0; count <= 8; ++count)
    past[count] = StepPast{lanesAfter(count), lanesAfter(count < 4 ? 0 : count - 4)};
  return past;
}
inline constexpr std::array<StepPast, 9> kStepPast = stepPast();

// Letter-code text eight bytes a step, two words of units looked up and
// stored whatever the field's length: no branch but the step's (the
// look-ups past the text read the slack, and their units are written past
// the field's, where the next piece of the line goes). A zero unit among
// the text's sends the field the step by step way, which counts the bytes
// replaced and refuses the ones to clean. Eight bytes: most fields after a
// song's title take one step; sixteen cost more in look-ups past the text
// than they save in steps.
struct LetterField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int& replaced) {
    if constexpr (std::endian::native == std::endian::little) {
      static_assert(kBodySlack >= 8 && kLineSlack >= 16);
      size_t i = 0;
      do {
        const size_t left = length - i;
        const StepPast& past = kStepPast[left < 8 ? left : 8];
        const uint64_t first = letterUnits4(text + i);
        const uint64_t second = letterUnits4(text + i + 4);
        if ((zeroLanes(first | past.first) | zeroLanes(second | past.second)) != 0)
          return putByBytes(text, length, at, replaced);
        std::memcpy(at + 2 * i, &first, 8);
        std::memcpy(at + 2 * i + 8, &second, 8);
        i += 8;
      } while (i < length);
      at += 2 * length;
      return true;
    }
    // The words hold units low byte first: elsewhere, step by step.
    return putByBytes(text, length, at, replaced);
  }

  // One look-up per byte, counting the bytes replaced; false for a byte to
  // clean.
  static bool putByBytes(const uint8_t* text, size_t length, uint8_t*& at, int& replaced) {
    ConvertedText units{at, 0};
    int letters = 0;
    if (!convertPlainLetterTable(text, length, units, letters)) return false;
    replaced += letters;
    at += 2 * units.length;
    return true;
  }
};

// The bytes are the units: an odd last byte gets a zero high byte.
struct RawField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    if (mayNeedCleaning(text, length, length + kBodySlack)) return false;
    copyField(text, length, at);
    at[length] = 0;
    at += length + (length & 1);
    return true;
  }
};

// 8-bit text is kept as stored, every byte.
struct StoredField {
  bool put(const uint8_t* text, size_t length, uint8_t*& at, int&) {
    copyField(text, length, at);
    at += length;
    return true;
  }
};

}  // namespace songconv::portable
