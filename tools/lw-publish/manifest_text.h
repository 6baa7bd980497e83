// The installer manifest as text: a JavaScript file that defines the array Components. The
// publisher fills in the build number and the files' sizes without touching anything else, so
// the served manifest reads like its template. The text is scanned for the file entries (object
// literals with a text "name" and a text "url"); node then runs the result to make sure it is
// still JavaScript that defines the same files.
// Plain functions; main thread of lw-publish.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launchweave::publish {

inline constexpr char kBuildNumberPlaceholder[] = "$BUILDNUMBER$";

// One file entry of the manifest and where its parts stand in the text.
struct ManifestFile {
  std::string name;      // value of "name", escapes resolved
  std::string url;       // value of "url"
  size_t url_begin = 0;  // the url's string literal, quotes included
  size_t url_end = 0;
  bool has_size = false;  // "size" holds a single number literal at [size_begin, size_end)
  size_t size_begin = 0;
  size_t size_end = 0;
};

// The file entries in text order. nullopt with a reason when the text cannot be scanned (an
// unterminated string or comment, unbalanced brackets).
std::optional<std::vector<ManifestFile>> FindManifestFiles(std::string_view text,
                                                           std::string* error);

// A JavaScript string literal (double quotes) holding value.
std::string JsStringLiteral(std::string_view value);

// What node found when it ran the manifest: each file's name and url, in order.
struct EvaluatedFile {
  std::string component;
  std::string name;
  std::string url;
};

// Runs the manifest text in a fresh node context that has the pages' ComponentType, and reads
// back Components. nullopt with a reason (node's own message for a syntax or run-time error)
// when it is not valid JavaScript, does not define an array Components, or has a file without
// a text name or url. node is the program to run ("node" is looked up in PATH).
std::optional<std::vector<EvaluatedFile>> EvaluateManifest(const std::string& text,
                                                           const std::string& label,
                                                           const std::string& node,
                                                           std::string* error);

}  // namespace launchweave::publish
