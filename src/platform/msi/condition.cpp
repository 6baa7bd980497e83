/*
 * Evaluates a Windows Installer condition by recursive descent, working out the truth value while
 * it parses rather than building a tree. EvaluateCondition makes one Parser per call. Run starts
 * at Or, which calls And, which calls Not, which calls Comparison, so OR binds loosest and NOT
 * tightest, and a parenthesis starts again at Or. Every step shares one read position, pos_, and
 * moves it past what it consumed. A step that cannot continue returns nullopt, and each caller
 * passes that straight up.
 */
#include "platform/msi/condition.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/text.h"

namespace launchweave::platform::msi {
namespace {

// An operand is either a number (is_int with number) or text. Quoted strings are always text. A
// property becomes a number when its whole value reads as an integer.
struct Value {
  bool is_int = false;
  long long number = 0;
  std::string text;
};

// Accepts only an optional leading minus followed by decimal digits, 18 characters at most, so
// strtoll cannot overflow. "", "-", "+5" and "1.0" give nullopt, and a 19-digit value stays text.
std::optional<long long> AsInteger(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  }
  return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

class Parser {
 public:
  Parser(std::string_view text, const PropertyMap& properties)
      : text_(text), properties_(properties) {}

  std::optional<bool> Run() {
    SkipBlanks();
    // A condition that is empty or only blanks is true.
    if (pos_ == text_.size()) return true;
    auto result = Or();
    SkipBlanks();
    // Text left after a whole expression, as in "A B", makes the condition unreadable instead of
    // being ignored.
    if (!result || pos_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }

  // A keyword as a whole word, without regard to case.
  bool Keyword(std::string_view word) {
    SkipBlanks();
    // pos_ never passes text_.size(), so this subtraction cannot wrap.
    if (text_.size() - pos_ < word.size() ||
        !EqualsIgnoreCase(text_.substr(pos_, word.size()), word)) {
      return false;
    }
    size_t end = pos_ + word.size();
    // A letter, digit, underscore or dot right after the word means it begins a longer name.
    // "NOTE" and "ANDROID" are properties, not NOT or AND.
    if (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) ||
                               text_[end] == '_' || text_[end] == '.')) {
      return false;
    }
    pos_ = end;
    return true;
  }

  std::optional<bool> Or() {
    auto left = And();
    // There is no short circuit: the right side is always parsed, so an unreadable right side
    // fails even when the left side is already true.
    while (left && Keyword("OR")) {
      auto right = And();
      if (!right) return std::nullopt;
      left = *left || *right;
    }
    return left;
  }

  std::optional<bool> And() {
    auto left = Not();
    while (left && Keyword("AND")) {
      auto right = Not();
      if (!right) return std::nullopt;
      left = *left && *right;
    }
    return left;
  }

  std::optional<bool> Not() {
    // NOT calls itself, so "NOT NOT X" has the value of X.
    if (Keyword("NOT")) {
      auto inner = Not();
      if (!inner) return std::nullopt;
      return !*inner;
    }
    return Comparison();
  }

  std::optional<bool> Comparison() {
    SkipBlanks();
    // A parenthesized group is a finished value. No comparison can follow it as its left side.
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      auto inner = Or();
      SkipBlanks();
      if (!inner || pos_ >= text_.size() || text_[pos_] != ')') return std::nullopt;
      ++pos_;
      return inner;
    }
    auto left = Operand();
    if (!left) return std::nullopt;
    SkipBlanks();
    std::string op;
    // The two-character operators are tried first, so "<=" is not read as "<" followed by an
    // operand that starts with "=".
    for (const char* candidate : {"<>", "<=", ">=", "=", "<", ">"}) {
      std::string_view c(candidate);
      if (text_.substr(pos_, c.size()) == c) {
        op = candidate;
        pos_ += c.size();
        break;
      }
    }
    if (op.empty()) {
      // When no operator matched but an operator character follows, as in "~=", the operator is
      // unsupported; this is not the bare-value form.
      if (pos_ < text_.size() &&
          std::string_view("~<>=").find(text_[pos_]) != std::string_view::npos) {
        return std::nullopt;  // substring and case-insensitive operators are not supported
      }
      // A bare operand is true when it is a nonzero number or non-empty text. A missing property
      // reads as empty text, so it is false.
      return left->is_int ? left->number != 0 : !left->text.empty();
    }
    auto right = Operand();
    if (!right) return std::nullopt;
    int order = 0;
    if (left->is_int && right->is_int) {
      order = left->number < right->number ? -1 : left->number > right->number ? 1 : 0;
    } else if (left->is_int != right->is_int) {
      return op == "<>";  // a text never equals or orders against a number
    } else {
      // A byte-wise, case-sensitive comparison, so "Quillmap" and "quillmap" are unequal.
      order = left->text.compare(right->text);
      order = order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    if (op == "=") return order == 0;
    if (op == "<>") return order != 0;
    if (op == "<") return order < 0;
    if (op == ">") return order > 0;
    if (op == "<=") return order <= 0;
    return order >= 0;
  }

  std::optional<Value> Operand() {
    SkipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_];
    if (c == '"') {
      // There is no escape: the string ends at the next quote, and a missing close quote makes the
      // condition unreadable.
      size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      Value v;
      v.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return v;
    }
    // A '-' starts a number. A lone "-" has no digits, so AsInteger rejects it.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      size_t start = pos_++;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      auto number = AsInteger(text_.substr(start, pos_ - start));
      if (!number) return std::nullopt;
      return Value{true, *number, {}};
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = pos_;
      while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                     text_[pos_] == '_' || text_[pos_] == '.')) {
        ++pos_;
      }
      std::string name(text_.substr(start, pos_ - start));
      auto it = properties_.find(name);
      Value v;
      // A property missing from the map reads as empty text.
      if (it != properties_.end()) v.text = it->second;
      // A property holding "603" becomes 603, so "VersionNT >= 601" compares as numbers.
      if (auto number = AsInteger(v.text)) {
        v.is_int = true;
        v.number = *number;
      }
      return v;
    }
    return std::nullopt;  // %ENV, $component, &feature, ... are not supported
  }

  std::string_view text_;
  // A reference: the map must outlive the Parser, which EvaluateCondition uses only within its own
  // call.
  const PropertyMap& properties_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<bool> EvaluateCondition(std::string_view condition, const PropertyMap& properties) {
  return Parser(condition, properties).Run();
}

}  // namespace launchweave::platform::msi
