/*
 * Binds variables of the program to named, typed parameters and fills them from an XML steering
 * text or from single key and value pairs. Every add() overload builds a Parameter from two
 * closures over a reference to the caller's variable: one parses text into it, the other turns it
 * back into text. Those variables must therefore outlive the Steering and keep their address.
 * Parameters are registered first; readText() then passes each value on to set(), where the last
 * setting of a key wins, and check() belongs after the last setting. Registration mistakes throw
 * std::logic_error, bad settings SteeringError.
 */
#include "Steering.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "XmlText.h"

namespace OrvexApp {

namespace {

// Cuts blanks, tabs and line ends off both ends and keeps those inside: "  a b " has first = 2 and
// last = 4, so three characters remain. Text of blanks only has to return early, because substr()
// throws when it starts at npos.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Any run of whitespace, line breaks included, separates two words, so a list in a steering file
// may span several lines. No word is ever empty, and blank text gives an empty list.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// Numbers as text: the shortest form that reads back to the same value.
std::string formatDouble(double x) {
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer cannot run out and result.ec needs no test. to_chars writes no terminating zero;
  // result.ptr marks the end.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, result.ptr);
}

// The `what` text completes the error message, as in "x" is not an integer. Failures are
// std::invalid_argument, the one type set() catches to add the origin and the key.
long long parseInteger(const std::string& text, const char* what) {
  const std::string t = trim(text);
  long long v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars stops at the first character it cannot use, so the end is compared as well: "12abc"
  // would otherwise pass as 12. It skips no leading blanks, hence the trim, and takes no leading
  // plus sign.
  if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
    throw std::invalid_argument(quote(t) + " is not " + what);
  if (ec == std::errc::result_out_of_range) throw std::invalid_argument(quote(t) + " is too large");
  return v;
}

double parseDouble(const std::string& text) {
  const std::string t = trim(text);
  double v = 0.;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
    throw std::invalid_argument(quote(t) + " is not a number");
  // from_chars accepts the words "inf" and "nan" as numbers, so finiteness is tested separately;
  // 1e999 is caught by the range error instead.
  if (ec == std::errc::result_out_of_range || !std::isfinite(v))
    throw std::invalid_argument(quote(t) + " is not a finite number");
  return v;
}

// The message is built from Range::describe(), for example "-1 is not at least 0".
void checkRange(double v, const Range& range, const std::string& text) {
  if (!range.contains(v)) throw std::invalid_argument(trim(text) + " is not " + range.describe());
}

// Parses as long long first so that a value beyond int is seen before the cast: 3000000000 fits
// the wider type and is refused here instead of wrapping to a negative number.
int parseInt(const std::string& text, const Range& range) {
  const long long v = parseInteger(text, "an integer");
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    throw std::invalid_argument(quote(trim(text)) + " is too large");
  checkRange(double(v), range, text);
  return int(v);
}

std::string typeMismatch(const std::string& type) { return " (the parameter is of type " + type + ")"; }

// The line of a byte offset in a document.
int lineOf(const std::string& text, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  const auto end = text.begin() + std::min<std::ptrdiff_t>(offset, std::ptrdiff_t(text.size()));
  return 1 + int(std::count(text.begin(), end, '\n'));
}

// A comment may not hold "--".
std::string commentText(std::string s) {
  // Searches again after each replacement, because a run of dashes leaves a new pair behind: "---"
  // becomes "- --" and then "- - -".
  for (std::size_t i; (i = s.find("--")) != std::string::npos;) s.replace(i, 2, "- -");
  return s;
}

}  // namespace

// --- Range ---

bool Range::contains(double x) const {
  // The comparisons are negated so that NaN, for which each of them is false, is refused. The
  // lower bound can be exclusive (above 0 refuses 0 itself); the upper bound is inclusive.
  if (minExclusive ? !(x > min) : !(x >= min)) return false;
  return x <= max;
}

// An infinite bound counts as no bound. With neither bound finite the text is empty, which
// withLimit() takes as the sign to add nothing to the description.
std::string Range::describe() const {
  const bool hasMin = std::isfinite(min), hasMax = std::isfinite(max);
  if (hasMin && hasMax) return "between " + formatDouble(min) + " and " + formatDouble(max);
  if (hasMin) return (minExclusive ? "above " : "at least ") + formatDouble(min);
  if (hasMax) return "at most " + formatDouble(max);
  return "";
}

// --- Parameter ---

Parameter::Parameter(std::string section, std::string name, std::string type, std::string description,
                     std::function<void(const std::string&)> read, std::function<std::string()> write)
    : _section(std::move(section)),
      _name(std::move(name)),
      _type(std::move(type)),
      _description(std::move(description)),
      _read(std::move(read)),
      _write(std::move(write)) {
  // The default is whatever the bound variable holds at this moment, so a variable must have its
  // default value before it is registered.
  _default = _write();
}

// --- SteeringSection ---

namespace {

std::string withLimit(const std::string& description, const Range& range) {
  const std::string limit = range.describe();
  return limit.empty() ? description : description + " (" + limit + ")";
}

}  // namespace

// The closures hold the variable by reference but the range by value, since the range is a
// parameter of this call and is gone when a setting is read. parseInt() throws before the
// assignment, so a refused text leaves the variable as it was.
SteeringSection& SteeringSection::add(const std::string& name, int& value, const std::string& description,
                                      Range range) {
  _steering.addParameter(Parameter(
      _name, name, "int", withLimit(description, range),
      [&value, range](const std::string& t) { value = parseInt(t, range); },
      [&value] { return std::to_string(value); }));
  return *this;
}

SteeringSection& SteeringSection::add(const std::string& name, unsigned int& value, const std::string& description,
                                      unsigned int min) {
  // The value is read through parseInt(), so the largest one is that of int, not of unsigned int.
  // The lower bound is never negative, so "-1" is refused rather than cast to 4294967295. The
  // description names the lower bound only.
  const Range range = Range::between(min, std::numeric_limits<int>::max());
  _steering.addParameter(Parameter(
      _name, name, "int", withLimit(description, Range::atLeast(min)),
      [&value, range](const std::string& t) { value = static_cast<unsigned int>(parseInt(t, range)); },
      [&value] { return std::to_string(value); }));
  return *this;
}

// Parsed here and not with parseInteger(), because the upper half of the 64-bit range does not fit
// into long long. For an unsigned type from_chars takes no minus sign, so "-1" fails as not a
// whole number.
SteeringSection& SteeringSection::add(const std::string& name, std::uint64_t& value, const std::string& description) {
  _steering.addParameter(Parameter(
      _name, name, "uint64", description + " (0 to 18446744073709551615)",
      [&value](const std::string& text) {
        const std::string t = trim(text);
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
          throw std::invalid_argument(quote(t) + " is not a whole number from 0 to 18446744073709551615");
        if (ec == std::errc::result_out_of_range)
          throw std::invalid_argument(quote(t) + " is above the largest value, 18446744073709551615");
        value = v;
      },
      [&value] { return std::to_string(value); }));
  return *this;
}

SteeringSection& SteeringSection::add(const std::string& name, double& value, const std::string& description,
                                      Range range) {
  _steering.addParameter(Parameter(
      _name, name, "double", withLimit(description, range),
      [&value, range](const std::string& t) {
        const double v = parseDouble(t);
        checkRange(v, range, t);
        value = v;
      },
      [&value] { return formatDouble(value); }));
  return *this;
}

// The accepted words are case-sensitive: "True" is refused. Whichever word was given, the value is
// written back as true or false.
SteeringSection& SteeringSection::add(const std::string& name, bool& value, const std::string& description) {
  _steering.addParameter(Parameter(
      _name, name, "bool", description,
      [&value](const std::string& text) {
        const std::string t = trim(text);
        if (t == "true" || t == "1" || t == "on" || t == "yes")
          value = true;
        else if (t == "false" || t == "0" || t == "off" || t == "no")
          value = false;
        else
          throw std::invalid_argument(quote(t) + " is not true or false");
      },
      [&value] { return std::string(value ? "true" : "false"); }));
  return *this;
}

// Without choices any text is accepted; with them the trimmed text must equal one exactly. The
// closure keeps its own copy of the choices for the later check and its message.
SteeringSection& SteeringSection::add(const std::string& name, std::string& value, const std::string& description,
                                      std::vector<std::string> choices) {
  std::string text = description;
  if (!choices.empty()) {
    text += " (one of:";
    for (const auto& c : choices) text += " " + c;
    text += ")";
  }
  _steering.addParameter(Parameter(
      _name, name, "string", text,
      [&value, choices](const std::string& raw) {
        const std::string t = trim(raw);
        if (!choices.empty() && std::find(choices.begin(), choices.end(), t) == choices.end()) {
          std::string list;
          for (const auto& c : choices) list += (list.empty() ? "" : ", ") + c;
          throw std::invalid_argument(quote(t) + " is not one of " + list);
        }
        value = t;
      },
      [&value] { return value; }));
  return *this;
}

SteeringSection& SteeringSection::add(const std::string& name, std::vector<int>& value, const std::string& description,
                                      Range range) {
  // The words go into a local vector first, so one bad number leaves the whole old list in place.
  // A setting replaces the list and does not append to it; blank text empties it.
  _steering.addParameter(Parameter(
      _name, name, "IntVec", withLimit(description, range),
      [&value, range](const std::string& t) {
        std::vector<int> v;
        for (const auto& w : words(t)) v.push_back(parseInt(w, range));
        value = v;
      },
      [&value] {
        std::string s;
        for (const int x : value) s += (s.empty() ? "" : " ") + std::to_string(x);
        return s;
      }));
  return *this;
}

// The range applies to each number by itself. A rule between the numbers, such as a descending
// order, has to be one of the checks that Steering::check() runs.
SteeringSection& SteeringSection::add(const std::string& name, std::vector<double>& value,
                                      const std::string& description, Range range) {
  _steering.addParameter(Parameter(
      _name, name, "DoubleVec", withLimit(description, range),
      [&value, range](const std::string& t) {
        std::vector<double> v;
        for (const auto& w : words(t)) {
          v.push_back(parseDouble(w));
          checkRange(v.back(), range, w);
        }
        value = v;
      },
      [&value] {
        std::string s;
        for (const double x : value) s += (s.empty() ? "" : " ") + formatDouble(x);
        return s;
      }));
  return *this;
}

// Elements are joined with single blanks and split at whitespace, so an element survives writing
// and reading back only if it is not empty and holds no whitespace.
SteeringSection& SteeringSection::add(const std::string& name, std::vector<std::string>& value,
                                      const std::string& description) {
  _steering.addParameter(Parameter(
      _name, name, "StringVec", description, [&value](const std::string& t) { value = words(t); },
      [&value] {
        std::string s;
        for (const auto& x : value) s += (s.empty() ? "" : " ") + x;
        return s;
      }));
  return *this;
}

// --- Steering ---

SteeringSection Steering::section(const std::string& name, const std::string& description) {
  const auto found = std::find_if(_sections.begin(), _sections.end(), [&](const Section& s) { return s.name == name; });
  // Asking again for a section that exists adds nothing and keeps its first description, so
  // several places may register parameters in the same one.
  if (found == _sections.end()) _sections.push_back({name, description, {}});
  return SteeringSection(*this, name);
}

void Steering::addParameter(Parameter parameter) {
  const std::string key = parameter.key();
  if (_byKey.count(key) != 0) throw std::logic_error("Steering: the parameter " + key + " is registered twice");
  const auto section =
      std::find_if(_sections.begin(), _sections.end(), [&](const Section& s) { return s.name == parameter.section(); });
  if (section == _sections.end()) throw std::logic_error("Steering: no section " + parameter.section());
  // The section and _byKey keep pointers to the stored element, so _parameters must not move its
  // elements when it grows. Both checks come before this step, so a refused parameter leaves no
  // trace in the three containers.
  _parameters.push_back(std::move(parameter));
  section->parameters.push_back(&_parameters.back());
  _byKey[key] = &_parameters.back();
}

const Parameter* Steering::find(const std::string& key) const {
  const auto found = _byKey.find(key);
  return found == _byKey.end() ? nullptr : found->second;
}

// For keys the program itself names: a missing one is a programming error, while find() returns
// null for keys that come from a user.
const Parameter& Steering::at(const std::string& key) const {
  const Parameter* p = find(key);
  if (p == nullptr) throw std::logic_error("Steering: no parameter " + key);
  return *p;
}

// An origin is recorded by set() alone, so a parameter explicitly set to its default value still
// reports where that was done. A key that does not exist also gives "default".
std::string Steering::originOf(const std::string& key) const {
  const auto found = _origins.find(key);
  return found == _origins.end() ? "default" : found->second;
}

std::vector<std::string> Steering::givenKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, origin] : _origins) keys.push_back(key);
  return keys;
}

