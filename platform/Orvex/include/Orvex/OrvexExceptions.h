#ifndef ORVEX_ORVEXEXCEPTIONS_H
#define ORVEX_ORVEXEXCEPTIONS_H

#include <exception>
#include <string>

namespace Orvex {

/// Base of the track finder's exceptions: one message, returned by what().
class OrvexException : public std::exception {
protected:
  std::string message;

public:
  OrvexException() = default;
  explicit OrvexException(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

/// A sector code or sector coordinate outside what a sector system numbers.
class OutOfRange : public OrvexException {
public:
  explicit OutOfRange(const std::string& s) : OrvexException("Orvex::OutOfRange: " + s) {}
};

}  // namespace Orvex

#endif
