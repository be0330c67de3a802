/*
 * Numbers the VXD sectors by layer, phi division and division in cos(theta), packed into one
 * integer with the layer varying fastest. Angles are first turned into division indices, and the
 * integer overload of getSector() then checks and packs them. The getters undo the packing from
 * the outside in: theta first, then phi, then layer. Fields out of range throw when a code is
 * made, while the getters expect a code from getSector() and do no range check.
 */
#include "ZUNImpl/SectorSystemVXD.h"

#include <climits>
#include <cmath>
#include <sstream>

namespace OrvexMarlin {

namespace {

/// A division index from a quotient, truncated toward zero. `fits` tells
/// whether the truncated quotient is an int at all.
struct DivisionIndex {
  // Meaningful only when fits is true; otherwise 0.
  int index;
  // Kept as a double so that an error message can show a value too large for an int.
  double truncated;
  bool fits;
};

DivisionIndex divisionIndex(double quotient) {
  const double truncated = std::trunc(quotient);
  // Converting a double outside the int range is undefined behaviour in C++, so the range is
  // tested before the cast.
  if (truncated >= static_cast<double>(INT_MIN) && truncated <= static_cast<double>(INT_MAX)) {
    return {static_cast<int>(truncated), truncated, true};
  }
  return {0, truncated, false};  // NaN fails both comparisons
}

void throwLayer(int layer, unsigned int nLayers) {
  std::ostringstream s;
  s << "Layer " << layer << " is too big, the outermost layer is layer " << nLayers - 1;
  throw Orvex::OutOfRange(s.str());
}

// A template, so that the message can print either an int index or a truncated double.
template <typename Index>
void throwPhi(Index phi, unsigned int nPhi) {
  std::ostringstream s;
  s << "Phi " << phi << " is too big, the highest phi division is " << nPhi - 1;
  throw Orvex::OutOfRange(s.str());
}

template <typename Index>
void throwTheta(Index theta, unsigned int nTheta) {
  std::ostringstream s;
  s << "Theta " << theta << " is too big, the highest theta division is " << nTheta - 1;
  throw Orvex::OutOfRange(s.str());
}

/// The theta division of a code: code / (nLayers * nPhi), 0 when that product is 0.
unsigned int thetaOf(unsigned int code, unsigned int nLayers, unsigned int nPhi) {
  const unsigned int perTheta = nLayers * nPhi;
  return perTheta == 0u ? 0u : code / perTheta;
}

/// The phi division of a code whose theta division is `theta`; 0 when nLayers is 0.
unsigned int phiOf(unsigned int code, unsigned int theta, unsigned int nLayers, unsigned int nPhi) {
  return nLayers == 0u ? 0u : (code - theta * nLayers * nPhi) / nLayers;
}

}  // namespace

SectorSystemVXD::SectorSystemVXD(unsigned int nLayers, unsigned int nDivisionsInPhi, unsigned int nDivisionsInTheta)
    : _nDivisionsInPhi(nDivisionsInPhi), _nDivisionsInTheta(nDivisionsInTheta) {
  _nLayers = nLayers;
}

int SectorSystemVXD::getSector(int layer, int phi, int theta) const {
  // The cast turns a negative index into a very large number, so one comparison rejects both ends
  // of the range.
  if (static_cast<unsigned int>(layer) >= _nLayers) throwLayer(layer, _nLayers);
  if (static_cast<unsigned int>(phi) >= _nDivisionsInPhi) throwPhi(phi, _nDivisionsInPhi);
  if (static_cast<unsigned int>(theta) >= _nDivisionsInTheta) throwTheta(theta, _nDivisionsInTheta);
  // With 6 layers, 8 phi and 4 theta divisions, layer 2, phi 3 and theta 1 give 2 + 6 * 3 + 48 * 1
  // = 68.
  return static_cast<int>(static_cast<unsigned int>(layer) + _nLayers * static_cast<unsigned int>(phi) +
                          (_nLayers * _nDivisionsInPhi) * static_cast<unsigned int>(theta));
}

int SectorSystemVXD::getSector(int layer, double phi, double cosTheta) const {
  // With 8 divisions dPhi is about 0.785, so phi = 2.0 gives 2.55 and index 2. Zero divisions make
  // dPhi infinite and the index 0, which the check below rejects.
  const double dPhi = 6.283185307179586 / _nDivisionsInPhi;
  const double dTheta = 2.0 / _nDivisionsInTheta;
  const DivisionIndex iPhi = divisionIndex(phi / dPhi);
  // The divisions are equal in cos(theta), not in theta. With 4 of them dTheta is 0.5, so cosTheta
  // = 0.3 gives 1.3 / 0.5 = 2.6 and index 2.
  const DivisionIndex iTheta = divisionIndex((1.0 + cosTheta) / dTheta);

  if (static_cast<unsigned int>(layer) >= _nLayers) throwLayer(layer, _nLayers);
  if (!iPhi.fits) throwPhi(iPhi.truncated, _nDivisionsInPhi);
  if (static_cast<unsigned int>(iPhi.index) >= _nDivisionsInPhi) throwPhi(iPhi.index, _nDivisionsInPhi);
  if (!iTheta.fits) throwTheta(iTheta.truncated, _nDivisionsInTheta);
  // The range of the theta index is checked in the integer overload.
  return getSector(layer, iPhi.index, iTheta.index);
}

unsigned int SectorSystemVXD::getTheta(int sector) const {
  return thetaOf(static_cast<unsigned int>(sector), _nLayers, _nDivisionsInPhi);
}

unsigned int SectorSystemVXD::getPhi(int sector) const {
  const unsigned int code = static_cast<unsigned int>(sector);
  // For code 68 of the 6, 8, 4 layout theta is 68 / 48 = 1, and phi is (68 - 48) / 6 = 3.
  return phiOf(code, thetaOf(code, _nLayers, _nDivisionsInPhi), _nLayers, _nDivisionsInPhi);
}

unsigned int SectorSystemVXD::getLayer(int sector) const {
  const unsigned int code = static_cast<unsigned int>(sector);
  const unsigned int theta = thetaOf(code, _nLayers, _nDivisionsInPhi);
  const unsigned int phi = phiOf(code, theta, _nLayers, _nDivisionsInPhi);
  // What remains once theta and phi are taken out: 68 - 48 - 18 = 2.
  return code - theta * _nLayers * _nDivisionsInPhi - phi * _nLayers;
}

std::string SectorSystemVXD::getInfoOnSector(int sector) const {
  const unsigned int phi = getPhi(sector);
  const unsigned int theta = getTheta(sector);
  const unsigned int layer = getLayer(sector);
  std::ostringstream s;
  s << " (layer" << layer << ",theta" << theta << ",phi" << phi << ")";
  return s.str();
}

}  // namespace OrvexMarlin
