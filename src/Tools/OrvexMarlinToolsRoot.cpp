// ROOT tree output: every call opens the file, does its work and closes it,
// so nothing is held between calls; the file on disk is the only state.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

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

// Whether a file of this name is there. A file that exists but does not open
// (damaged, unreadable) counts too: it is moved aside, never overwritten.
bool fileIsThere(const std::string& name) {
  std::error_code ignored;
  return std::filesystem::exists(name, ignored) || std::filesystem::is_symlink(name, ignored);
}

// Opens the file; a file that does not open is an exception with the reason.
std::unique_ptr<TFile> openFile(const std::string& fileName, const char* mode) {
  auto file = std::make_unique<TFile>(fileName.c_str(), mode, "", 1);
  if (!file->IsOpen()) throw std::runtime_error("cannot write the ROOT file " + fileName + ": " + file->GetErrorText());
  return file;
}

// Closes the file (which deletes the trees it owns); a write that failed on
// the way or while closing is an exception with the reason.
void closeFile(std::unique_ptr<TFile> file) {
  file->Close("");
  if (file->TestBit(TFile::kWriteError))
    throw std::runtime_error(std::string("writing the ROOT file ") + file->GetName() +
                             " failed: " + file->GetErrorText());
}

TTree* getTree(TFile& file, const std::string& treeName) {
  TTree* tree = dynamic_cast<TTree*>(file.Get(treeName.c_str()));
  if (!tree) {
    streamlog_out(ERROR) << "could not get tree " << treeName << "\n";
  }
  return tree;
}

// Writes the tree; a failed write is an exception with the reason.
void writeTree(TFile& file, TTree& tree) {
  if (tree.Write("", TObject::kOverwrite, 0) <= 0)
    throw std::runtime_error("writing tree " + std::string(tree.GetName()) + " to the ROOT file " + file.GetName() +
                             " failed: " + file.GetErrorText());
}

}  // namespace

std::string rootFileName(const std::string& rootNamePath) { return withoutExtension(rootNamePath) + ".root"; }

std::string backupFileName(const std::string& rootNamePath, int number) {
  return withoutExtension(rootNamePath) + "." + std::to_string(number) + ".root";
}

std::string moveOldFileAside(const std::string& rootNamePath) {
  const std::string fileName = rootFileName(rootNamePath);
  if (!fileIsThere(fileName)) return "";
  int i = 1;
  while (fileIsThere(backupFileName(rootNamePath, i))) ++i;
  const std::string movedTo = backupFileName(rootNamePath, i);
  if (std::rename(fileName.c_str(), movedTo.c_str()) != 0)
    // Recreating now would destroy the file that was to be kept.
    throw std::runtime_error("could not move " + fileName + " aside to " + movedTo + ": " + std::strerror(errno) +
                             "; " + fileName + " left as it is");
  streamlog_out(MESSAGE) << "the existing " << fileName << " was moved aside to " << movedTo << "\n";
  return movedTo;
}

std::string setUpRootFile(std::string rootNamePath, std::string treeName, std::set<std::string> branchNames,
                          bool createNew) {
  const std::string fileName = rootFileName(rootNamePath);
  const std::string movedTo = createNew ? moveOldFileAside(rootNamePath) : std::string();

  std::unique_ptr<TFile> file = openFile(fileName, createNew ? "RECREATE" : "UPDATE");
  TTree* tree = new TTree(treeName.c_str(), "My tree", 99);  // owned by the file
  float value = 0;
  for (const std::string& name : branchNames) tree->Branch(name.c_str(), &value, 32000, 99);
  writeTree(*file, *tree);
  closeFile(std::move(file));
  return movedTo;
}

void saveToRoot(std::string rootFileName_, std::string treeName, std::map<std::string, float> map_name_data) {
  saveToRoot(std::move(rootFileName_), std::move(treeName), std::vector<std::map<std::string, float>>{map_name_data});
}

void saveToRoot(std::string rootFileName_, std::string treeName,
                std::vector<std::map<std::string, float>> rootDataVec) {
  const std::string fileName = rootFileName(rootFileName_);
  if (!fileIsThere(fileName))
    throw std::runtime_error("cannot write to the ROOT file " + fileName +
                             ": it does not exist (setUpRootFile makes it)");
  std::unique_ptr<TFile> file = openFile(fileName, "UPDATE");
  TTree* tree = getTree(*file, treeName);  // owned by the file
  if (!tree) {
    closeFile(std::move(file));
    return;
  }
  for (const std::map<std::string, float>& data : rootDataVec) {
    std::map<std::string, float> copy = data;
    for (auto& entry : copy) tree->SetBranchAddress(entry.first.c_str(), &entry.second);
    if (tree->Fill() < 0)
      throw std::runtime_error("writing tree " + treeName + " to the ROOT file " + file->GetName() +
                               " failed: " + file->GetErrorText());
    // The copy goes now: no branch may keep pointing into it.
    tree->ResetBranchAddresses();
  }
  writeTree(*file, *tree);
  closeFile(std::move(file));
}

}  // namespace OrvexMarlin
