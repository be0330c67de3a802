#include "Output.h"

#include <utility>

namespace OrvexApp {

namespace {

float roadCode(const Road& road) { return road.name() == "forward" ? 0.f : 1.f; }

}  // namespace

Output::Output(std::string rootFile, std::string pictureBase)
    : _rootFile(std::move(rootFile)), _pictureBase(std::move(pictureBase)) {}

std::unique_ptr<EventObserver> Output::pictureFor(const Road&) { return nullptr; }

void Output::addRows(const Road& road, const std::vector<Row>& particleRows, const std::vector<Row>& trackRows) {
  for (Row row : particleRows) {
    row["road"] = roadCode(road);
    _particleRows.push_back(std::move(row));
  }
  for (Row row : trackRows) {
    row["road"] = roadCode(road);
    _trackRows.push_back(std::move(row));
  }
}

void Output::write(std::ostream&) {}

}  // namespace OrvexApp