void Steering::set(const std::string& key, const std::string& value, const std::string& origin) {
  const Parameter* parameter = find(key);
  if (parameter == nullptr) {
    // Only the wording of the error is decided here. The key is split at its first dot; without a
    // dot the whole key is reported as an unknown section.
    const auto dot = key.find('.');
    const std::string sectionName = key.substr(0, dot);
    const bool knownSection =
        std::any_of(_sections.begin(), _sections.end(), [&](const Section& s) { return s.name == sectionName; });
    if (dot == std::string::npos || !knownSection)
      throw SteeringError(origin + ": unknown section \"" + sectionName + "\" (" + key +
                          "; --dump-steering lists every section and parameter)");
    throw SteeringError(origin + ": unknown parameter \"" + key.substr(dot + 1) + "\" in section " + sectionName +
                        " (--dump-steering lists every parameter)");
  }
  try {
    parameter->read(value);
  } catch (const std::invalid_argument& e) {
    throw SteeringError(origin + ": parameter " + key + " (" + parameter->type() + "): " + e.what());
  }
  // Recorded only after the value was read, so a refused setting keeps the earlier origin along
  // with the earlier value.
  _origins[key] = origin;
}

void Steering::readFile(const std::string& path) {
  // Opened in binary mode so that the text holds the file's bytes unchanged and the parser's byte
  // offsets lead to the right lines.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SteeringError("steering file " + path + ": cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw SteeringError("steering file " + path + ": cannot be read");
  readText(text.str(), path);
}

