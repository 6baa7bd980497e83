/*
 * Evaluates installer condition text with a recursive-descent Parser that computes the value while
 * it parses. There is one level per precedence: IMP, EQV, XOR, OR and AND from loosest to
 * tightest, then NOT, then a comparison or a parenthesised group. Operands become Values holding
 * text, plus an integer when the text is a 32-bit integer, and their Origin decides how a property
 * and a literal compare. A syntax error passes nullopt up through every level, and Run also
 * rejects leftover text.
 */
#include "msi/condition.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/text.h"

namespace launchweave::msi {
namespace {

// Separates quoted or numeric literals from symbols (properties, environment variables, install
// states), whose type adapts to a literal in Comparison.
enum class Origin { kLiteral, kSymbol };

struct Value {
  Origin origin = Origin::kLiteral;
  bool is_int = false;
  long long number = 0;
  std::string text;
};

// Accepts at most 11 characters: an optional leading '-' and digits only, within the 32-bit int
// range. So "-2147483648" is a number while "4294967296" and "+5" stay text. The length cap keeps
// strtoll within long long.
std::optional<long long> AsInteger(std::string_view text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t j = i; j < text.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(text[j]))) return std::nullopt;
  }
  long long n = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (n < INT_MIN || n > INT_MAX) return std::nullopt;
  return n;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

class Parser {
 public:
  Parser(std::string_view text, const PropertyMap& properties, const ConditionContext& context)
      : text_(text), properties_(properties), context_(context) {}

  std::optional<bool> Run() {
    SkipBlanks();
    if (pos_ == text_.size()) return true;
    auto result = Imp();
    SkipBlanks();
    // Leftover text after a complete expression, as in "VersionNT)", is bad syntax.
    if (!result || pos_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }

  // A keyword as a whole word, without regard to case.
  bool Keyword(std::string_view word) {
    SkipBlanks();
    if (text_.size() - pos_ < word.size() ||
        !EqualsIgnoreCase(text_.substr(pos_, word.size()), word)) {
      return false;
    }
    size_t end = pos_ + word.size();
    // A following name character means a longer word, so "NOTE" and "ANDROID" are not keywords.
    if (end < text_.size() && IsNameChar(text_[end])) return false;
    pos_ = end;
    return true;
  }

  // Each level evaluates both sides, so that bad syntax anywhere is found.
  template <typename Next, typename Combine>
  std::optional<bool> Binary(std::string_view word, Next next, Combine combine) {
    auto left = (this->*next)();
    // Left-associative: "A OR B OR C" folds as (A OR B) OR C. A failed left side ends the loop at
    // once and is returned as nullopt.
    while (left && Keyword(word)) {
      auto right = (this->*next)();
      if (!right) return std::nullopt;
      left = combine(*left, *right);
    }
    return left;
  }
  std::optional<bool> Imp() {
    return Binary("IMP", &Parser::Eqv, [](bool a, bool b) { return !a || b; });
  }
  std::optional<bool> Eqv() {
    return Binary("EQV", &Parser::Xor, [](bool a, bool b) { return a == b; });
  }
  std::optional<bool> Xor() {
    return Binary("XOR", &Parser::Or, [](bool a, bool b) { return a != b; });
  }
  std::optional<bool> Or() {
    return Binary("OR", &Parser::And, [](bool a, bool b) { return a || b; });
  }
  std::optional<bool> And() {
    return Binary("AND", &Parser::Not, [](bool a, bool b) { return a && b; });
  }

  std::optional<bool> Not() {
    if (Keyword("NOT")) {
      // NOT recurses into itself, so "NOT NOT x" works. It binds looser than a comparison, so "NOT
      // NAME = "x"" negates the whole comparison.
      auto inner = Not();
      if (!inner) return std::nullopt;
      return !*inner;
    }
    return Comparison();
  }

  std::string Operator(bool* ignore_case) {
    SkipBlanks();
    *ignore_case = false;
    size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '~') {
      *ignore_case = true;
      ++pos_;
    }
    // Two-character operators are tried first so that "<>" or "<=" is not read as "<" followed by
    // a stray character.
    for (const char* candidate : {"<>", "<=", "<<", ">=", "><", ">>", "=", "<", ">"}) {
      std::string_view c(candidate);
      if (text_.substr(pos_, c.size()) == c) {
        pos_ += c.size();
        return candidate;
      }
    }
    // With no operator the position rewinds past any '~', but *ignore_case stays true so
    // Comparison can reject a lone '~'.
    pos_ = start;
    return {};
  }

  // A property holding "0" is false, because Operand marks it as an integer. Any other non-empty
  // text is true.
  static bool Truth(const Value& v) { return v.is_int ? v.number != 0 : !v.text.empty(); }

  static std::optional<bool> CompareIntegers(long long a, long long b, const std::string& op) {
    if (op == "=") return a == b;
    if (op == "<>") return a != b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    if (op == "><") return (a & b) != 0;
    // High and low 16-bit halves: for 196613 (0x00030005), "<< 3" and ">> 5" are both true.
    if (op == "<<") return ((a >> 16) & 0xFFFF) == b;
    return (a & 0xFFFF) == b;  // ">>"
  }

