/*
 * Scans manifest JavaScript without running it, and runs it through node as a check.
 * FindManifestFiles feeds Lexer tokens into a stack of Frames, one for each open brace or bracket.
 * Inside objects it follows key, colon and value, and for each property it records how many value
 * tokens there are and the first one. When an object closes with single string tokens for "name"
 * and "url", it becomes a ManifestFile that holds the byte offsets of its url literal and of a
 * numeric size, if there is one. EvaluateManifest writes the text to a temporary file, runs
 * kEvaluator under node, and reads back the JSON it prints.
 */
#include "manifest_text.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "publish_files.h"

namespace launchweave::publish {
namespace {

// begin and end are byte offsets into the scanned text. For a string, end lies past the closing
// quote and value holds the unescaped content.
struct Token {
  enum Type { kString, kNumber, kIdentifier, kPunctuator, kEnd } type = kEnd;
  size_t begin = 0;
  size_t end = 0;
  std::string value;  // a string's value, an identifier's or number's text, a punctuator
};

void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Bytes of 0x80 and above count as name characters, so a UTF-8 name scans as a single identifier.
bool IsIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentifierPart(char c) {
  return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// A scanner for the parts of JavaScript a manifest is made of: comments, strings, numbers,
// names and punctuators. Regular expressions are not told from division; a manifest that uses
// them is caught when node's reading of the files differs from ours.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The first character after the skipped space picks the kind: a quote, a digit or a '.' followed
  // by a digit, a name start. Anything else is a one-character punctuator, so "=>" gives two
  // tokens.
  bool Next(Token* token, std::string* error) {
    if (!SkipSpaceAndComments(error)) return false;
    token->begin = pos_;
    token->value.clear();
    if (pos_ >= text_.size()) {
      token->type = Token::kEnd;
      token->end = pos_;
      return true;
    }
    const char c = text_[pos_];
    if (c == '"' || c == '\'' || c == '`') return String(token, error);
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && pos_ + 1 < text_.size() &&
         std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        // A sign continues a number only right after e or E, so "1e-5" stays one token. A literal
        // that starts with "0x" is excluded because there E is a hex digit: "0x1E+2" ends before
        // the '+'. pos_ is always past begin here, because the first character is a digit or '.'.
        const bool exponent_sign = (d == '+' || d == '-') &&
                                   (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E') &&
                                   text_.substr(token->begin, 2) != "0x";
        if (!(std::isalnum(static_cast<unsigned char>(d)) || d == '.' || d == '_' ||
              exponent_sign)) {
          break;
        }
        ++pos_;
      }
      token->type = Token::kNumber;
    } else if (IsIdentifierStart(c)) {
      while (pos_ < text_.size() && IsIdentifierPart(text_[pos_])) ++pos_;
      token->type = Token::kIdentifier;
    } else {
      ++pos_;
      token->type = Token::kPunctuator;
    }
    token->end = pos_;
    token->value = std::string(text_.substr(token->begin, token->end - token->begin));
    return true;
  }

  // Counts the newlines before offset, one pass per call. It is used only to build error messages.
  size_t line_of(size_t offset) const {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) line += text_[i] == '\n';
    return line;
  }

