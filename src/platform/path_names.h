// File names as the engine and the program take them apart: a directory
// part up to and including the last separator, then the file name, whose
// extension runs from its last dot. Both '/' and '\' separate, since names
// read from settings may carry either; a dot in the directory part starts
// no extension. Pure text: nothing here touches the file system.
#ifndef VPDIR_PLATFORM_PATH_NAMES_H_
#define VPDIR_PLATFORM_PATH_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vpdir::platform {

// The separator the program writes into the names it forms.
inline constexpr char kPathSeparator = '/';

constexpr bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Where the file name starts: just past the last separator, 0 when the
// name has none.
size_t FileNameStart(std::string_view path);
// The position of the dot that starts the extension, or npos when the file
// name has no dot.
size_t ExtensionDot(std::string_view path);

bool HasDirectory(std::string_view path);  // any separator at all
bool HasExtension(std::string_view path);  // a dot in the file name
bool EndsWithSeparator(std::string_view path);

// The directory part with its trailing separator; "" when there is none.
std::string DirectoryOf(std::string_view path);
// The file name: everything after the last separator.
std::string FileNameOf(std::string_view path);
// The extension with its dot; "" when there is none.
std::string ExtensionOf(std::string_view path);
// The file name without its extension.
std::string StemOf(std::string_view path);
// The whole path without the extension of its file name.
std::string WithoutExtension(std::string_view path);
// The path with the extension of its file name replaced by ext (which
// carries its dot), or ext appended when the file name has none.
std::string WithExtension(std::string_view path, std::string_view ext);

}  // namespace vpdir::platform

#endif  // VPDIR_PLATFORM_PATH_NAMES_H_
