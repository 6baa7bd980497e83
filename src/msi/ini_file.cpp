/*
 * Edits ini text by splitting it into lines and noting whether the text used CRLF. It finds the
 * first section that matches without regard to case, and the first matching key inside that
 * section. After changing the line list, it joins every line with the noted ending. EditIni
 * performs the IniFile actions. RevertIni maps an install's action onto a removal. IniValue and
 * IniHasNoKeys read the text with the same matching rules.
 */
#include "msi/ini_file.h"

#include <optional>
#include <vector>

#include "platform/text.h"

namespace launchweave::msi {
namespace {

std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

struct Lines {
  std::vector<std::string> lines;  // without line endings
  std::string eol = "\n";
};

Lines Split(std::string_view text) {
  Lines l;
  // One CRLF anywhere makes every line end in CRLF on output.
  if (text.find("\r\n") != std::string_view::npos) l.eol = "\r\n";
  size_t start = 0;
  // A final newline produces no trailing empty line, and Join appends the ending to every line, so
  // a text without a final newline gains one.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    l.lines.push_back(line);
    start = end + 1;
  }
  return l;
}

std::string Join(const Lines& l) {
  std::string out;
  for (const auto& line : l.lines) out += line + l.eol;
  return out;
}

std::optional<std::string> SectionName(const std::string& line) {
  std::string t = Trim(line);
  // The name inside the brackets is trimmed too, so "[ A ]" is section A.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
  return std::nullopt;
}

std::optional<std::string> KeyName(const std::string& line) {
  std::string t = Trim(line);
  // Comment lines (starting with ';'), header-like lines and lines without '=' are not keys.
  if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return Trim(t.substr(0, eq));
}

std::string KeyValue(const std::string& line) {
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
}

// The lines [begin, end) of a section (after its header); begin = npos when it is missing.
void FindSection(const Lines& l, const std::string& section, size_t* header, size_t* end) {
  *header = std::string::npos;
  for (size_t i = 0; i < l.lines.size(); ++i) {
    auto name = SectionName(l.lines[i]);
    if (!name) continue;
    // The next header of any name ends the found section, so a later section with the same name is
    // never searched; when nothing matches, header stays npos.
    if (*header != std::string::npos) {
      *end = i;
      return;
    }
    if (EqualsIgnoreCase(*name, section)) *header = i;
  }
  *end = l.lines.size();
}

// The first key matching without regard to case wins, and later duplicates are left alone.
size_t FindKey(const Lines& l, size_t header, size_t end, const std::string& key) {
  for (size_t i = header + 1; i < end; ++i) {
    auto name = KeyName(l.lines[i]);
    if (name && EqualsIgnoreCase(*name, key)) return i;
  }
  return std::string::npos;
}

// Items are trimmed and empty ones dropped, so "a,,b " gives a and b, and a blank value gives no
// tags.
std::vector<std::string> Tags(const std::string& value) {
  std::vector<std::string> tags;
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string tag = Trim(value.substr(start, comma - start));
    if (!tag.empty()) tags.push_back(tag);
    start = comma + 1;
  }
  return tags;
}

std::string JoinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (const auto& t : tags) out += (out.empty() ? "" : ",") + t;
  return out;
}

// After the key line is erased, the section goes too, header included, when its remaining lines up
// to the next header are all blank: "[A]\nx=1\n[B]\ny=2\n" without x leaves "[B]\ny=2\n".
void RemoveLine(Lines* l, size_t header, size_t line) {
  l->lines.erase(l->lines.begin() + static_cast<long>(line));
  size_t end = header + 1;
  while (end < l->lines.size() && !SectionName(l->lines[end])) ++end;
  for (size_t i = header + 1; i < end; ++i) {
    if (!Trim(l->lines[i]).empty()) return;
  }
  l->lines.erase(l->lines.begin() + static_cast<long>(header),
                 l->lines.begin() + static_cast<long>(end));
  // The blank line that separated a last section goes with it.
  if (header == l->lines.size() && header > 0 && Trim(l->lines[header - 1]).empty()) {
    l->lines.pop_back();
  }
}

}  // namespace