  static bool CompareTexts(std::string a, std::string b, const std::string& op, bool ignore_case) {
    if (ignore_case) {
      a = AsciiLower(a);
      b = AsciiLower(b);
    }
    if (op == "><") return a.find(b) != std::string::npos;
    if (op == "<<") return a.compare(0, b.size(), b) == 0 && a.size() >= b.size();
    if (op == ">>") return a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
    int order = a.compare(b);
    if (op == "=") return order == 0;
    if (op == "<>") return order != 0;
    if (op == "<") return order < 0;
    if (op == ">") return order > 0;
    if (op == "<=") return order <= 0;
    return order >= 0;
  }

  std::optional<bool> Comparison() {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '(') {
      ++pos_;
      auto inner = Imp();
      SkipBlanks();
      if (!inner || pos_ >= text_.size() || text_[pos_] != ')') return std::nullopt;
      ++pos_;
      return inner;
    }
    auto left = Operand();
    if (!left) return std::nullopt;
    bool ignore_case = false;
    std::string op = Operator(&ignore_case);
    if (op.empty()) {
      if (ignore_case) return std::nullopt;
      return Truth(*left);
    }
    auto right = Operand();
    if (!right) return std::nullopt;
    // A property adapts to the literal it is compared with: text against a "string", a number
    // against an integer when its value is one.
    bool left_int = left->is_int;
    bool right_int = right->is_int;
    // For example, VersionNT holding "603" against the literal "603" drops its integer reading and
    // compares as text.
    if (left->origin == Origin::kSymbol && right->origin == Origin::kLiteral && !right_int) {
      left_int = false;
    }
    if (right->origin == Origin::kSymbol && left->origin == Origin::kLiteral && !left_int) {
      right_int = false;
    }
    if (left_int && right_int) return CompareIntegers(left->number, right->number, op);
    if (left_int != right_int) {
      // A number never equals or orders against a text.
      bool both_symbols = left->origin == Origin::kSymbol && right->origin == Origin::kSymbol;
      // When a literal is involved, only "<>" is true between a number and a text. Two symbols of
      // mixed kind fall through to a text comparison.
      if (!both_symbols) return op == "<>";
    }
    return CompareTexts(left->text, right->text, op, ignore_case);
  }

  std::optional<Value> Operand() {
    SkipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_];
    if (c == '"') {
      // There is no escape inside quotes: the string ends at the next '"'.
      size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      Value v;
      v.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
      return v;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      size_t start = pos_++;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      // A digit run followed by a name character, as in "12abc", is bad syntax rather than a
      // number followed by a name.
      if (pos_ < text_.size() && IsNameChar(text_[pos_])) return std::nullopt;
      auto number = AsInteger(text_.substr(start, pos_ - start));
      if (!number) return std::nullopt;
      Value v;
      v.is_int = true;
      v.number = *number;
      v.text = std::string(text_.substr(start, pos_ - start));
      return v;
    }
    char prefix = 0;
    if (c == '%' || c == '$' || c == '?' || c == '&' || c == '!') {
      prefix = c;
      ++pos_;
      if (pos_ >= text_.size()) return std::nullopt;
      c = text_[pos_];
    }
    // Names start with a letter or '_', so "% = 1" fails here.
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_')) return std::nullopt;
    size_t start = pos_;
    while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
    std::string name(text_.substr(start, pos_ - start));
    if (prefix == 0) {
      // A bare keyword cannot be a property name, so "AND" alone fails, and so does "X AND" once
      // it runs out of text.
      for (const char* keyword : {"NOT", "AND", "OR", "XOR", "EQV", "IMP"}) {
        if (EqualsIgnoreCase(name, keyword)) return std::nullopt;
      }
    }
    Value v;
    v.origin = Origin::kSymbol;
    if (prefix == 0) {
      auto it = properties_.find(name);
      // A missing property reads as empty text, so it is false and equals "".
      if (it != properties_.end()) v.text = it->second;
    } else if (prefix == '%') {
      std::optional<std::string> value;
      if (context_.environment) {
        value = context_.environment(name);
      } else if (const char* env = std::getenv(name.c_str())) {
        value = env;
      }
      if (value) v.text = *value;
    } else if (context_.state) {
      // Install states arrive as integers and pass through text, so the integer check below treats
      // them like any other value. With no state function, or with an unknown name, the value
      // stays empty.
      if (auto state = context_.state(prefix, name)) v.text = std::to_string(*state);
    }
    // Any symbol whose text is a 32-bit integer also gets its number.
    if (auto number = AsInteger(v.text)) {
      v.is_int = true;
      v.number = *number;
    }
    return v;
  }

  // A view of the caller's text, so the Parser must not outlive it; the temporary in
  // EvaluateCondition does not.
  std::string_view text_;
  const PropertyMap& properties_;
  const ConditionContext& context_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<bool> EvaluateCondition(std::string_view condition, const PropertyMap& properties,
                                      const ConditionContext& context) {
  return Parser(condition, properties, context).Run();
}

}  // namespace launchweave::msi
