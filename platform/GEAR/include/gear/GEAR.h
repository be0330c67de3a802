#ifndef GEAR_GEAR_H
#define GEAR_GEAR_H

#include <exception>
#include <string>

// Thread safety: exception objects hold only their message; copies may be
// used from any thread.

namespace gear {

/// Base of the geometry exceptions: one message, returned by what().
class GearException : public std::exception {
public:
  explicit GearException(const std::string& text) : _message("gear::GearException: " + text) {}
  const char* what() const noexcept override { return _message.c_str(); }

protected:
  GearException() = default;
  std::string _message;
};

/// The geometry does not hold the parameter asked for (for example no field).
class UnknownParameterException : public GearException {
public:
  explicit UnknownParameterException(const std::string& text) { _message = "gear::UnknownParameterException: " + text; }
};

}  // namespace gear

#endif
