/*
 * Tests ahead of a run whether a path could be written, by looking at its folder alone. The tests
 * run from general to specific (it exists, it is a folder, the process may add entries to it), so
 * the first to fail gives the most telling reason.
 */
#include "FileWriting.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace OrvexApp {

namespace {

std::string folderOf(const std::string& path) {
  // A bare name such as "out.root" has an empty parent path, which stands for the current folder.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace

void checkFolderWritable(const std::string& path, const std::string& what) {
  const std::string folder = folderOf(path);
  std::error_code ec;
  const auto status = std::filesystem::status(folder, ec);
  if (!std::filesystem::exists(status))
    throw OutputError("cannot write " + what + " " + path + ": the folder " + folder + " does not exist");
  if (!std::filesystem::is_directory(status))
    throw OutputError("cannot write " + what + " " + path + ": " + folder + " is not a folder");
  // Making a file in a folder needs both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw OutputError("cannot write " + what + " " + path + ": folder " + folder + ": " + reason(errno));
}

}  // namespace OrvexApp
