#ifndef DD4HEP_LCDD_H
#define DD4HEP_LCDD_H

namespace DD4hep {

/// One tesla in the toolkit's internal units (which take 1e-13 per tesla);
/// divide a field value by it to get tesla.
constexpr double tesla = 1e-13;

namespace Geometry {

/// The sum of all fields placed in the detector description. The toy
/// description holds one uniform field. A handle: cheap to copy, it refers to
/// the field data of its detector description.
///
/// Thread safety: magneticField() reads the shared data without a lock; safe
/// from several threads at once while no thread sets the field.
class OverlayedField {
public:
  struct Data {
    double field[3] = {0.0, 0.0, 0.0};  // internal units
  };

  explicit OverlayedField(Data* data = nullptr) : _data(data) {}
  bool isValid() const { return _data != nullptr; }
  /// Writes the field at `pos` (mm, three doubles) into `field` (three doubles,
  /// internal units: multiply tesla by DD4hep::tesla). The output is
  /// overwritten, not added to. A handle without data gives zero field.
  void magneticField(const double* pos, double* field) const;

private:
  Data* _data;
};

/// The detector description, one per process.
///
/// Thread safety: getInstance() may be called from any thread, and the field
/// read from several at once; setUniformField() is not locked and needs the
/// only access (no thread reading the field meanwhile).
class LCDD {
public:
  static LCDD& getInstance();

  /// The overlaid field of the description.
  OverlayedField field() { return OverlayedField(&_field); }
  /// Sets a uniform field, components in internal units (e.g. 3.5 * DD4hep::tesla).
  /// The description starts with the toy detector's 3.5 T along z.
  void setUniformField(double bx, double by, double bz);

  LCDD(const LCDD&) = delete;
  LCDD& operator=(const LCDD&) = delete;

private:
  LCDD();
  OverlayedField::Data _field;
};

}  // namespace Geometry
}  // namespace DD4hep

#endif
