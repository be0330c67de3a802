#ifndef APPS_INPUTROOT_H
#define APPS_INPUTROOT_H

// The program's own hit file: a ROOT file of three trees, one entry per hit,
// per hit's truth and per particle, each with the branch `event`:
//
//   hits       event, hit_id, x, y, z, volume_id, layer_id, module_id
//   truth      event, hit_id, particle_id, tx, ty, tz
//   particles  event, particle_id, vx, vy, vz, px, py, pz, q, nhits
//
// (mm, GeV; particle_id 0 is noise; ints and doubles), the columns of the CSV
// event files, so `hits->Draw("y:x")` shows them. A file without the truth
// and particles trees holds hits only. The hit map and the checks are those
// of the CSV files (InputEvent.h).
//
// Writer and reader are used by one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CsvEvent.h"
#include "InputEvent.h"
#include "OrvexSim/Detector.h"
#include "OrvexSim/Event.h"

class TFile;
class TTree;

namespace OrvexApp {

struct HitFileValues;

/// Writes events into a hit file. The file is written under a temporary name
/// and takes its own name only when close() has written it completely: a run
/// that fails leaves no file behind.
class RootHitWriter {
public:
  /// Throws InputError when the file cannot be made.
  RootHitWriter(std::string path, HitMap map);
  ~RootHitWriter();
  RootHitWriter(const RootHitWriter&) = delete;
  RootHitWriter& operator=(const RootHitWriter&) = delete;

  /// Adds an event; throws InputError for hits the file cannot hold (see recordsOf).
  void write(std::size_t eventNumber, const OrvexSim::Event& event);
  /// Writes the trees and gives the file its name; throws InputError, with the reason, on failure.
  void close();
  const std::string& path() const { return _path; }

private:
  std::string _path, _temporary;
  HitMap _map;
  std::unique_ptr<TFile> _file;
  std::unique_ptr<HitFileValues> _branches;
  TTree *_hits = nullptr, *_truth = nullptr, *_particles = nullptr;
  bool _closed = false;
};

/// Reads the events of a hit file; the whole file is read when it is opened.
class RootHitReader {
public:
  /// Throws InputError naming the file (and the tree, branch or entry) when it
  /// cannot be read, lacks a tree or branch, or has one of truth and particles only.
  RootHitReader(std::string path, const OrvexSim::Detector& detector, HitMap map);

  std::size_t numberOfEvents() const { return _events.size(); }
  bool hasTruth() const { return _hasTruth; }
  /// Event i in the order of the event numbers; throws InputError as the CSV reader does.
  OrvexSim::Event read(std::size_t i);
  std::size_t unmappedHits() const { return _unmapped; }
  const std::string& path() const { return _path; }

private:
  struct Records {
    long long number = 0;
    std::vector<HitRecord> hits;
    std::vector<ParticleRecord> particles;
    std::vector<TruthRecord> truth;
  };
  std::string _path;
  const OrvexSim::Detector& _detector;
  HitMap _map;
  std::vector<Records> _events;
  bool _hasTruth = false;
  std::size_t _unmapped = 0;
};

}  // namespace OrvexApp

#endif
