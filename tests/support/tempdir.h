#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// A fresh temporary directory that a test makes its working directory; the
// previous working directory is restored and the directory removed at the end.
class ScopedWorkDir {
public:
  ScopedWorkDir() : previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fpmpc-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    dir = mkdtempOrThrow(buffer.data());
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous, ec);
    std::filesystem::remove_all(dir, ec);
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::filesystem::path& path() const { return dir; }

private:
  static std::filesystem::path mkdtempOrThrow(char* pattern);

  std::filesystem::path previous;
  std::filesystem::path dir;
};

#include <cstdlib>
#include <stdexcept>

inline std::filesystem::path ScopedWorkDir::mkdtempOrThrow(char* pattern) {
  if (::mkdtemp(pattern) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return std::filesystem::path(pattern);
}

// The whole content of a file ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a file, without their line feeds.
inline std::vector<std::string> readLines(const std::filesystem::path& name) {
  std::vector<std::string> lines;
  std::ifstream in(name);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}
