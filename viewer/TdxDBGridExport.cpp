/*
 * Drives an export: opens the file, flattens the grid's node tree and calls the write hooks in the
 * order begin, header, records, footer, end. The current output row, row_, is shared with the
 * hooks, which advance it for extra rows they write.
 */
#include "viewer/TdxDBGridExport.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "viewer/dxgrid.h"

namespace {

void Collect(const GridNode& n, std::vector<const GridNode*>& out) {
  out.push_back(&n);
  for (const auto& c : n.children) Collect(*c, out);
}

}  // namespace

void TdxDBGridExport::Execute() {
  std::ofstream file(fileName_, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file) {
    throw FileCreateError("Cannot create file \"" + fileName_ + "\". " + std::strerror(errno));
  }
  stream_ = &file;
  try {
    SaveToStream(file);
  } catch (...) {
    stream_ = nullptr;
    throw;
  }
  stream_ = nullptr;
  file.close();
  // Closing flushes the buffer, so a full disk may show up only here.
  if (file.fail()) throw std::runtime_error("Error writing file \"" + fileName_ + "\"");
}

void TdxDBGridExport::SaveToStream(std::ostream& stream) {
  if (grid_ == nullptr || grid_->table() == nullptr) return;
  stream_ = &stream;
  truncated_ = false;
  DoBeginWriting();
  row_ = 0;
  try {
    DoWriteHeader();
    std::vector<const GridNode*> nodes;
    for (const auto& top : grid_->topNodes()) Collect(*top, nodes);
    const uint32_t reserve = grid_->GetFooterPanelVisible() ? 1 : 0;
    for (const GridNode* node : nodes) {
      // A node takes its own row and one per row footer under it.
      const uint64_t needed = 1u + static_cast<uint32_t>(grid_->GetRowFooterCount(*node));
      // With a limit of 10 rows and a footer panel, a node without row footers fits at row_ 8 (8 +
      // 1 + 1) but not at 9.
      if (row_ + needed + reserve > MaxRows()) {
        truncated_ = true;
        break;
      }
      DoWriteRecord(*node);
      ++row_;
    }
    DoWriteFooter();
  } catch (...) {
    DoEndWriting();
    throw;
  }
  DoEndWriting();
}
