#ifndef ORVEXSIM_DETECTOR_H
#define ORVEXSIM_DETECTOR_H

#include <vector>

#include "gear/GearMgr.h"

namespace OrvexSim {

/// A barrel layer: a cylinder about the z axis of pixel sensors. A hit on it
/// measures u, the azimuthal tangent at the crossing, and v = z, in the plane
/// tangent to the cylinder at the crossing.
struct BarrelLayer {
  int subdetector = 0;  ///< UTIL::ZUNDetID code
  int layer = 0;        ///< layer field of the cell ID
  double radius = 0.;   ///< mm
  double halfLength = 0.;
  double resolutionU = 0.;  ///< r-phi (mm)
  double resolutionV = 0.;  ///< z (mm)
  double thicknessX0 = 0.;  ///< radiation lengths at normal incidence
  int nLadders = 1;         ///< modules in azimuth, module 0 starting at +x
};

/// A pair of forward disks at z = +-z, each of `nPetals` petals (module m
/// covers the azimuth [m, m+1) * 2 pi / nPetals from +x) with two sensors,
/// cell-ID sensor 1 the inner and 2 the outer half in radius. A pixel hit
/// measures u, the azimuthal direction at the hit, and v, the radial one.
/// A strip disk is two strip planes `StripGeometry::gap` apart in z, each
/// measuring one coordinate at a stereo angle; its hits are space points.
struct DiskLayer {
  int subdetector = 0;
  int layer = 0;
  double z = 0.;  ///< |z| of the disk (mm)
  double innerRadius = 0.;
  double outerRadius = 0.;
  double resolutionU = 0.;
  double resolutionV = 0.;
  double thicknessX0 = 0.;  ///< per plane: a strip disk has it twice
  int nPetals = 16;
  bool strips = false;
};

/// The double-sided strip disks: the strips of the plane nearer the
/// interaction point are turned by +stereoAngle from the radial direction at
/// the petal's centre, those of the farther plane by -stereoAngle.
struct StripGeometry {
  double resolution = 0.007;          ///< across the strips (mm)
  double stereoAngle = 0.0872664626;  ///< 5 degrees
  double gap = 2.0;                   ///< distance in z between the two planes (mm)
};

/// The whole detector: the field, the layers and the calorimeter faces.
struct Detector {
  double bz = 3.5;
  std::vector<BarrelLayer> barrelLayers;  ///< ascending in radius
  std::vector<DiskLayer> diskLayers;      ///< ascending in |z|
  StripGeometry stripGeometry;
  gear::CalorimeterFaces calorimeter;

  /// The toy detector at 3.5 T: VXD (6 layers), SIT (2 layers), FTD (7 disks
  /// per side) and the calorimeter faces, with material.
  static Detector defaultDetector();

  /// `nLayers` equally spaced VXD-coded barrel layers from `firstRadius` to
  /// `lastRadius`, resolution `resolution` in r-phi and z, no material: the
  /// layout of Gluckstern's formula.
  static Detector equallySpacedBarrel(int nLayers, double firstRadius, double lastRadius, double halfLength,
                                      double resolution);

  /// Only the layers of one subdetector code are kept.
  Detector onlySubdetector(int subdetector) const;
  /// Every layer massless.
  Detector withoutMaterial() const;
  /// The disks with a cell-ID layer from `firstLayer` on become strip disks.
  Detector withStripDisks(int firstLayer = 2) const;

  /// Hands the field, the material and shape of every layer and the
  /// calorimeter faces to a geometry manager; material and shapes it held
  /// before are removed.
  void applyTo(gear::GearMgr& gearMgr) const;
};

}  // namespace OrvexSim

#endif