 private:
  // A "//" comment stops at the newline, which the next pass then skips as space. A byte-order
  // mark is skipped wherever it appears between tokens.
  bool SkipSpaceAndComments(std::string* error) {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          *error = "unterminated comment on line " + std::to_string(line_of(pos_));
          return false;
        }
        pos_ = end + 2;
      } else if (text_.substr(pos_, 3) == "\xEF\xBB\xBF") {
        pos_ += 3;  // byte-order mark
      } else {
        break;
      }
    }
    return true;
  }

  // A raw newline ends a ' or " string early, and the check after the loop then reports it as
  // unterminated. A backquoted string keeps newlines, and "${" in it is taken as plain text.
  bool String(Token* token, std::string* error) {
    const char quote = text_[pos_++];
    token->type = Token::kString;
    while (pos_ < text_.size() && text_[pos_] != quote) {
      char c = text_[pos_++];
      if (c == '\n' && quote != '`') break;
      if (c != '\\') {
        token->value.push_back(c);
        continue;
      }
      // A backslash at the very end leaves pos_ at the end of the text, which is then reported as
      // unterminated.
      if (pos_ >= text_.size()) break;
      c = text_[pos_++];
      switch (c) {
        case 'n':
          token->value.push_back('\n');
          break;
        case 't':
          token->value.push_back('\t');
          break;
        case 'r':
          token->value.push_back('\r');
          break;
        case 'b':
          token->value.push_back('\b');
          break;
        case 'f':
          token->value.push_back('\f');
          break;
        case 'v':
          token->value.push_back('\v');
          break;
        case '0':
          token->value.push_back('\0');
          break;
        // A backslash before a newline adds nothing to the value.
        case '\n':
          break;  // line continuation
        case 'x':
        case 'u': {
          const size_t digits = c == 'x' ? 2 : 4;
          // With too few characters left for the digits, the escape adds nothing and scanning goes
          // on.
          if (pos_ + digits > text_.size()) break;
          uint32_t code = static_cast<uint32_t>(
              std::stoul(std::string(text_.substr(pos_, digits)), nullptr, 16));
          pos_ += digits;
          AppendUtf8(&token->value, code);
          break;
        }
        default:
          token->value.push_back(c);
      }
    }
    // The loop stops at the quote, at the end of the text, or at a newline in a quoted string.
    // Only the first of these is a complete string.
    if (pos_ >= text_.size() || text_[pos_] != quote) {
      *error = "unterminated string on line " + std::to_string(line_of(token->begin));
      return false;
    }
    ++pos_;
    token->end = pos_;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// One property of an object literal: its key and the tokens of its value (a nested object or
// array counts as one).
struct Property {
  std::string key;
  // Counts the value tokens in this frame. A nested object or array adds one, because only its
  // opening bracket reaches this frame and its inner tokens go to its own frame.
  size_t count = 0;
  // The first value token, used only when count is 1.
  Token first;
};

// One Frame for each open bracket. begin is kept for the "unclosed" message, and key holds a key
// until its colon turns it into a Property.
struct Frame {
  char open = '{';
  size_t begin = 0;
  enum { kKey, kColon, kValue } state = kKey;
  std::string key;
  std::vector<Property> properties;
};

// When a key appears twice, the first one wins.
const Property* Find(const Frame& frame, std::string_view key) {
  for (const auto& p : frame.properties) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

// Counts tokens only in an object after a colon. So `size: 1 + 2` has count 3 and is not taken as
// a number.
void NoteValueToken(Frame* frame, const Token& token) {
  if (frame->open != '{' || frame->state != Frame::kValue || frame->properties.empty()) return;
  Property& p = frame->properties.back();
  if (p.count++ == 0) p.first = token;
}

}  // namespace

std::optional<std::vector<ManifestFile>> FindManifestFiles(std::string_view text,
                                                           std::string* error) {
  Lexer lexer(text);
  std::vector<Frame> stack;
  std::vector<ManifestFile> files;
  for (;;) {
    Token token;
    if (!lexer.Next(&token, error)) return std::nullopt;
    if (token.type == Token::kEnd) break;
    const bool punct = token.type == Token::kPunctuator;
    // The opening bracket counts as one value token of the enclosing object before its own frame
    // is pushed.
    if (punct && (token.value == "{" || token.value == "[")) {
      if (!stack.empty()) NoteValueToken(&stack.back(), token);
      Frame frame;
      frame.open = token.value[0];
      frame.begin = token.begin;
      stack.push_back(frame);
      continue;
    }
    if (punct && (token.value == "}" || token.value == "]")) {
      // Fails on a closing bracket with nothing open or of the wrong kind, such as "{ ]".
      if (stack.empty() || (stack.back().open == '{') != (token.value == "}")) {
        *error = "unbalanced '" + token.value + "' on line " +
                 std::to_string(lexer.line_of(token.begin));
        return std::nullopt;
      }
      Frame frame = std::move(stack.back());
      stack.pop_back();
      // Arrays never make an entry, and only objects can.
      if (frame.open != '{') continue;
      const Property* name = Find(frame, "name");
      const Property* url = Find(frame, "url");
      // A key matches whether it was written quoted or as a name, because both give the same token
      // value. A url built as "a" + "b" has count 3 and is skipped.
      if (name == nullptr || url == nullptr || name->count != 1 || url->count != 1 ||
          name->first.type != Token::kString || url->first.type != Token::kString) {
        continue;
      }
      ManifestFile file;
      file.name = name->first.value;
      file.url = url->first.value;
      file.url_begin = url->first.begin;
      file.url_end = url->first.end;
      // size is optional. Its offsets let the caller replace just the number literal.
      if (const Property* size = Find(frame, "size");
          size != nullptr && size->count == 1 && size->first.type == Token::kNumber) {
        file.has_size = true;
        file.size_begin = size->first.begin;
        file.size_end = size->first.end;
      }
      files.push_back(file);
      continue;
    }
    // Tokens directly inside an array, or outside any bracket, carry no properties.
    if (stack.empty() || stack.back().open != '{') continue;
    Frame& frame = stack.back();
    // A comma resets only the innermost object, because commas inside nested literals are seen by
    // their own frames.
    if (punct && token.value == ",") {
      frame.state = Frame::kKey;
    } else if (punct && token.value == ":" && frame.state == Frame::kColon) {
      frame.state = Frame::kValue;
      frame.properties.push_back(Property{frame.key, 0, {}});
    } else if (frame.state == Frame::kKey) {
      frame.key = token.value;
      frame.state = Frame::kColon;
    } else {
      NoteValueToken(&frame, token);
    }
  }
  if (!stack.empty()) {
    *error = std::string("unclosed '") + stack.back().open + "' from line " +
             std::to_string(lexer.line_of(stack.back().begin));
    return std::nullopt;
  }
  // Entries close in text order except when one holds another; keep the order of their urls.
  std::sort(files.begin(), files.end(),
            [](const ManifestFile& a, const ManifestFile& b) { return a.url_begin < b.url_begin; });
  return files;
}

// A JSON string is also a valid double-quoted JavaScript literal. dump escapes quotes, backslashes
// and control characters.
std::string JsStringLiteral(std::string_view value) {
  return nlohmann::json(std::string(value)).dump();
}

namespace {

// Runs the manifest as the pages would (after config.js, so ComponentType exists) and prints
// its files as JSON, or the error on stderr with exit code 3.
constexpr char kEvaluator[] = R"JS(
const fs = require('fs');
const vm = require('vm');
const file = process.argv[process.argv.length - 1];
const label = process.argv[process.argv.length - 2];
const context = vm.createContext({
  ComponentType: {Inherit: 0, X86: 1, X64: 2, Selectable: 4, MustSelect: 8, Patch: 16, Prerequiste: 32}
});
const fail = (message) => { process.stderr.write(message); process.exit(3); };
try {
  vm.runInContext(fs.readFileSync(file, 'utf8'), context, {filename: label});
} catch (e) {
  const where = e && e.stack ? e.stack.split('\n').filter((l) => l.includes(label)).slice(0, 1) : [];
  fail((where.length ? where[0].trim() + ': ' : '') + (e && e.name ? e.name + ': ' + e.message : String(e)));
}
const components = vm.runInContext('typeof Components === "undefined" ? undefined : Components', context);
if (!Array.isArray(components)) fail('it does not define the array Components');
const files = [];
components.forEach((c, i) => {
  if (c === null || typeof c !== 'object') fail('component ' + i + ' is not an object');
  (Array.isArray(c.files) ? c.files : []).forEach((f, j) => {
    if (f === null || typeof f.name !== 'string' || typeof f.url !== 'string') {
      fail('file ' + j + ' of component ' + (c.name || i) + ' has no text "name" and "url"');
    }
    files.push({component: String(c.name), name: f.name, url: f.url});
  });
});
process.stdout.write(JSON.stringify(files));
)JS";

}  // namespace

