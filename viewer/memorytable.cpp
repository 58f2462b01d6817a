/*
 * Keeps typed rows in memory and tells one listener when they change. A new record is built in a
 * separate pending buffer, so readers of the rows see it only after post() moves it in. Row
 * changes are announced through changed(), which stays silent while the disable count is above
 * zero.
 */
#include "viewer/memorytable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

MemoryTable::MemoryTable(std::vector<FieldDef> fields) : fields_(std::move(fields)) {}

int MemoryTable::fieldIndex(const std::string& name) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

void MemoryTable::open() {
  active_ = true;
  changed();
}

void MemoryTable::close() {
  rows_.clear();
  pending_.clear();
  editing_ = false;
  active_ = false;
  changed();
}

void MemoryTable::append() {
  if (!active_) throw std::logic_error("table is not open");
  pending_.assign(fields_.size(), FieldValue());
  pendingAt_ = rows_.size();
  editing_ = true;
}

// append() checks that the table is open and sets the position to the end, so the requested
// position must be stored after it.
void MemoryTable::insert(size_t before) {
  append();
  pendingAt_ = before;
}

void MemoryTable::setInteger(int field, int64_t v) { pending_.at(field) = v; }

void MemoryTable::setFloat(int field, double v) { pending_.at(field) = v; }

void MemoryTable::setString(int field, const std::string& v) {
  // The text ends at its first NUL and holds at most the field's size.
  size_t len = strnlen(v.data(), v.size());
  const int size = fields_.at(field).size;
  if (size > 0 && len > static_cast<size_t>(size)) len = size;
  pending_.at(field) = std::string(v.data(), len);
}

void MemoryTable::post() {
  if (!editing_) return;
  // Rows may have been removed since insert(), so a position past the end falls back to appending.
  const size_t at = pendingAt_ < rows_.size() ? pendingAt_ : rows_.size();
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(pending_));
  pending_.clear();
  editing_ = false;
  changed();
}

void MemoryTable::remove(size_t row) { remove(std::vector<size_t>{row}); }

void MemoryTable::remove(std::vector<size_t> rows) {
  // With five rows, {3, 1, 3, 9} becomes {1, 3}; rows 2 and 4 then move to slots 1 and 2, and the
  // table shrinks to three.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  while (!rows.empty() && rows.back() >= rows_.size()) rows.pop_back();
  if (rows.empty()) return;
  // One pass: every kept row moves down over the removed ones before it.
  size_t out = rows.front(), next = 0;
  for (size_t r = rows.front(); r < rows_.size(); ++r) {
    if (next < rows.size() && rows[next] == r) {
      ++next;
      continue;
    }
    rows_[out++] = std::move(rows_[r]);
  }
  rows_.resize(out);
  changed();
}

std::string MemoryTable::formatValue(const FieldValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::string();
}

std::string MemoryTable::displayText(size_t row, int field) const {
  return formatValue(rows_[row][field]);
}

void MemoryTable::disableControls() { ++disabled_; }

// Calls nest: after two disables the first enable is silent and the second announces. A surplus
// enable does nothing, so the count cannot go negative.
void MemoryTable::enableControls() {
  if (disabled_ > 0 && --disabled_ == 0) changed();
}

void MemoryTable::changed() {
  if (disabled_ == 0 && listener_) listener_();
}
