// Base of the grid exporters: walks a grid's header, its nodes (group and data
// rows, depth first, collapsed or not) and its footer through five write hooks
// that do nothing here.  Execute() writes to a newly created file.
#ifndef QUIVAN_VIEWER_TDXDBGRIDEXPORT_H
#define QUIVAN_VIEWER_TDXDBGRIDEXPORT_H

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

class TdxDBGrid;
struct GridNode;

// The output file could not be created; nothing was written.
class FileCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TdxDBGridExport {
 public:
  TdxDBGridExport() = default;
  virtual ~TdxDBGridExport() = default;
  TdxDBGridExport(const TdxDBGridExport&) = delete;
  TdxDBGridExport& operator=(const TdxDBGridExport&) = delete;

  void SetFileName(const std::string& name) { fileName_ = name; }
  void SetGrid(const TdxDBGrid* grid) { grid_ = grid; }
  void SetAllRows(bool all) { allRows_ = all; }

  // Creates (replaces) the file and writes the grid into it.  Throws
  // FileCreateError, or std::runtime_error when writing fails.
  virtual void Execute();
  // Writes the grid; writes nothing for a grid without a table.
  virtual void SaveToStream(std::ostream& stream);

  // True when the grid had more rows than the format holds and the rows
  // past the limit were left out.
  bool Truncated() const { return truncated_; }

 protected:
  virtual void DoBeginWriting() {}
  virtual void DoEndWriting() {}
  virtual void DoWriteHeader() {}
  virtual void DoWriteFooter() {}
  virtual void DoWriteRecord(const GridNode& node) { (void)node; }
  // Rows the format holds (the footer row included).
  virtual uint32_t MaxRows() const { return UINT32_MAX; }

  std::string fileName_;
  const TdxDBGrid* grid_ = nullptr;
  bool allRows_ = true;
  uint32_t row_ = 0;
  std::ostream* stream_ = nullptr;
  bool truncated_ = false;
};

#endif
