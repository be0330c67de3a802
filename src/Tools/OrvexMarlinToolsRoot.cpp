// ROOT tree output: every call opens the file, does its work and closes it,
// so nothing is held between calls; the file on disk is the only state.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "TFile.h"
#include "TTree.h"
#include "Tools/OrvexMarlinTools.h"
#include "streamlog/streamlog.h"

namespace OrvexMarlin {

namespace {

// The path without the extension of its last component: a "." inside a
// directory name is not an extension (./out/result stays ./out/result).
std::string withoutExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

// Closes and deletes the file, and deletes the tree when the file did not
// take it (a file that failed to open owns nothing).
void closeFile(TFile* file, TTree* tree) {
  const bool ownedByFile = tree && tree->GetDirectory();
  file->Close("");
  delete file;
  if (tree && !ownedByFile) delete tree;
}

// Whether a file of this name is there. A file that exists but does not open
// (damaged, unreadable) counts too: it is moved aside, never overwritten.
bool fileIsThere(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::exists(name, ignored);
}

TTree* getTree(TFile* file, const std::string& treeName) {
  TTree* tree = dynamic_cast<TTree*>(file->Get(treeName.c_str()));
  if (!tree) {
    streamlog_out(ERROR) << "could not get tree " << treeName << "\n";
  }
  return tree;
}

}  // namespace

void setUpRootFile(std::string rootNamePath, std::string treeName, std::set<std::string> branchNames, bool createNew) {
  const std::string fileNamePath = withoutExtension(rootNamePath);
  const std::string fileName = fileNamePath + ".root";

  if (createNew && fileIsThere(fileName)) {
    // Move the old file aside to the first numbered name that is free.
    int i = 0;
    std::string tried = fileName;
    while (fileIsThere(tried)) {
      ++i;
      tried = fileNamePath + std::to_string(i) + ".root";
    }
    if (std::rename(fileName.c_str(), tried.c_str()) != 0) {
      // Recreating now would destroy the file that was to be kept.
      streamlog_out(ERROR) << "could not move " << fileName << " aside to " << tried << ": " << std::strerror(errno)
                           << "; " << fileName << " left as it is\n";
      return;
    }
  }

  const char* mode = createNew ? "RECREATE" : "UPDATE";
  TFile* file = new TFile(fileName.c_str(), mode, "", 1);
  TTree* tree = new TTree(treeName.c_str(), "My tree", 99);
  float value = 0;
  for (const std::string& name : branchNames) tree->Branch(name.c_str(), &value, 32000, 99);
  tree->Write("", TObject::kOverwrite, 0);
  closeFile(file, tree);
}

void saveToRoot(std::string rootFileName, std::string treeName, std::map<std::string, float> map_name_data) {
  TFile* file = new TFile(rootFileName.c_str(), "UPDATE", "", 1);
  TTree* tree = getTree(file, treeName);
  if (!tree) {
    closeFile(file, nullptr);
    return;
  }
  for (auto& entry : map_name_data) tree->SetBranchAddress(entry.first.c_str(), &entry.second);
  tree->Fill();
  tree->Write("", TObject::kOverwrite, 0);
  closeFile(file, tree);
}

void saveToRoot(std::string rootFileName, std::string treeName, std::vector<std::map<std::string, float>> rootDataVec) {
  TFile* file = new TFile(rootFileName.c_str(), "UPDATE", "", 1);
  TTree* tree = getTree(file, treeName);
  if (!tree) {
    closeFile(file, nullptr);
    return;
  }
  for (const std::map<std::string, float>& data : rootDataVec) {
    std::map<std::string, float> copy = data;
    for (auto& entry : copy) tree->SetBranchAddress(entry.first.c_str(), &entry.second);
    tree->Fill();
    // The copy goes now: no branch may keep pointing into it.
    tree->ResetBranchAddresses();
  }
  tree->Write("", TObject::kOverwrite, 0);
  closeFile(file, tree);
}

}  // namespace OrvexMarlin
