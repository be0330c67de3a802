#ifndef ORVEX_ISECTORSYSTEM_H
#define ORVEX_ISECTORSYSTEM_H

#include <string>

namespace Orvex {

/// Numbers a detector region into sectors, each in one layer.
///
/// Thread safety: the methods are const; an implementation must allow them
/// to be called from several threads at once (the hits of events processed
/// on different threads share their sector system).
class ISectorSystem {
public:
  /// The layer of a sector; throws OutOfRange for a code the system does not number.
  virtual unsigned int getLayer(int sector) const = 0;
  /// A text describing the sector; throws OutOfRange like getLayer.
  virtual std::string getInfoOnSector(int sector) const = 0;
  virtual ~ISectorSystem() = default;

  unsigned int getNumberOfLayers() const { return _nLayers; }

protected:
  unsigned int _nLayers = 0;
};

}  // namespace Orvex

#endif
