#ifndef APPS_OUTPUT_H
#define APPS_OUTPUT_H

// What the program leaves behind: the ROOT file with one entry per true
// particle and per chosen track, and the pictures of the first event.

#include <memory>
#include <ostream>
#include <string>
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
  /// Writes the ROOT file and says what was written.
  void write(std::ostream& log);

private:
  std::string _rootFile;
  std::string _pictureBase;
  std::vector<Row> _particleRows;
  std::vector<Row> _trackRows;
  std::vector<std::string> _pictures;
};

}  // namespace OrvexApp

#endif
