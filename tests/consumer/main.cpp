// A processor outside the library: builds against the installed package only.
#include <iostream>

#include "IMPL/TrackerHitImpl.h"
#include "Orvex/OrvexExceptions.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

int main() {
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  encoder[UTIL::ZUNCellID0::side] = -1;
  encoder[UTIL::ZUNCellID0::layer] = 2;
  IMPL::TrackerHitImpl hit;
  hit.setCellID0(static_cast<int>(encoder.lowWord()));
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(hit.getCellID0());
  if (decoder[UTIL::ZUNCellID0::side].value() != -1) return 1;
  std::cout << "consumer ok" << std::endl;
  return 0;
}