void Steering::readText(const std::string& text, const std::string& source) {
  // Values are applied while the document is walked, so an error further down leaves the
  // parameters before it already set. The text is needed to the end, as lineOf() turns node
  // offsets into line numbers with it.
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    throw SteeringError(source + " line " + std::to_string(lineOf(text, parsed.offset)) +
                        ": not a valid XML document (" + parsed.description() + ")");
  const auto where = [&](const pugi::xml_node& node) {
    return source + " line " + std::to_string(lineOf(text, node.offset_debug()));
  };
  const pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "marlin")
    throw SteeringError(where(root) + ": the document element is <" + root.name() + ">, a steering file has <marlin>");

  // Keys are collected over the whole document: a section may be split over several <processor>
  // elements, but a parameter may appear once only. The set starts empty in each call, so a second
  // text may override the first.
  std::set<std::string> seen;
  for (const pugi::xml_node& section : root.children()) {
    // Stray text between the elements is passed over; only elements are judged.
    if (section.type() != pugi::node_element) continue;
    if (std::string(section.name()) != "processor")
      throw SteeringError(where(section) + ": unexpected element <" + section.name() +
                          "> (a steering file holds <processor name=\"...\"> sections)");
    const std::string sectionName = section.attribute("name").value();
    if (sectionName.empty()) throw SteeringError(where(section) + ": a <processor> without a name");
    if (std::none_of(_sections.begin(), _sections.end(), [&](const Section& s) { return s.name == sectionName; }))
      throw SteeringError(where(section) + ": unknown section \"" + sectionName +
                          "\" (--dump-steering lists every section)");
    for (const pugi::xml_node& parameter : section.children()) {
      if (parameter.type() != pugi::node_element) continue;
      if (std::string(parameter.name()) != "parameter")
        throw SteeringError(where(parameter) + ": unexpected element <" + parameter.name() + "> in section " +
                            sectionName + " (a section holds <parameter name=\"...\"> elements)");
      const std::string name = parameter.attribute("name").value();
      if (name.empty())
        throw SteeringError(where(parameter) + ": a <parameter> without a name in section " + sectionName);
      const std::string key = sectionName + "." + name;
      const Parameter* known = find(key);
      if (known == nullptr)
        throw SteeringError(where(parameter) + ": unknown parameter \"" + name + "\" in section " + sectionName +
                            " (--dump-steering lists every parameter)");
      if (!seen.insert(key).second) throw SteeringError(where(parameter) + ": parameter " + key + " is given twice");
      const pugi::xml_attribute type = parameter.attribute("type");
      // The type attribute may be left out, but if present it must match exactly: type="int" on a
      // parameter of type double is an error even if the value would parse.
      if (type && std::string(type.value()) != known->type())
        throw SteeringError(where(parameter) + ": parameter " + key + " is given as type " + type.value() +
                            typeMismatch(known->type()));
      const pugi::xml_attribute valueAttribute = parameter.attribute("value");
      // The attribute wins over the element's text by being present, even when empty: value=""
      // sets an empty value. With neither, the value is empty too, which clears a list and is
      // refused for a number.
      const std::string value = valueAttribute ? valueAttribute.value() : parameter.text().get();
      set(key, value, where(parameter));
    }
  }
}