// kEvaluator reads the label and the file path from the end of argv, so they must stay the last
// two arguments. A status of -1 from RunCapturing means node could not be started, and the
// script's own failures exit with 3.
std::optional<std::vector<EvaluatedFile>> EvaluateManifest(const std::string& text,
                                                           const std::string& label,
                                                           const std::string& node,
                                                           std::string* error) {
  std::error_code ec;
  const std::string scratch = (std::filesystem::temp_directory_path(ec) /
                               ("lw-publish-manifest-" + std::to_string(getpid()) + ".js"))
                                  .string();
  // The temporary name depends only on the process id, so two runs in one process would share it.
  if (!WriteFileAtomically(scratch, text, 0600, error)) return std::nullopt;
  std::string out;
  std::string err;
  const int status = RunCapturing(node, {"-e", kEvaluator, label, scratch}, &out, &err);
  // The scratch file is removed whatever node answered.
  std::filesystem::remove(scratch, ec);
  if (status < 0) {
    *error = "cannot run " + node + " to check the manifest (install nodejs or give --node)";
    return std::nullopt;
  }
  if (status != 0) {
    while (!err.empty() && std::isspace(static_cast<unsigned char>(err.back()))) err.pop_back();
    *error = err.empty() ? node + " failed with status " + std::to_string(status) : err;
    return std::nullopt;
  }
  // With exceptions off, bad JSON gives a value that is not an array and is reported as an
  // unexpected answer.
  auto json = nlohmann::json::parse(out, nullptr, false);
  if (!json.is_array()) {
    *error = "unexpected answer from " + node;
    return std::nullopt;
  }
  std::vector<EvaluatedFile> files;
  for (const auto& f : json) {
    // A missing field becomes an empty string instead of an error.
    files.push_back({f.value("component", ""), f.value("name", ""), f.value("url", "")});
  }
  return files;
}

}  // namespace launchweave::publish
