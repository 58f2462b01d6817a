// Writes a grid as one BIFF4 worksheet (.xls): palette and fonts from the
// grid, one cell style per exported column, the column header as the first
// row, every node with its row footers, and the footer panel as formulas.
// A sheet holds 16384 rows; rows past that are left out (Truncated()).
#ifndef QUIVAN_VIEWER_TDXDBGRIDEXPORTEXCEL_H
#define QUIVAN_VIEWER_TDXDBGRIDEXPORTEXCEL_H

#include <string>
#include <vector>

#include "viewer/TdxDBGridExport.h"

class TdxDBGridExportExcel : public TdxDBGridExport {
 public:
  static constexpr uint32_t kMaxRows = 16384;

 protected:
  void DoBeginWriting() override;
  void DoEndWriting() override;
  void DoWriteHeader() override;
  void DoWriteFooter() override;
  void DoWriteRecord(const GridNode& node) override;
  uint32_t MaxRows() const override { return kMaxRows; }

 private:
  void Record(uint16_t id, const std::string& data);
  void Blank(uint32_t col, uint16_t xf);
  void Label(uint32_t col, uint16_t xf, const std::string& text);
  void Number(uint32_t col, uint16_t xf, double v);
  void Integer(uint32_t col, uint16_t xf, int64_t v);

  std::vector<int> columns_;  // absolute header indexes of the exported columns
  uint32_t groups_ = 0;       // G: indent columns before the exported ones
};

// Exports `grid` to the worksheet file `fileName`.  Returns false when rows
// had to be left out because the sheet is full.  Throws like Execute().
bool SaveToXLS(const TdxDBGrid& grid, const std::string& fileName, bool allRows);

#endif
