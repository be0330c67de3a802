#ifndef TESTS_APP_TREE_CONTENTS_H
#define TESTS_APP_TREE_CONTENTS_H

// The float trees of a ROOT file as plain tables, to compare the content of
// two files whatever their layout on disk.

#include <map>
#include <string>
#include <vector>

#include "TFile.h"
#include "TTree.h"

namespace treecontents {

/// Branch name -> its value in every entry, in entry order.
using Table = std::map<std::string, std::vector<float>>;

/// The tree `treeName` of `path`; empty when the file or tree cannot be read.
inline Table read(const std::string& path, const std::string& treeName) {
  Table table;
  TFile file(path.c_str(), "READ");
  if (!file.IsOpen()) return table;
  TTree* tree = dynamic_cast<TTree*>(file.Get(treeName.c_str()));
  if (tree == nullptr) return table;
  std::vector<float> values(std::size_t(tree->GetNbranches()), 0.f);
  for (int i = 0; i < tree->GetNbranches(); ++i) tree->SetBranchAddress(tree->GetBranch(i)->GetName(), &values[i]);
  for (Long64_t entry = 0; entry < tree->GetEntries(); ++entry) {
    if (tree->GetEntry(entry) <= 0) return {};
    for (int i = 0; i < tree->GetNbranches(); ++i) table[tree->GetBranch(i)->GetName()].push_back(values[i]);
  }
  return table;
}

/// The entries of `table` whose branch `branch` holds `value`.
inline Table select(const Table& table, const std::string& branch, float value) {
  Table selected;
  const std::vector<float>& key = table.at(branch);
  for (const auto& [name, column] : table)
    for (std::size_t i = 0; i < key.size(); ++i)
      if (key[i] == value) selected[name].push_back(column[i]);
  return selected;
}

/// `a` followed by `b`, branch by branch.
inline Table concatenate(Table a, const Table& b) {
  for (const auto& [name, column] : b) a[name].insert(a[name].end(), column.begin(), column.end());
  return a;
}

}  // namespace treecontents

#endif
