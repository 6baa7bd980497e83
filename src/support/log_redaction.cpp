#include "support/log_redaction.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace launchweave {
namespace {

constexpr size_t kMinSecretLength = 6;

struct Secrets {
  std::mutex mutex;
  // (secret text, replacement); the text includes its delimiter ("?q", "/segment", "user@") so
  // that only URL parts match.
  std::vector<std::pair<std::string, std::string>> items;
  std::atomic<bool> any{false};
};

Secrets& Registry() {
  static Secrets secrets;
  return secrets;
}

void Add(std::string_view part, const std::string& before, const std::string& after) {
  if (part.size() < kMinSecretLength) return;
  Secrets& secrets = Registry();
  std::string text = before + std::string(part) + after;
  std::lock_guard lock(secrets.mutex);
  for (const auto& item : secrets.items) {
    if (item.first == text) return;
  }
  secrets.items.emplace_back(std::move(text), before + kRedacted + after);
  // Longest first: a secret that contains another is replaced whole.
  std::stable_sort(secrets.items.begin(), secrets.items.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  secrets.any = true;
}

struct UrlParts {
  std::string_view userinfo;
  std::string_view path;
  std::string_view query;
  std::string_view fragment;
};

UrlParts Split(std::string_view url) {
  UrlParts parts;
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t hash = url.find('#', start);
  if (hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  size_t question = url.find('?', start);
  if (question != std::string_view::npos) {
    parts.query = url.substr(question + 1);
    url = url.substr(0, question);
  }
  size_t slash = url.find('/', start);
  std::string_view authority =
      url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) parts.userinfo = authority.substr(0, at);
  if (slash != std::string_view::npos) parts.path = url.substr(slash);
  return parts;
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> segments;
  for (size_t a = 0; a < path.size();) {
    size_t b = path.find('/', a);
    if (b == std::string_view::npos) b = path.size();
    if (b > a) segments.push_back(path.substr(a, b - a));
    a = b + 1;
  }
  return segments;
}

}  // namespace

void AddUrlTokenSecrets(std::string_view original, std::string_view tokenized) {
  if (tokenized == original) return;
  const UrlParts token = Split(tokenized);
  const UrlParts plain = Split(original);
  Add(token.userinfo, "", "@");
  if (token.query != plain.query) Add(token.query, "?", "");
  if (token.fragment != plain.fragment) Add(token.fragment, "#", "");
  const std::vector<std::string_view> known = Segments(plain.path);
  for (std::string_view segment : Segments(token.path)) {
    if (std::find(known.begin(), known.end(), segment) == known.end()) Add(segment, "/", "");
  }
}

std::string RedactSecrets(std::string text) {
  Secrets& secrets = Registry();
  if (!secrets.any) return text;
  std::lock_guard lock(secrets.mutex);
  for (const auto& [secret, replacement] : secrets.items) {
    for (size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + replacement.size())) {
      text.replace(at, secret.size(), replacement);
    }
  }
  return text;
}

std::string RedactUrlQuery(std::string_view url) {
  size_t cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, cut + 1)) + kRedacted;
}

}  // namespace launchweave
