#ifndef TESTS_JSROOT_JSROOTREADER_H
#define TESTS_JSROOT_JSROOTREADER_H

// Runs JSROOT (node, read_root.mjs beside this header) on a ROOT file and
// gives back what it read: keys, objects, trees with all their entries.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace jsroot {

struct Tree {
  long entries = -1;
  std::vector<std::string> branches;
  std::vector<std::vector<double>> rows;
};

struct View {
  std::vector<std::string> keys;               ///< "name;cycle class" in the file's order
  std::map<std::string, std::string> objects;  ///< name -> class, objects other than trees
  std::map<std::string, Tree> trees;
  std::vector<std::string> warnings;
};

inline std::string folder() { return std::string(OM_SOURCE_DIR) + "/tests/jsroot"; }

/// Empty when node and the jsroot package are there; else why not.
inline std::string unavailable() {
  if (std::system("node --version > /dev/null 2>&1") != 0) return "node is not installed";
  struct stat st {};
  if (::stat((folder() + "/node_modules/jsroot/package.json").c_str(), &st) != 0)
    return "tests/jsroot/node_modules is missing (run npm install --ignore-scripts in tests/jsroot)";
  return "";
}

/// Reads `file`; returns false with JSROOT's error text in `error`.
inline bool read(const std::string& file, View& view, std::string& error) {
  const std::string errFile = file + ".jsroot-stderr";
  const std::string command = "node '" + folder() + "/read_root.mjs' '" + file + "' 2> '" + errFile + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    error = "cannot run node";
    return false;
  }
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  std::ifstream err(errFile);
  std::stringstream errText;
  errText << err.rdbuf();
  std::remove(errFile.c_str());
  if (status != 0) {
    error = "JSROOT failed on " + file + ": " + errText.str();
    return false;
  }
  view = View();
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind, name;
    in >> kind >> name;
    if (kind == "key") {
      std::string cycle, cls;
      in >> cycle >> cls;
      view.keys.push_back(name + ";" + cycle + " " + cls);
    } else if (kind == "object") {
      in >> view.objects[name];
    } else if (kind == "tree") {
      Tree& t = view.trees[name];
      std::string branches;
      in >> t.entries >> branches;
      std::istringstream b(branches);
      for (std::string s; std::getline(b, s, ',');) t.branches.push_back(s);
    } else if (kind == "row") {
      std::vector<double> row;
      for (std::string v; in >> v;) row.push_back(std::strtod(v.c_str(), nullptr));
      view.trees[name].rows.push_back(row);
    } else if (kind == "warning") {
      view.warnings.push_back(line.substr(8));
    }
  }
  return true;
}

}  // namespace jsroot

#endif
