// A processor outside the library: builds against the installed package only.
#include <iostream>
#include <set>

#include "IMPL/TrackerHitImpl.h"
#include "Orvex/OrvexExceptions.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"
#include "ZUNImpl/FTDSectorConnector.h"
#include "ZUNImpl/SectorSystemFTD.h"

int main() {
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  encoder[UTIL::ZUNCellID0::side] = -1;
  encoder[UTIL::ZUNCellID0::layer] = 2;
  IMPL::TrackerHitImpl hit;
  hit.setCellID0(static_cast<int>(encoder.lowWord()));
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(hit.getCellID0());
  if (decoder[UTIL::ZUNCellID0::side].value() != -1) return 1;

  // The FTD road: the sector of the hit (real disks count from layer 1), and
  // the sectors a segment starting there may continue into.
  const OrvexMarlin::SectorSystemFTD sectorSystem(8, 16, 2);
  const int side = static_cast<int>(decoder[UTIL::ZUNCellID0::side].value());
  const unsigned int layer = static_cast<unsigned int>(decoder[UTIL::ZUNCellID0::layer].value()) + 1;
  const int sector = sectorSystem.getSector(side, layer, 5, 1);
  if (sectorSystem.getInfoOnSector(sector) != " (si-1,la3,mo5,se1)") return 2;
  OrvexMarlin::FTDSectorConnector connector(&sectorSystem, 2, 1, 1);
  const std::set<int> targets = connector.getTargetSectors(sector);
  if (targets.size() != 12) return 3;  // layers 2 and 1, modules 4 to 6, both sensors
  try {
    sectorSystem.getLayer(1000);
    return 4;
  } catch (const Orvex::OutOfRange&) {
  }
  std::cout << "consumer ok" << std::endl;
  return 0;
}
