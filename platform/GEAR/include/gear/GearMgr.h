#ifndef GEAR_GEARMGR_H
#define GEAR_GEARMGR_H

#include <map>
#include <optional>
#include <utility>

#include "gear/BField.h"
#include "gear/GEAR.h"
#include "gear/Vector3D.h"

// Thread safety: the structs here are plain values; concurrent reads are
// safe, a change needs the only access.

namespace gear {

/// Sizes of the calorimeter faces the fitting system propagates tracks to (mm):
/// the barrel face is the cylinder r = barrelRadius for |z| <= barrelHalfLength,
/// the endcap faces are the planes z = +-endcapZ for endcapInnerRadius <= r <= endcapOuterRadius.
struct CalorimeterFaces {
  double barrelRadius = 1850.0;
  double barrelHalfLength = 2350.0;
  double endcapZ = 2450.0;
  double endcapInnerRadius = 300.0;
  double endcapOuterRadius = 2100.0;
};

/// Where the material of a tracker layer lies (mm): a cylinder about the z
/// axis (radius, |z| <= halfLength) or a pair of disks at z = +-z with
/// innerRadius <= r <= outerRadius. A disk may hold several thin planes of
/// the layer's material (a double-sided strip disk: 2); a track crossing it
/// passes through all of them.
struct LayerGeometry {
  enum class Shape { Cylinder, Disks };
  Shape shape = Shape::Cylinder;
  double radius = 0.0;
  double halfLength = 0.0;
  double z = 0.0;
  double innerRadius = 0.0;
  double outerRadius = 0.0;
  int planes = 1;
};

/// The geometry manager: the magnetic field and the detector parameters the
/// Kalman fitting system needs. A default-constructed manager describes the
/// toy detector: Bz = 3.5 T, material and shape of the VXD, SIT and FTD
/// layers, and the calorimeter faces; everything can be changed from code.
///
/// Material is a thickness in radiation lengths (t/X0, for normal incidence)
/// looked up by (subdetector code, layer of the cell ID), the codes of
/// UTIL::ZUNDetID; a layer without an entry has no material. The layer's
/// shape, under the same key, tells where that material lies, so that it can
/// be accounted for where a track crosses the layer without a hit on it.
///
/// Thread safety: a plain value (no caches, no locks); several threads may
/// read one manager at once, a change needs the only access.
class GearMgr {
public:
  /// The toy detector.
  GearMgr();

  /// The field; throws UnknownParameterException when the geometry holds none.
  const BField& getBField() const;
  bool hasBField() const { return _bField.has_value(); }
  /// A uniform field along z (tesla).
  void setBField(double bz) { setBField(Vector3D(0.0, 0.0, bz)); }
  /// A uniform field (tesla); only fields along z can be fitted.
  void setBField(const Vector3D& field);
  /// Afterwards getBField() throws UnknownParameterException.
  void removeBField();

  /// Thickness in radiation lengths of (subdet, layer); 0 when there is no entry.
  double getMaterial(int subdet, int layer) const;
  /// Sets the thickness of one layer; throws GearException for a negative or non-finite value.
  void setMaterial(int subdet, int layer, double thicknessX0);
  /// Removes all material (a detector of massless layers).
  void clearMaterial();
  /// All entries, keyed by (subdet, layer).
  const std::map<std::pair<int, int>, double>& getMaterials() const { return _material; }

  /// The shape of (subdet, layer); null when there is none.
  const LayerGeometry* getLayerGeometry(int subdet, int layer) const;
  /// Makes (subdet, layer) a cylinder; throws GearException unless both sizes are finite and positive.
  void setCylinder(int subdet, int layer, double radius, double halfLength);
  /// Makes (subdet, layer) a pair of disks at +-z of `planes` planes each; throws GearException unless
  /// z and the radii are finite, z > 0, 0 <= inner < outer, and planes >= 1.
  void setDisks(int subdet, int layer, double z, double innerRadius, double outerRadius, int planes = 1);
  /// Removes all shapes (material then lies only where there are hits).
  void clearLayerGeometry();
  /// All shapes, keyed by (subdet, layer).
  const std::map<std::pair<int, int>, LayerGeometry>& getLayerGeometries() const { return _geometry; }

  const CalorimeterFaces& getCalorimeterFaces() const { return _calorimeter; }
  /// Throws GearException unless all sizes are finite and positive and the endcap radii ordered.
  void setCalorimeterFaces(const CalorimeterFaces& faces);

  /// Grows by one with every change, so users may cache what they derive from it.
  unsigned long revision() const { return _revision; }

private:
  std::optional<BField> _bField;
  std::map<std::pair<int, int>, double> _material;
  std::map<std::pair<int, int>, LayerGeometry> _geometry;
  CalorimeterFaces _calorimeter;
  unsigned long _revision = 0;
};

}  // namespace gear

#endif
