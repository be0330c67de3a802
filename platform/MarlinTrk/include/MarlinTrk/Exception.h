#ifndef MARLINTRK_EXCEPTION_H
#define MARLINTRK_EXCEPTION_H

#include <exception>
#include <string>

namespace MarlinTrk {

/// Failure of the fitting system: one message, returned by what(); it begins
/// with "MarlinTrk::Exception: ". Immutable: may be read from any thread.
class Exception : public std::exception {
public:
  explicit Exception(const std::string& text) : _message("MarlinTrk::Exception: " + text) {}
  const char* what() const noexcept override { return _message.c_str(); }

private:
  std::string _message;
};

}  // namespace MarlinTrk

#endif
