/*
 * Counts hits per detector layer over many events and prints them as densities per cm^2 and event.
 * The constructor sets up a counter with its area for each layer and a map from (subdetector,
 * layer) to its position. addEvent() uses a hit's cell ID to find the counter and its truth record
 * to choose the count. Counters filled separately for the same detector can be merged with +=
 * before printing.
 */
#include "OrvexSim/Occupancy.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "UTIL/BitField64.h"
#include "UTIL/ZUNConf.h"

namespace OrvexSim {

namespace {

constexpr double kPi = 3.14159265358979323846;

const char* subdetectorName(int code) {
  switch (code) {
    case UTIL::ZUNDetID::VXD:
      return "VXD";
    case UTIL::ZUNDetID::SIT:
      return "SIT";
    case UTIL::ZUNDetID::FTD:
      return "FTD";
    default:
      return "subdetector";
  }
}

std::string layerName(int subdetector, int layer, const char* where, double size) {
  std::ostringstream s;
  s << subdetectorName(subdetector) << " layer " << layer << " (" << where << " = " << size << " mm)";
  return s.str();
}

}  // namespace

Occupancy::Occupancy(const Detector& detector) {
  for (const BarrelLayer& l : detector.barrelLayers) {
    // Taken before the push_back, the size is the position the new entry will get.
    _index[{l.subdetector, l.layer}] = _layers.size();
    _layers.push_back(
        {layerName(l.subdetector, l.layer, "r", l.radius), 2. * kPi * l.radius * 2. * l.halfLength / 100., 0, 0, 0});
  }
  for (const DiskLayer& l : detector.diskLayers) {
    _index[{l.subdetector, l.layer}] = _layers.size();
    // Ring area in mm^2, divided by 100 for cm^2. Radii 39 and 152 give 678 cm^2, entered doubled
    // as 1356 because the disks at both ends share one counter.
    const double oneSide = kPi * (l.outerRadius * l.outerRadius - l.innerRadius * l.innerRadius) / 100.;
    _layers.push_back({layerName(l.subdetector, l.layer, "|z|", l.z), 2. * oneSide, 0, 0, 0});
  }
}

void Occupancy::addEvent(const Event& event) {
  UTIL::BitField64 decoder(UTIL::ZUNCellID0::encoder_string);
  for (const EVENT::TrackerHit* hit : event.hits()) {
    decoder.setValue(static_cast<UTIL::long64>(hit->getCellID0()));
    const int subdetector = static_cast<int>(decoder[UTIL::ZUNCellID0::subdet].value());
    const int layer = static_cast<int>(decoder[UTIL::ZUNCellID0::layer].value());
    const auto found = _index.find({subdetector, layer});
    if (found == _index.end()) {
      std::ostringstream msg;
      msg << "Occupancy: a hit on subdetector " << subdetector << " layer " << layer
          << ", which the detector does not have";
      throw std::invalid_argument(msg.str());
    }
    Layer& counts = _layers[found->second];
    const HitTruth& truth = event.truthOf(hit);
    // A hit raises exactly one of the three counts; background is asked first.
    if (truth.isBackground())
      ++counts.backgroundHits;
    else if (truth.isNoise())
      ++counts.noiseHits;
    else
      ++counts.particleHits;
  }
  // Events without hits count too, as the densities are per event.
  ++_nEvents;
}

Occupancy& Occupancy::operator+=(const Occupancy& other) {
  // The size comparison comes first and keeps the loop in range. Names contain the radius or |z|,
  // so equal numbering at different places is refused. All checks precede the first addition, so a
  // refused merge changes nothing.
  bool same = other._layers.size() == _layers.size() && other._index == _index;
  for (std::size_t i = 0; same && i < _layers.size(); ++i) same = other._layers[i].name == _layers[i].name;
  if (!same) throw std::invalid_argument("Occupancy: cannot add the counts of another detector");
  for (std::size_t i = 0; i < _layers.size(); ++i) {
    _layers[i].particleHits += other._layers[i].particleHits;
    _layers[i].backgroundHits += other._layers[i].backgroundHits;
    _layers[i].noiseHits += other._layers[i].noiseHits;
  }
  _nEvents += other._nEvents;
  return *this;
}

void Occupancy::print(std::ostream& out, int crossings) const {
  // With no events the divisor is 1 and the table shows zeros instead of NaN.
  const double events = _nEvents > 0 ? double(_nEvents) : 1.;
  char line[200];
  std::snprintf(line, sizeof line, "  %-30s %10s %12s %12s %12s", "layer", "area", "particles", "background", "noise");
  out << "hit density per layer and event (hits/cm^2), " << _nEvents << " events";
  if (crossings > 0) out << ", background of " << crossings << " bunch crossings";
  out << "\n" << line << (crossings > 0 ? "  background per crossing" : "") << "\n";
  for (const Layer& l : _layers) {
    // 500 hits in 10 events on 125.7 cm^2 come out as 0.398 per cm^2 and event.
    const double perArea = 1. / (events * l.areaCm2);
    // snprintf cuts a line that is too long at the buffer size.
    std::snprintf(line, sizeof line, "  %-30s %7.1f cm2 %12.4g %12.4g %12.4g", l.name.c_str(), l.areaCm2,
                  double(l.particleHits) * perArea, double(l.backgroundHits) * perArea, double(l.noiseHits) * perArea);
    out << line;
    if (crossings > 0) {
      std::snprintf(line, sizeof line, "  %12.4g", double(l.backgroundHits) * perArea / crossings);
      out << line;
    }
    out << "\n";
  }
}

}  // namespace OrvexSim
