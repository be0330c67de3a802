#ifndef APPS_STEERING_H
#define APPS_STEERING_H

// A steering file in the style of Marlin: an XML document of sections
// (<processor name="...">), each holding named, typed parameters
// (<parameter name="..." type="...">value</parameter>) with a description.
//
// The program registers every setting once, with the variable that holds it,
// its type, its limits and its description; the steering then fills those
// variables from a file and from command-line overrides (Section.param=value),
// writes the complete file with defaults and descriptions, and prints the
// effective values. Every error names where the value came from (file and
// line, or the command-line argument) and the parameter.
//
// Not for use from several threads: one steering is filled on the main thread
// before anything runs.

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace OrvexApp {

/// A steering file or override that cannot be used; what() says where and why.
class SteeringError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Limits of a number: [min, max], the minimum excluded when minExclusive.
struct Range {
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  bool minExclusive = false;

  static Range atLeast(double low) { return {low, std::numeric_limits<double>::infinity(), false}; }
  static Range above(double low) { return {low, std::numeric_limits<double>::infinity(), true}; }
  static Range between(double low, double high) { return {low, high, false}; }
  bool contains(double x) const;
  std::string describe() const;  ///< e.g. "at least 1", "between 0 and 90", empty for no limit
};

/// One parameter: how its text is read into the variable and written back.
class Parameter {
public:
  Parameter(std::string section, std::string name, std::string type, std::string description,
            std::function<void(const std::string&)> read, std::function<std::string()> write);

  const std::string& section() const { return _section; }
  const std::string& name() const { return _name; }
  std::string key() const { return _section + "." + _name; }
  /// The type as written in the file: int, double, bool, string, IntVec, DoubleVec, StringVec, uint64.
  const std::string& type() const { return _type; }
  const std::string& description() const { return _description; }
  /// The value at registration, as text.
  const std::string& defaultText() const { return _default; }
  std::string valueText() const { return _write(); }
  /// Reads a value; throws std::invalid_argument saying what is wrong with it.
  void read(const std::string& text) const { _read(text); }

private:
  std::string _section, _name, _type, _description, _default;
  std::function<void(const std::string&)> _read;
  std::function<std::string()> _write;
};

class Steering;

/// The parameters of one section; returned by Steering::section() to add them.
class SteeringSection {
public:
  SteeringSection(Steering& steering, std::string name) : _steering(steering), _name(std::move(name)) {}

  SteeringSection& add(const std::string& name, int& value, const std::string& description, Range range = {});
  /// A count, written as type int, of at least `min`.
  SteeringSection& add(const std::string& name, unsigned int& value, const std::string& description, unsigned int min);
  SteeringSection& add(const std::string& name, std::uint64_t& value, const std::string& description);
  SteeringSection& add(const std::string& name, double& value, const std::string& description, Range range = {});
  SteeringSection& add(const std::string& name, bool& value, const std::string& description);
  /// A string; when `choices` is not empty the value must be one of them.
  SteeringSection& add(const std::string& name, std::string& value, const std::string& description,
                       std::vector<std::string> choices = {});
  SteeringSection& add(const std::string& name, std::vector<int>& value, const std::string& description,
                       Range range = {});
  SteeringSection& add(const std::string& name, std::vector<double>& value, const std::string& description,
                       Range range = {});
  SteeringSection& add(const std::string& name, std::vector<std::string>& value, const std::string& description);

private:
  Steering& _steering;
  std::string _name;
};

class Steering {
public:
  /// `program` names the program in the dumped file's header.
  explicit Steering(std::string program) : _program(std::move(program)) {}
  Steering(const Steering&) = delete;
  Steering& operator=(const Steering&) = delete;

  /// The section of that name, made with its description when new.
  SteeringSection section(const std::string& name, const std::string& description);
  /// A check across parameters run after all values are in (by check()): it
  /// returns an empty string when all is well, else what is wrong.
  void addCheck(std::function<std::string()> check) { _checks.push_back(std::move(check)); }

  /// Reads a steering file; throws SteeringError naming the file, the line and the parameter.
  void readFile(const std::string& path);
  /// Reads a steering document held in memory; `source` names it in errors.
  void readText(const std::string& text, const std::string& source);
  /// Sets "Section.param" to `value`; `origin` (e.g. the command-line argument) names it in errors.
  void set(const std::string& key, const std::string& value, const std::string& origin);
  /// Runs the checks across parameters; throws SteeringError with the first failure.
  void check() const;

  /// Writes the complete steering file: every section and parameter with its
  /// current value, its type and its description.
  void dump(std::ostream& out) const;
  /// The effective values, one line per section.
  void printValues(std::ostream& out) const;

  const Parameter* find(const std::string& key) const;
  /// The parameter of that key; throws std::logic_error when there is none (a program error).
  const Parameter& at(const std::string& key) const;
  /// Where the value of a parameter was last set ("default" when it was not).
  std::string originOf(const std::string& key) const;
  /// Whether a steering file or the command line set the parameter (even to its default value).
  bool isGiven(const std::string& key) const { return _origins.count(key) != 0; }
  /// The keys of the parameters given, in alphabetical order.
  std::vector<std::string> givenKeys() const;

private:
  friend class SteeringSection;
  struct Section {
    std::string name, description;
    std::vector<const Parameter*> parameters;
  };
  void addParameter(Parameter parameter);

  std::string _program;
  std::deque<Parameter> _parameters;
  std::vector<Section> _sections;
  std::map<std::string, const Parameter*> _byKey;
  std::map<std::string, std::string> _origins;
  std::vector<std::function<std::string()>> _checks;
};

}  // namespace OrvexApp

#endif
