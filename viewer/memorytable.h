// In-memory table behind a grid: typed fields and rows held in memory.
// String fields hold ANSI (1251) bytes, at most their size; a longer value is
// cut when it is stored, and a value ends at its first NUL byte.
#ifndef QUIVAN_VIEWER_MEMORYTABLE_H
#define QUIVAN_VIEWER_MEMORYTABLE_H

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

enum class FieldType { Integer, Float, String };

struct FieldDef {
  FieldDef(std::string n, FieldType t, int s = 0, std::string label = std::string())
      : name(std::move(n)), type(t), size(s), displayLabel(std::move(label)) {}
  std::string name;
  FieldType type;
  int size;                   // characters, string fields only; 0: no limit
  std::string displayLabel;   // empty: the name
  const std::string& label() const { return displayLabel.empty() ? name : displayLabel; }
};

// A field's value: null, a whole number, a floating-point number or text.
using FieldValue = std::variant<std::monostate, int64_t, double, std::string>;

class MemoryTable {
 public:
  explicit MemoryTable(std::vector<FieldDef> fields);

  const std::vector<FieldDef>& fields() const { return fields_; }
  int fieldIndex(const std::string& name) const;  // -1 when absent

  // Closing discards the rows; open() makes the table usable again (empty).
  void open();
  void close();
  bool active() const { return active_; }

  // Appending: append() starts a record with null values, the setters fill
  // the current record, post() adds it to the rows.  insert() starts one
  // that post() places before row `before` (at the end when there is none).
  void append();
  void insert(size_t before);
  void setInteger(int field, int64_t v);
  void setFloat(int field, double v);
  void setString(int field, const std::string& v);
  void post();
  // Removes one row; the second form removes several (duplicates and rows
  // out of range are ignored) and announces one change.
  void remove(size_t row);
  void remove(std::vector<size_t> rows);

  size_t rowCount() const { return rows_.size(); }
  const FieldValue& value(size_t row, int field) const { return rows_[row][field]; }
  // Display text of a value (ANSI bytes): integers in decimal, floats in the
  // shortest general form, null as empty.
  std::string displayText(size_t row, int field) const;
  static std::string formatValue(const FieldValue& v);

  // Bound controls: while disabled, changes are not announced; enabling
  // announces one change.
  void disableControls();
  void enableControls();
  void setChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }

 private:
  void changed();
  std::vector<FieldDef> fields_;
  std::vector<std::vector<FieldValue>> rows_;
  std::vector<FieldValue> pending_;
  size_t pendingAt_ = 0;  // where post() places the record
  bool active_ = false;
  bool editing_ = false;
  int disabled_ = 0;
  std::function<void()> listener_;
};

// Disables a table's controls for its lifetime, so bound grids rebuild once
// when a load ends, also when it fails.
class ControlsDisabler {
 public:
  explicit ControlsDisabler(MemoryTable& t) : t_(t) { t_.disableControls(); }
  ~ControlsDisabler() { t_.enableControls(); }
  ControlsDisabler(const ControlsDisabler&) = delete;
  ControlsDisabler& operator=(const ControlsDisabler&) = delete;

 private:
  MemoryTable& t_;
};

#endif
