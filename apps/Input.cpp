#include "Input.h"

#include <filesystem>
#include <system_error>

namespace OrvexApp {

EventSource::EventSource(const Options& options, const OrvexSim::Detector& detector, const HitMap& map,
                         const OrvexSim::EventContent& content, std::uint64_t seed, const std::string& road)
    : _detector(detector), _map(map), _content(content) {
  if (!options.inputDirectory.empty()) {
    _reader = std::make_unique<CsvEventReader>(options.inputDirectory, detector, map);
    _nEvents = _reader->numberOfEvents();
  } else {
    _simulator = std::make_unique<OrvexSim::Simulator>(detector, options.simulation, seed);
    _nEvents = static_cast<std::size_t>(options.events);
  }
  if (!options.hitDirectory.empty()) {
    _writeFolder = (std::filesystem::path(options.hitDirectory) / road).string();
    std::error_code error;
    std::filesystem::create_directories(_writeFolder, error);
    if (error)
      throw InputError(_writeFolder + ": the folder for the hit files cannot be made (" + error.message() + ")");
  }
}

OrvexSim::Event EventSource::next() {
  const std::size_t i = _next++;
  OrvexSim::Event event =
      _reader ? _reader->read(i) : _simulator->simulateEvent(static_cast<std::uint64_t>(i), _content);
  if (!_writeFolder.empty()) writeCsvEvent(_writeFolder, i, event, _detector, _map);
  return event;
}

std::string EventSource::describe() const {
  std::string text;
  if (_reader)
    text += "hits read from " + _reader->folder() + ": " + std::to_string(_nEvents) + " events" +
            (_reader->hasTruth() ? " with truth" : " without truth (found tracks only)") + ", " +
            std::to_string(_reader->unmappedHits()) + " hits on layers the hit map does not name ignored\n";
  if (!_writeFolder.empty())
    text += "hits written to " + _writeFolder + "/event*-{hits,truth,particles}.csv (" + std::to_string(_next) +
            " events)\n";
  return text;
}

}  // namespace OrvexApp
