#ifndef APPS_XMLTEXT_H
#define APPS_XMLTEXT_H

// Text written into XML, SVG and HTML: the steering file, the plots and the
// report page.

#include <string>

namespace OrvexApp {

/// `text` with &, <, > and " written as entities, fit for element text and
/// attribute values. Safe from any thread.
inline std::string escapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace OrvexApp

#endif