// Meant for rules that involve several parameters, which set() cannot judge while some are still
// to come. Each check returns its problem as text, empty for none, and the first problem found
// ends the run.
void Steering::check() const {
  for (const auto& c : _checks) {
    const std::string problem = c();
    if (!problem.empty()) throw SteeringError(problem);
  }
}

// Sections and parameters come out in the order of their registration. Values are written as
// element text, the form readText() takes when there is no value attribute, with the type spelled
// as it is compared there.
void Steering::dump(std::ostream& out) const {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<!-- Steering file of " << _program << ": every parameter with its value and description.\n"
      << "     Use it with --steering FILE; any parameter can also be set as --Section.param=value. -->\n"
      << "<marlin>\n";
  for (const Section& section : _sections) {
    out << "\n  <!-- " << commentText(section.description) << " -->\n";
    out << "  <processor name=\"" << escapeXml(section.name) << "\">\n";
    for (const Parameter* p : section.parameters) {
      out << "    <!-- " << commentText(p->description()) << " -->\n";
      out << "    <parameter name=\"" << escapeXml(p->name()) << "\" type=\"" << p->type() << "\">"
          << escapeXml(p->valueText()) << "</parameter>\n";
    }
    out << "  </processor>\n";
  }
  out << "</marlin>\n";
}

void Steering::printValues(std::ostream& out) const {
  for (const Section& section : _sections) {
    std::string line = "  " + section.name + ":";
    for (const Parameter* p : section.parameters) {
      std::string value = p->valueText();
      // Quoted so that an empty value stays visible and a list such as "1 0.5" reads as one value
      // among the blank-separated items.
      if (value.empty() || value.find(' ') != std::string::npos) value = quote(value);
      const std::string item = " " + p->name() + "=" + value;
      // Breaks before the item that would pass 118 characters: a line of 110 and an item of 12
      // make 122, so the line is printed and the item starts the next. An item is never split, so
      // a very long one still overruns.
      if (line.size() + item.size() > 118) {
        out << line << "\n";
        line = "    ";
      }
      line += item;
    }
    out << line << "\n";
  }
}

}  // namespace OrvexApp
