// TStrings: ordered text lines with name=value helpers.
#include "util/strlist.h"

#include "util/encoding.h"

#include <algorithm>

void TStrings::insert(size_t i, std::string line) {
  // An index past the end appends instead of failing.
  if (i > lines_.size()) i = lines_.size();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i), std::move(line));
}

void TStrings::del(size_t i) {
  // Out-of-range indexes are ignored.
  if (i < lines_.size()) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string TStrings::text() const {
  size_t n = 0;
  // Reserves the exact length: each line plus two bytes for CR LF.
  for (const auto& l : lines_) n += l.size() + 2;
  std::string r;
  r.reserve(n);
  for (const auto& l : lines_) {
    r += l;
    r += "\r\n";
  }
  return r;
}

void TStrings::setText(std::string_view text) {
  lines_.clear();
  size_t i = 0, n = text.size();
  // Each line end is dropped with its text, and a final line end adds no empty line. So
  // "a\r\n\nb\n" gives "a", "", "b", and empty text gives no lines.
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '\r' && text[j] != '\n') ++j;
    lines_.emplace_back(text.substr(i, j - i));
    if (j < n && text[j] == '\r') {
      ++j;
      if (j < n && text[j] == '\n') ++j;  // CR LF is one line end
    } else if (j < n) {
      ++j;  // LF
    }
    i = j;
  }
}

bool TStrings::blank() const {
  // Only spaces and tabs count as blank, and a list with no lines is blank too.
  for (const auto& l : lines_)
    for (char c : l)
      if (c != ' ' && c != '\t') return false;
  return true;
}

std::string TStrings::names(size_t i) const {
  if (i >= lines_.size()) return {};
  const std::string& l = lines_[i];
  size_t p = l.find('=');
  return p == std::string::npos ? std::string() : l.substr(0, p);
}

std::string TStrings::valueFromIndex(size_t i) const {
  if (i >= lines_.size()) return {};
  const std::string& l = lines_[i];
  size_t p = l.find('=');
  return p == std::string::npos ? std::string() : l.substr(p + 1);
}

long TStrings::indexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
    size_t p = l.find('=');
    // A line without "=" has no name here and never matches, not even an empty name.
    if (p == std::string::npos) continue;
    if (sameText(std::string_view(l).substr(0, p), name)) return static_cast<long>(i);
  }
  return -1;
}

long TStrings::indexOf(std::string_view s) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (sameText(lines_[i], s)) return static_cast<long>(i);
  return -1;
}

std::string TStrings::values(std::string_view name) const {
  long i = indexOfName(name);
  return i < 0 ? std::string() : valueFromIndex(static_cast<size_t>(i));
}

void TStrings::setValue(std::string_view name, std::string_view value) {
  long i = indexOfName(name);
  // An empty value deletes only the first line of that name; when the name is absent nothing
  // changes.
  if (value.empty()) {
    if (i >= 0) del(static_cast<size_t>(i));
    return;
  }
  std::string line(name);
  line += '=';
  line += value;
  // The stored line uses name as passed, so a line matched without case takes on this spelling.
  if (i >= 0)
    lines_[static_cast<size_t>(i)] = std::move(line);
  else
    lines_.push_back(std::move(line));
}

void TStrings::sort() {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(lines_.size());
  // Each line is paired with its case-folded key and moved out. The stable sort keeps lines with
  // equal keys, such as "b" and "B", in their old order.
  for (auto& l : lines_) keyed.emplace_back(foldCase(l), std::move(l));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) lines_[i] = std::move(keyed[i].second);
}
