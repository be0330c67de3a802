#ifndef EVENT_LCOBJECT_H
#define EVENT_LCOBJECT_H

#include <cstdint>
#include <vector>

namespace EVENT {

using long64 = std::int64_t;

/// Base of every event-data object. Objects are polymorphic so that the raw
/// objects of a hit can be tested for their kind with dynamic_cast.
///
/// Thread safety: id() is fixed at construction; implementations allow it to
/// be called from several threads at once.
class LCObject {
public:
  virtual ~LCObject() = default;
  /// A number unique to the object within the process (its creation order).
  virtual int id() const = 0;
};

using LCObjectVec = std::vector<LCObject*>;
using FloatVec = std::vector<float>;
using DoubleVec = std::vector<double>;

}  // namespace EVENT

#endif
