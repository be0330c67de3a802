#ifndef UTIL_ZUNCONF_H
#define UTIL_ZUNCONF_H

#include <string>

// Thread safety: these structs hold only constants (encoder_string is set
// during static initialisation and never changed); they may be read from
// several threads at once.

namespace UTIL {

/// Layout of the tracker cell identifier (CellID0): 32 bits,
/// subdet 5 bits, side 2 bits signed, layer 9, module 8, sensor 8.
struct ZUNCellID0 {
  static const std::string encoder_string;
  static constexpr unsigned subdet = 0;
  static constexpr unsigned side = 1;
  static constexpr unsigned layer = 2;
  static constexpr unsigned module = 3;
  static constexpr unsigned sensor = 4;
};

/// Subdetector codes and side codes of the cell identifier.
struct ZUNDetID {
  static constexpr int NOTUSED = 0;
  static constexpr int VXD = 1;
  static constexpr int SIT = 2;
  static constexpr int FTD = 3;
  static constexpr int TPC = 4;
  static constexpr int SET = 5;
  static constexpr int ETD = 6;
  static constexpr int ECAL = 20;
  static constexpr int ECAL_PLUG = 21;
  static constexpr int HCAL = 22;
  static constexpr int ECAL_ENDCAP = 29;
  static constexpr int HCAL_ENDCAP = 30;

  static constexpr int bwd = -1;
  static constexpr int barrel = 0;
  static constexpr int fwd = +1;
};

/// Bit positions of the tracker-hit type word.
struct ZUNTrkHitTypeBit {
  static constexpr int ONE_DIMENSIONAL = 29;
  static constexpr int COMPOSITE_SPACEPOINT = 30;
};

}  // namespace UTIL

#endif
