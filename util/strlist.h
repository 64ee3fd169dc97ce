#pragma once
// TStrings: an ordered list of text lines, most of them name=value (the name ends at
// the first "="). Name lookups ignore case (Unicode case folding).
#include <string>
#include <string_view>
#include <vector>

class TStrings {
 public:
  TStrings() = default;
  explicit TStrings(std::string_view text) { setText(text); }

  size_t count() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  std::string& operator[](size_t i) { return lines_[i]; }
  const std::vector<std::string>& lines() const { return lines_; }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

  void add(std::string line) { lines_.push_back(std::move(line)); }
  void insert(size_t i, std::string line);
  void del(size_t i);
  void clear() { lines_.clear(); }

  // Whole text: every line followed by CR LF.
  std::string text() const;
  // Replaces the lines by those of text; CR LF, LF and a lone CR all end a line.
  void setText(std::string_view text);
  // True when the whole text holds nothing but blanks and line ends.
  bool blank() const;

  // Name part of line i (text before the first "="; the whole line when it has none... as
  // a string list does: a line without "=" has the empty name).
  std::string names(size_t i) const;
  // Value part of line i (text after the first "="; empty when the line has no "=").
  std::string valueFromIndex(size_t i) const;
  // Index of the first line whose name equals name without case, or -1.
  long indexOfName(std::string_view name) const;
  // Index of the first line equal to s without case, or -1.
  long indexOf(std::string_view s) const;
  // Value of the first line named name; empty when absent.
  std::string values(std::string_view name) const;
  // Sets the value of name: replaces the first line of that name with name=value, or
  // appends it; an empty value removes the line (as a string list does).
  void setValue(std::string_view name, std::string_view value);
  // Sorts the lines without regard to case (stable).
  void sort();

 private:
  std::vector<std::string> lines_;
};
