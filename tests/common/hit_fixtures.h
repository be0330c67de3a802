#ifndef TESTS_HIT_FIXTURES_H
#define TESTS_HIT_FIXTURES_H

// Event-data hits with a chosen cell identifier and position, shared by the
// hit-adaptor, mini-vector and diagnostics tests.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "IMPL/TrackerHitPlaneImpl.h"
#include "Orvex/OrvexExceptions.h"
#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace hitfixtures {

struct CellFields {
  int subdet;
  int side;
  int layer;
  int module;
  int sensor;
};

inline int encodeCellID(const CellFields& f) {
  UTIL::BitField64 encoder(UTIL::ZUNCellID0::encoder_string);
  encoder[UTIL::ZUNCellID0::subdet] = f.subdet;
  encoder[UTIL::ZUNCellID0::side] = f.side;
  encoder[UTIL::ZUNCellID0::layer] = f.layer;
  encoder[UTIL::ZUNCellID0::module] = f.module;
  encoder[UTIL::ZUNCellID0::sensor] = f.sensor;
  return static_cast<int>(encoder.lowWord());
}

inline CellFields decodeCellID(int cellID0) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  decoder.setValue(cellID0);
  return {static_cast<int>(decoder[UTIL::ZUNCellID0::subdet].value()),
          static_cast<int>(decoder[UTIL::ZUNCellID0::side].value()),
          static_cast<int>(decoder[UTIL::ZUNCellID0::layer].value()),
          static_cast<int>(decoder[UTIL::ZUNCellID0::module].value()),
          static_cast<int>(decoder[UTIL::ZUNCellID0::sensor].value())};
}

inline std::unique_ptr<IMPL::TrackerHitPlaneImpl> makeHitWithCellID(int cellID0, double x, double y, double z) {
  auto hit = std::make_unique<IMPL::TrackerHitPlaneImpl>();
  const double pos[3] = {x, y, z};
  hit->setPosition(pos);
  hit->setCellID0(cellID0);
  return hit;
}

inline std::unique_ptr<IMPL::TrackerHitPlaneImpl> makeHit(const CellFields& f, double x, double y, double z) {
  return makeHitWithCellID(encodeCellID(f), x, y, z);
}

/// The what() text of the Orvex::OutOfRange that `f` throws; a test failure
/// (and an empty text) when it throws nothing or something else.
template <typename F>
std::string outOfRangeText(F&& f) {
  try {
    f();
  } catch (const Orvex::OutOfRange& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw another exception: " << e.what();
    return "";
  }
  ADD_FAILURE() << "threw nothing";
  return "";
}

}  // namespace hitfixtures

#endif
