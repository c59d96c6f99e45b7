/*
 * Splits path text by two offsets: FileNameStart finds where the file name begins past the last
 * '/' or '\', and ExtensionDot finds the last dot at or after that point. Every other function
 * slices the string at those offsets.
 */
#include "platform/path_names.h"

namespace vpdir::platform {

size_t FileNameStart(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

size_t ExtensionDot(std::string_view path) {
  const size_t dot = path.rfind('.');
  // A dot before the name start lies in the directory part. For "a.b/c" the dot at 1 falls under
  // start 4, so the name has no extension.
  if (dot == std::string_view::npos || dot < FileNameStart(path))
    return std::string::npos;
  return dot;
}

bool HasDirectory(std::string_view path) {
  return path.find_first_of("/\\") != std::string_view::npos;
}

bool HasExtension(std::string_view path) {
  return ExtensionDot(path) != std::string::npos;
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && IsPathSeparator(path.back());
}

std::string DirectoryOf(std::string_view path) {
  return std::string(path.substr(0, FileNameStart(path)));
}

std::string FileNameOf(std::string_view path) {
  return std::string(path.substr(FileNameStart(path)));
}

std::string ExtensionOf(std::string_view path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string()
                                  : std::string(path.substr(dot));
}

std::string StemOf(std::string_view path) {
  const size_t start = FileNameStart(path);
  const size_t dot = ExtensionDot(path);
  // For "dir/file.tar.gz" the start is 4 and the dot is 12, so the stem is the 8 bytes "file.tar".
  // With no dot, npos takes the rest of the name.
  return std::string(path.substr(
      start, dot == std::string::npos ? std::string_view::npos : dot - start));
}

std::string WithoutExtension(std::string_view path) {
  // substr with npos keeps the whole path when the name has no extension.
  return std::string(path.substr(0, ExtensionDot(path)));
}

std::string WithExtension(std::string_view path, std::string_view ext) {
  std::string out = WithoutExtension(path);
  out += ext;
  return out;
}

}  // namespace vpdir::platform
