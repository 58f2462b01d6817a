#include "viewer/memorytable.h"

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
  editing_ = true;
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
  rows_.push_back(std::move(pending_));
  pending_.clear();
  editing_ = false;
  changed();
}

void MemoryTable::remove(size_t row) {
  if (row >= rows_.size()) return;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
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

void MemoryTable::enableControls() {
  if (disabled_ > 0 && --disabled_ == 0) changed();
}

void MemoryTable::changed() {
  if (disabled_ == 0 && listener_) listener_();
}
