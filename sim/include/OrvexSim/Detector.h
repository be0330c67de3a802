#ifndef ORVEXSIM_DETECTOR_H
#define ORVEXSIM_DETECTOR_H

#include <utility>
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
/// covers the azimuth [m, m+1) * 2 pi / nPetals from +x) of `sensorsPerPetal`
/// sensors, equal bands in radius numbered from 1 at the inner edge (cell-ID
/// sensor field; by default 1 the inner and 2 the outer half). A pixel hit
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
  bool strips = false;      ///< a pair of strip planes (else a pixel disk)
  int sensorsPerPetal = 2;  ///< bands in radius, cell-ID sensors 1 to sensorsPerPetal
};

/// The double-sided strip disks: the strips of the plane nearer the
/// interaction point are turned by +stereoAngle from the radial direction at
/// the petal's centre, those of the farther plane by -stereoAngle.
struct StripGeometry {
  double resolution = 0.007;          ///< across the strips (mm)
  double stereoAngle = 0.0872664626;  ///< 5 degrees
  double gap = 2.0;                   ///< distance in z between the two planes (mm)
};

/// How the vertex road divides the directions of its mini-vectors: the
/// divisions of its sector system (phi: 0 to 2 pi, theta: cos(theta) from -1
/// to 1), the same for every double layer.
struct VertexDivisions {
  int phi = 16;
  int theta = 8;
};

/// The description of the whole detector, as data: the field, the barrel
/// layers, the forward disks, the strip geometry of strip disks, the
/// vertex-detector divisions and the calorimeter faces. The simulation, the
/// geometry manager (field, material and shape per layer for the fit) and the
/// program's sector systems all take the detector from here; a user's
/// detector is an edited copy of defaultDetector() or one built from nothing.
///
/// The vertex detector (subdetector VXD) is made of double layers: its barrel
/// layers 2k and 2k+1 form double layer k (see vertexDoubleLayers()).
/// A plain value type: copies are independent, a const one may be read from
/// several threads.
struct Detector {
  double bz = 3.5;                        ///< field along z (T)
  std::vector<BarrelLayer> barrelLayers;  ///< ascending in radius
  std::vector<DiskLayer> diskLayers;      ///< ascending in |z|
  StripGeometry stripGeometry;
  VertexDivisions vertexDivisions;
  gear::CalorimeterFaces calorimeter;

  /// Appends the two barrel layers of a double layer: cell-ID layers
  /// `firstLayer` (at innerRadius) and firstLayer + 1 (at outerRadius), both
  /// of the same half-length, resolution (r-phi and z), thickness and ladders.
  void addBarrelDoubleLayer(int subdetector, int firstLayer, double innerRadius, double outerRadius, double halfLength,
                            double resolution, double thicknessX0, int nLadders);

  /// The vertex detector's double layers as indices into barrelLayers (inner,
  /// outer), ascending in radius; throws std::invalid_argument when its
  /// layers are not pairs 2k, 2k+1 with the first the inner one.
  std::vector<std::pair<std::size_t, std::size_t>> vertexDoubleLayers() const;

  /// Disk layers of one subdetector code, ascending in |z| (indices into diskLayers).
  std::vector<std::size_t> disksOf(int subdetector) const;
  /// The layer of (subdetector, cell-ID layer), or null.
  const BarrelLayer* findBarrelLayer(int subdetector, int layer) const;
  const DiskLayer* findDiskLayer(int subdetector, int layer) const;

  /// Throws std::invalid_argument, naming the layer and the value, unless
  /// the description is sound: a finite non-zero field; every layer with
  /// finite positive sizes (inner < outer radius), positive resolutions, a
  /// thickness >= 0, at least one ladder, petal and sensor; no two layers
  /// with the same (subdetector, layer); the vertex divisions at least 1;
  /// the strip geometry sound where there are strip disks. The simulation
  /// refuses a detector that fails it.
  void validate() const;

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
