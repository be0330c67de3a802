#ifndef APPS_OUTPUT_H
#define APPS_OUTPUT_H

// What the program leaves behind: the ROOT file with one entry per true
// particle and per chosen track, and the pictures of the first event.

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Performance.h"
#include "Roads.h"

namespace OrvexApp {

class Output {
public:
  /// Empty names switch the ROOT file or the pictures off.
  Output(std::string rootFile, std::string pictureBase);

  /// An observer that draws the first event of a road, or null when pictures are off.
  std::unique_ptr<EventObserver> pictureFor(const Road& road);
  /// Keeps the rows of a road; they are written by write().
  void addRows(const Road& road, const std::vector<Row>& particleRows, const std::vector<Row>& trackRows);
  /// Appends rows of summary figures to the tree `name` (one entry per row),
  /// written by write() after the particles and tracks.
  void addSummaryTree(const std::string& name, const std::vector<Row>& rows);
  /// The pictures drawn so far.
  const std::vector<std::string>& pictures() const { return _pictures; }
  /// Writes the ROOT file and says what was written.
  void write(std::ostream& log);

private:
  std::string _rootFile;
  std::string _pictureBase;
  std::vector<Row> _particleRows;
  std::vector<Row> _trackRows;
  std::vector<std::string> _pictures;
  std::vector<std::pair<std::string, std::vector<Row>>> _summaryTrees;
};

}  // namespace OrvexApp

#endif
