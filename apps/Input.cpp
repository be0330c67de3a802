#include "Input.h"

#include <filesystem>
#include <system_error>

namespace OrvexApp {

namespace {

bool isRootFile(const std::string& name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".root") == 0; }

}  // namespace

EventSource::EventSource(const Options& options, const OrvexSim::Detector& detector, const HitMap& map,
                         const OrvexSim::EventContent& content, std::uint64_t seed, const std::string& road)
    : _detector(detector), _map(map), _content(content) {
  if (isRootFile(options.inputHits)) {
    _rootReader = std::make_unique<RootHitReader>(options.inputHits, detector, map);
    _nEvents = _rootReader->numberOfEvents();
  } else if (!options.inputHits.empty()) {
    _csvReader = std::make_unique<CsvEventReader>(options.inputHits, detector, map);
    _nEvents = _csvReader->numberOfEvents();
  } else {
    _simulator = std::make_unique<OrvexSim::Simulator>(detector, options.simulation, seed);
    _nEvents = static_cast<std::size_t>(options.events);
  }
  if (isRootFile(options.outputHits)) {
    const std::string& name = options.outputHits;
    _rootWriter = std::make_unique<RootHitWriter>(name.substr(0, name.size() - 5) + "-" + road + ".root", map);
  } else if (!options.outputHits.empty()) {
    _csvFolder = (std::filesystem::path(options.outputHits) / road).string();
    std::error_code error;
    std::filesystem::create_directories(_csvFolder, error);
    if (error) throw InputError(_csvFolder + ": the folder for the hit files cannot be made (" + error.message() + ")");
  }
}

EventSource::~EventSource() = default;

bool EventSource::hasTruth() const {
  if (_csvReader) return _csvReader->hasTruth();
  if (_rootReader) return _rootReader->hasTruth();
  return true;
}

OrvexSim::Event EventSource::next() {
  const std::size_t i = _next++;
  OrvexSim::Event event = _csvReader    ? _csvReader->read(i)
                          : _rootReader ? _rootReader->read(i)
                                        : _simulator->simulateEvent(static_cast<std::uint64_t>(i), _content);
  if (!_csvFolder.empty()) writeCsvEvent(_csvFolder, i, event, _detector, _map);
  if (_rootWriter) _rootWriter->write(i, event);
  return event;
}

void EventSource::finish() {
  if (_rootWriter) _rootWriter->close();
}

std::string EventSource::describe() const {
  std::string text;
  const auto read = [&](const std::string& from, std::size_t unmapped) {
    text += "hits read from " + from + ": " + std::to_string(_nEvents) + " events" +
            (hasTruth() ? " with truth" : " without truth (found tracks only)") + ", " + std::to_string(unmapped) +
            " hits on layers the hit map does not name ignored\n";
  };
  if (_csvReader) read(_csvReader->folder(), _csvReader->unmappedHits());
  if (_rootReader) read(_rootReader->path(), _rootReader->unmappedHits());
  if (!_csvFolder.empty())
    text +=
        "hits written to " + _csvFolder + "/event*-{hits,truth,particles}.csv (" + std::to_string(_next) + " events)\n";
  if (_rootWriter)
    text += "hits written to " + _rootWriter->path() + " (trees hits, truth, particles; " + std::to_string(_next) +
            " events)\n";
  return text;
}

}  // namespace OrvexApp