std::string EditIni(std::string_view text, const std::string& section, const std::string& key,
                    const std::string& value, int action) {
  Lines l = Split(text);
  size_t header = 0, end = 0;
  FindSection(l, section, &header, &end);
  // Without the section there can be no key.
  size_t line = header == std::string::npos ? std::string::npos : FindKey(l, header, end, key);
  switch (action) {
    case kIniRemoveLine:
      if (line != std::string::npos) RemoveLine(&l, header, line);
      return Join(l);
    case kIniRemoveTag:
      if (line != std::string::npos) {
        std::vector<std::string> tags = Tags(KeyValue(l.lines[line]));
        // Every tag equal to value without regard to case is removed.
        std::erase_if(tags, [&](const std::string& t) { return EqualsIgnoreCase(t, value); });
        // Removing the last tag removes the key's line, and the section if it becomes empty.
        if (tags.empty()) {
          RemoveLine(&l, header, line);
        } else {
          // The rewritten line uses the caller's key spelling with no blanks around '=', so the
          // original spacing is lost.
          l.lines[line] = key + "=" + JoinTags(tags);
        }
      }
      return Join(l);
    default:
      break;
  }
  std::string new_value = value;
  if (line != std::string::npos) {
    // CreateLine leaves an existing key untouched, value and spelling alike.
    if (action == kIniCreateLine) return Join(l);
    if (action == kIniAddTag) {
      std::vector<std::string> tags = Tags(KeyValue(l.lines[line]));
      bool present = false;
      for (const auto& t : tags) present = present || EqualsIgnoreCase(t, value);
      // A tag already there in any case is kept as written: "a,B" plus "b" stays "a,B".
      if (!present) tags.push_back(value);
      new_value = JoinTags(tags);
    }
    // AddLine replaces the value and the key's spelling: "home=/old" becomes "Home=/q".
    l.lines[line] = key + "=" + new_value;
    return Join(l);
  }
  if (header == std::string::npos) {
    // A missing section is appended at the end, after one blank line unless the text is empty or
    // already ends in a blank line.
    if (!l.lines.empty() && !Trim(l.lines.back()).empty()) l.lines.push_back("");
    l.lines.push_back("[" + section + "]");
    l.lines.push_back(key + "=" + new_value);
    return Join(l);
  }
  // After the section's last key, before the blank lines that separate it from the next.
  size_t at = end;
  while (at > header + 1 && Trim(l.lines[at - 1]).empty()) --at;
  // For "[A]\nx=1\n\n[B]..." end is the [B] line; stepping back over the blank line puts z=3 right
  // after x=1.
  l.lines.insert(l.lines.begin() + static_cast<long>(at), key + "=" + new_value);
  return Join(l);
}

std::string RevertIni(std::string_view text, const std::string& section, const std::string& key,
                      const std::string& value, int action) {
  // An added tag is undone by removing only that tag, whatever else the list now holds.
  if (action == kIniAddTag) return EditIni(text, section, key, value, kIniRemoveTag);
  // The removal actions put nothing in, so their text comes back unchanged.
  if (action != kIniAddLine && action != kIniCreateLine) return std::string(text);
  // A key whose value no longer equals value is left alone; otherwise the key goes, along with a
  // section it empties.
  if (IniValue(text, section, key) != value) return std::string(text);  // changed since
  return EditIni(text, section, key, value, kIniRemoveLine);
}

std::string IniValue(std::string_view text, const std::string& section, const std::string& key) {
  Lines l = Split(text);
  size_t header = 0, end = 0;
  FindSection(l, section, &header, &end);
  if (header == std::string::npos) return {};
  size_t line = FindKey(l, header, end, key);
  return line == std::string::npos ? std::string() : KeyValue(l.lines[line]);
}

// Only a line that KeyName accepts counts, so headers, comments and blank lines leave the answer
// true.
bool IniHasNoKeys(std::string_view text) {
  for (const auto& line : Split(text).lines) {
    if (KeyName(line)) return false;
  }
  return true;
}

}  // namespace launchweave::msi
