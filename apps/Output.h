#ifndef APPS_OUTPUT_H
#define APPS_OUTPUT_H

// What the program leaves behind: the ROOT file with one entry per true
// particle and per chosen track, filled event by event, and the pictures of
// the first event.

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Performance.h"
#include "Roads.h"

class TFile;

namespace OrvexApp {

/// Threads: one thread at a time, except that the observers of pictureFor
/// may draw on other threads, several at once (they take turns), while
/// trees are filled, and that any thread may call compressWaiting() at any
/// time. pictures() is read once the observers are done.
class Output {
public:
  /// Empty names switch the ROOT file or the pictures off. Creates the ROOT
  /// file and its trees at once (an existing file is moved aside); throws
  /// OutputError with the reason when the file or the pictures' folder
  /// cannot be written. With more than one of `threads` the baskets of the
  /// file are compressed off the thread that fills the trees: by the threads
  /// that call compressWaiting(), and in close() by threads of its own (the
  /// file's bytes stay the same).
  Output(std::string rootFile, std::string pictureBase, int threads = 1);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// An observer that draws the first event of a road, or null when pictures are off.
  std::unique_ptr<EventObserver> pictureFor(const Road& road);
  /// The rows of a road as entries of a tree with these branches: the values
  /// of each row in branch order, one row after the other; a branch the row
  /// does not name gets 0, the branch "road" the road's number.
  static std::vector<float> flatten(const Road& road, const std::vector<std::string>& branches,
                                    const std::vector<Row>& rows);
  /// Compresses the ROOT file's baskets that wait for it (see the constructor).
  static void compressWaiting();
  /// Adds one event's entries (flatten of particleBranches and of
  /// trackBranches) to the trees; throws OutputError when the file cannot be written.
  void fill(const std::vector<float>& particles, const std::vector<float>& tracks);
  /// Appends rows of summary figures to the tree `name` (one entry per row;
  /// its branches: every name of its rows, in ascending order), written by close().
  void addSummaryTree(const std::string& name, std::vector<Row> rows);
  /// Appends a road's saved summary state (Performance::state()) to the tree
  /// "summaryState" (branches "road" and "value", doubles: exact), written by close().
  /// The road's skipped events are stored with it (road 2 forward, 3 vertex).
  void addSummaryState(const Road& road, std::vector<double> state, const std::vector<long>& skipped);
  /// Appends the entries of `road` in the trees particles and tracks of a
  /// shard's ROOT file to this file's trees; throws OutputError when the file
  /// cannot be read, lacks a branch, or its events come before ones already
  /// appended for the road (shards out of order).
  void appendShard(const std::string& shardFile, const Road& road);
  /// The saved summary states of a ROOT file by road name ("forward",
  /// "vertex") and their skipped events ("forward skipped", "vertex
  /// skipped"); throws OutputError when the file or its tree cannot be read.
  static std::map<std::string, std::vector<double>> readSummaryStates(const std::string& rootFile);
  /// The pictures drawn so far, in the order of the pictureFor calls.
  std::vector<std::string> pictures() const;
  /// Completes and closes the ROOT file and says what was written, its
  /// baskets compressed on up to `threads` threads; throws OutputError when
  /// the file could not be completed.
  void close(std::ostream& log, int threads = 1);

  /// The branches of the trees: the rows' names and "road" (0 forward, 1 vertex).
  static const std::vector<std::string>& particleBranches();
  static const std::vector<std::string>& trackBranches();

private:
  class Tree;
  void writeSummaryTree(const std::string& name, const std::vector<Row>& rows);
  void writeSummaryState();

  std::string _rootFile;
  std::string _pictureBase;
  int _threads;
  std::unique_ptr<TFile> _file;
  std::unique_ptr<Tree> _particles;
  std::unique_ptr<Tree> _tracks;
  std::vector<std::unique_ptr<std::vector<std::string>>> _pictures;  ///< drawn, by pictureFor call
  std::vector<std::pair<std::string, std::vector<Row>>> _summaryTrees;
  std::vector<std::pair<double, std::vector<double>>> _summaryState;  ///< (road, values), in order
  std::map<std::string, float> _lastShardEvent;                       ///< by road, of appendShard  ///< (road, value)
};

}  // namespace OrvexApp

#endif
