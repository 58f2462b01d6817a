/*
 * Turns a grid into a BIFF4 worksheet, a sequence of records made of an id, a length and data.
 * DoBeginWriting must come first: it picks the columns and writes the fonts, styles and widths,
 * and the later hooks write cells that refer to those styles by number. Group columns come first
 * on the sheet, and entry i of columns_ follows at groups_ + i. The cell helpers write into row_,
 * which the base class and the hooks advance together.
 */
#include "viewer/TdxDBGridExportExcel.h"

#include <QFont>

#include <cmath>
#include <cstring>
#include <memory>

#include "viewer/codepage.h"
#include "viewer/dxgrid.h"

namespace {

constexpr uint16_t kBof = 0x0409, kGuts = 0x0080, kPalette = 0x0092, kFont = 0x0231,
                   kXf = 0x0443, kColInfo = 0x007D, kDimensions = 0x0200, kBlank = 0x0201,
                   kLabel = 0x0204, kNumber = 0x0203, kRk = 0x027E, kFormula = 0x0406,
                   kEof = 0x000A, kCodepage = 0x0042;

// The code page of every text in the file: the viewer's ANSI code page.
constexpr uint16_t kAnsiCodepage = 1251;

// Font index bytes of the column styles stop at 255.
constexpr size_t kMaxColumnFonts = 255 - 10 + 1;

// Writes the low byte first, whatever the byte order of the machine, and drops bits above 16:
// 0x0409 becomes the bytes 09 04.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

std::string Bytes(std::initializer_list<uint8_t> b) {
  return std::string(b.begin(), b.end());
}

std::string FontData(const QFont& f, uint16_t colour) {
  std::string d;
  double points = f.pointSizeF();
  // A font sized in pixels reports a point size of -1. At 96 dpi, 16 pixels are 12 points.
  if (points <= 0 && f.pixelSize() > 0) points = f.pixelSize() * 72.0 / 96.0;
  // The height is stored in twentieths of a point, after rounding to whole points: 10 points give
  // 200.
  Put16(d, static_cast<uint32_t>(std::lround(points)) * 20);
  uint16_t options = 0;
  if (f.bold()) options |= 1;
  if (f.italic()) options |= 2;
  if (f.underline()) options |= 4;
  if (f.strikeOut()) options |= 8;
  Put16(d, options);
  Put16(d, colour);
  std::string name = Utf8ToAnsi(f.family().toStdString());
  if (name.size() > 255) name.resize(255);
  d.push_back(static_cast<char>(name.size()));
  d += name;
  return d;
}

}  // namespace

// Checks the stream after the write, so a failure ends the export with an exception. The length
// field has 16 bits, so data must stay below 65536 bytes; Label cuts long texts for this reason.
void TdxDBGridExportExcel::Record(uint16_t id, const std::string& data) {
  std::string r;
  r.reserve(4 + data.size());
  Put16(r, id);
  Put16(r, static_cast<uint32_t>(data.size()));
  r += data;
  stream_->write(r.data(), static_cast<std::streamsize>(r.size()));
  if (!*stream_) throw std::runtime_error("Error writing file \"" + fileName_ + "\"");
}

void TdxDBGridExportExcel::Blank(uint32_t col, uint16_t xf) {
  std::string d;
  Put16(d, row_ & 0xFFFF);
  Put16(d, col);
  Put16(d, xf);
  Record(kBlank, d);
}

void TdxDBGridExportExcel::Label(uint32_t col, uint16_t xf, const std::string& text) {
  // The record size is 16-bit: 8 bytes of cell data, then the text.
  const size_t len = std::min<size_t>(text.size(), 0xFFFF - 8);
  std::string d;
  Put16(d, row_ & 0xFFFF);
  Put16(d, col);
  Put16(d, xf);
  Put16(d, static_cast<uint32_t>(len));
  d.append(text, 0, len);
  Record(kLabel, d);
}

void TdxDBGridExportExcel::Number(uint32_t col, uint16_t xf, double v) {
  std::string d;
  Put16(d, row_ & 0xFFFF);
  Put16(d, col);
  Put16(d, xf);
  uint64_t bits;
  // Copying the bits and writing the low half first gives a little-endian IEEE double on any
  // machine with IEEE doubles: 1.0 ends in the bytes F0 3F.
  std::memcpy(&bits, &v, sizeof bits);
  Put32(d, static_cast<uint32_t>(bits));
  Put32(d, static_cast<uint32_t>(bits >> 32));
  Record(kNumber, d);
}

void TdxDBGridExportExcel::Integer(uint32_t col, uint16_t xf, int64_t v) {
  // An RK value holds a signed 30-bit integer; larger ones go as doubles.
  if (v < -(int64_t{1} << 29) || v >= (int64_t{1} << 29)) {
    Number(col, xf, static_cast<double>(v));
    return;
  }
  std::string d;
  Put16(d, row_ & 0xFFFF);
  Put16(d, col);
  Put16(d, xf);
  // The integer sits in the upper 30 bits, and bit 1 marks it as an integer: 5 becomes 22, and -1
  // becomes 0xFFFFFFFE.
  Put32(d, (static_cast<uint32_t>(v) << 2) | 2u);
  Record(kRk, d);
}

void TdxDBGridExportExcel::DoBeginWriting() {
  const TdxDBGrid& g = *grid_;
  groups_ = static_cast<uint32_t>(g.GetGroupColumnsCount());
  // Column table; worksheet columns end at 255 and font indexes at 255.
  const size_t limit = std::min<size_t>({256, groups_ < 256 ? 256 - groups_ : 0, kMaxColumnFonts});
  // The position i in this list decides the sheet column, the font (10 + i) and the style (29 +
  // i). With 1 group column the font limit of 246 applies; with 20 group columns there is room for
  // 236.
  columns_.clear();
  for (int b = 0; b < g.GetBandCount(); ++b) {
    for (int r = 0; r < g.GetHeaderRowCount(b); ++r) {
      for (int c = 0; c < g.GetHeaderColCount(b, r); ++c) {
        const int abs = g.GetHeaderAbsoluteIndex(b, r, c);
        if (g.IsHeaderVisible(abs) && columns_.size() < limit) columns_.push_back(abs);
      }
    }
  }

  Record(kBof, Bytes({0x00, 0x00, 0x10, 0x00, 0x00, 0x00}));
  // Named in the file: a reader on a system with another (or without an)
  // ANSI code page would otherwise decode the texts with its own.
  {
    std::string d;
    Put16(d, kAnsiCodepage);
    Record(kCodepage, d);
  }
  Record(kGuts, std::string(8, '\0'));

  {
    // Entry n becomes colour n + 8, as BIFF palettes begin at index 8. FontColor, entry 4, is thus
    // the 12 passed to FontData for the data font; reordering the table would change the colours
    // of fonts and styles.
    const TColor colours[13] = {g.HeaderFontColor,    g.HeaderColor,    g.GroupNodeTextColor,
                                g.GroupNodeColor,     g.FontColor,      g.Color,
                                clWindowFrame,        clWindow,         g.BandFontColor,
                                g.BandColor,          g.RowFooterTextColor, g.RowFooterColor,
                                g.GridLineColor};
    std::string d;
    Put16(d, 13);
    for (TColor c : colours) {
      const uint32_t rgb = ColorToRGB(c);
      d.push_back(static_cast<char>(rgb & 0xFF));
      d.push_back(static_cast<char>((rgb >> 8) & 0xFF));
      d.push_back(static_cast<char>((rgb >> 16) & 0xFF));
      d.push_back('\0');
    }
    Record(kPalette, d);
  }

  const std::string arial = Bytes({0xC8, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x05}) + "Arial";
  // Fonts are numbered in the order written, but BIFF skips number 4. These four are 0 to 3, so
  // the next five are 5 to 9 and the column fonts start at 10.
  for (int i = 0; i < 4; ++i) Record(kFont, arial);
  Record(kFont, FontData(g.Font, 12));
  Record(kFont, FontData(g.HeaderFont, 8));
  Record(kFont, FontData(g.Font, 10));
  Record(kFont, FontData(g.BandFont, 16));
  Record(kFont, FontData(g.Font, 18));
  for (int abs : columns_) Record(kFont, FontData(g.GetColumnFont(abs), 12));

  const uint8_t b = g.ShowGrid ? 0xA1 : 0x00;
  const std::string styleFont1 = Bytes({0x01, 0x00, 0xF5, 0xFF, 0x20, 0xF4, 0x00, 0xCE, 0, 0, 0, 0});
  const std::string styleFont2 = Bytes({0x02, 0x00, 0xF5, 0xFF, 0x20, 0xF4, 0x00, 0xCE, 0, 0, 0, 0});
  const std::string styleFont0 = Bytes({0x00, 0x00, 0xF5, 0xFF, 0x20, 0xF4, 0x00, 0xCE, 0, 0, 0, 0});
  // Styles are numbered from 0 in the order written, so adding or removing one shifts those after
  // it. The first 21 include number 15, which the column width records refer to.
  Record(kXf, Bytes({0x00, 0x00, 0xF5, 0xFF, 0x20, 0x00, 0x00, 0xCE, 0, 0, 0, 0}));
  Record(kXf, styleFont1);
  Record(kXf, styleFont1);
  Record(kXf, styleFont2);
  Record(kXf, styleFont2);
  for (int i = 5; i <= 14; ++i) Record(kXf, styleFont0);
  Record(kXf, Bytes({0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0xCE, 0, 0, 0, 0}));
  for (uint8_t fmt : {0x21, 0x1F, 0x20, 0x1E, 0x0D}) {
    Record(kXf, Bytes({0x01, fmt, 0xF5, 0xFF, 0x20, 0xF8, 0x00, 0xCE, 0, 0, 0, 0}));
  }
  Record(kXf, Bytes({0x05, 0x00, 0x01, 0x00, 0x21, 0x78, 0x41, 0x03, b, b, b, b}));
  // This is style 22, for column captions. After it come 23 for group cells, 24 and 25 for the
  // footer, 26 for band texts, and 27 and 28 for row footers.
  Record(kXf, Bytes({0x06, 0x00, 0x01, 0x00, 0x22, 0x78, 0x41, 0x02, 0x71, 0x71, 0x71, 0x71}));
  Record(kXf, Bytes({0x07, 0x00, 0x01, 0x00, 0x21, 0x78, 0xC1, 0x02, 0x00, 0x00, 0x00, 0x00}));
  Record(kXf, Bytes({0x05, 0x00, 0x01, 0x00, 0x22, 0x78, 0xC1, 0x02, 0xB9, 0xB9, 0xB9, 0xB9}));
  Record(kXf, Bytes({0x05, 0x00, 0x01, 0x00, 0x22, 0x78, 0xC1, 0x02, 0xB9, 0x00, 0xB9, 0x00}));
  Record(kXf, Bytes({0x08, 0x00, 0x01, 0x00, 0x22, 0x78, 0x41, 0x02, 0x71, 0x71, 0x71, 0x00}));
  Record(kXf, Bytes({0x09, 0x00, 0x01, 0x00, 0x21, 0x78, 0xC1, 0x02, 0xB9, 0xB9, 0xB9, 0xB9}));
  Record(kXf, Bytes({0x09, 0x00, 0x01, 0x00, 0x21, 0x78, 0xC1, 0x02, 0xB9, 0x00, 0xB9, 0x00}));
  for (size_t i = 0; i < columns_.size(); ++i) {
    // The low digit holds the alignment: 1 left, 2 centre, 3 right.
    uint8_t a = 0x21;
    switch (g.column(columns_[i]).alignment) {
      case ColumnAlignment::Right: a = 0x23; break;
      case ColumnAlignment::Center: a = 0x22; break;
      default: break;
    }
    Record(kXf, Bytes({static_cast<uint8_t>(10 + i), 0x00, 0x01, 0x00, a, 0x78, 0x41, 0x03, b, b,
                       b, b}));
  }

  auto colInfo = [this](uint32_t col, uint32_t width) {
    std::string d;
    Put16(d, col);
    Put16(d, col);
    Put16(d, width & 0xFFFF);
    Put16(d, 15);
    Put16(d, 0);
    Put16(d, 0);
    Record(kColInfo, d);
  };
  for (uint32_t c = 0; c < groups_; ++c) colInfo(c, 400);
  // Widths are stored in 1/256 of a character: 64 pixels times 36 give 2304, which is 9
  // characters.
  for (size_t i = 0; i < columns_.size(); ++i) {
    colInfo(groups_ + static_cast<uint32_t>(i),
            static_cast<uint32_t>(g.GetHeaderBoundsWidth(columns_[i]) * 36));
  }

  std::string dim;
  Put16(dim, 0);
  Put16(dim, 0xFFFF);
  Put16(dim, 0);
  Put16(dim, 0x00FF);
  Put16(dim, 0);
  Record(kDimensions, dim);
}

void TdxDBGridExportExcel::DoWriteHeader() {
  const TdxDBGrid& g = *grid_;
  const uint32_t n = static_cast<uint32_t>(columns_.size());
  if (g.ShowBands) {
    for (uint32_t c = 0; c < groups_ + n; ++c) Blank(c, 23);
    uint32_t before = 0;
    for (int band = 0; band < g.GetBandCount(); ++band) {
      Label(groups_ + before, 26, g.GetBandText(band));
      for (int r = 0; r < g.GetHeaderRowCount(band); ++r) {
        // Counts the header columns of the bands to the left: with 1 group column and 3 columns in
        // the first band, the second band's text goes to column 4.
        before += static_cast<uint32_t>(g.GetHeaderColCount(band, r));
      }
    }
    ++row_;
  }
  if (g.ShowHeader) {
    for (uint32_t c = 0; c < groups_; ++c) Blank(c, 23);
    for (uint32_t i = 0; i < n; ++i) Label(groups_ + i, 22, g.GetColumnCaption(columns_[i]));
    ++row_;
  }
}

// Writes either a group row, with its text in the group column of its level, or a data row with
// typed cells, and then the row footers under it. The base class has already checked that these
// rows fit.
void TdxDBGridExportExcel::DoWriteRecord(const GridNode& node) {
  const TdxDBGrid& g = *grid_;
  const uint32_t n = static_cast<uint32_t>(columns_.size());
  for (uint32_t c = 0; c < groups_; ++c) {
    if (static_cast<int>(c) == node.level) {
      Label(c, 23, g.GetNodeDisplayString(node, g.GetGroupColumns(node.level)));
    } else {
      Blank(c, 23);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t col = groups_ + i;
    if (node.HasChildren()) {
      Blank(col, 23);
      continue;
    }
    const uint16_t xf = static_cast<uint16_t>(29 + i);
    const FieldDef* field = g.columnField(columns_[i]);
    if (field == nullptr) {
      Label(col, xf, std::string());
      continue;
    }
    const FieldValue v = g.GetNodeValue(node, columns_[i]);
    switch (field->type) {
      case FieldType::Integer: {
        const auto* p = std::get_if<int64_t>(&v);
        Integer(col, xf, p != nullptr ? *p : 0);
        break;
      }
      case FieldType::Float: {
        double d = 0.0;
        if (const auto* p = std::get_if<double>(&v)) d = *p;
        else if (const auto* q = std::get_if<int64_t>(&v)) d = static_cast<double>(*q);
        Number(col, xf, d);
        break;
      }
      case FieldType::String:
        Label(col, xf, g.GetNodeDisplayString(node, columns_[i]));
        break;
    }
  }
  for (int k = 0; k < g.GetRowFooterCount(node); ++k) {
    // Advances before writing, because the node itself takes the current row and the caller adds
    // the last step: a node in row 5 with two footers uses rows 6 and 7, and the next node gets 8.
    ++row_;
    const uint32_t level = static_cast<uint32_t>(g.GetNodeFooterLevel(node, k));
    for (uint32_t c = 0; c <= level; ++c) Blank(c, 23);
    // When group columns remain to the right of the footer's level, the first data column's text
    // moves left, next to that level. With 3 groups and level 0 it goes to column 1, and the loop
    // below blanks columns 3 and 2.
    const bool shift = groups_ > level + 1;
    for (uint32_t i = 0; i < n; ++i) {
      if (g.IsExistRowFooterCell(node, k, columns_[i])) {
        const uint32_t col = (i == 0 && shift) ? level + 1 : groups_ + i;
        Label(col, 27, g.GetFooterCellText(node, k, columns_[i]));
      } else {
        Blank(groups_ + i, 28);
      }
    }
    if (shift) {
      for (uint32_t c = groups_; c >= level + 2; --c) Blank(c, 28);
    }
  }
}

void TdxDBGridExportExcel::DoWriteFooter() {
  const TdxDBGrid& g = *grid_;
  if (!g.GetFooterPanelVisible()) return;
  const uint32_t n = static_cast<uint32_t>(columns_.size());
  const uint32_t headerRows = (g.ShowBands ? 1 : 0) + (g.ShowHeader ? 1 : 0);
  for (uint32_t c = 0; c < groups_; ++c) Blank(c, 25);
  for (uint32_t i = 0; i < n; ++i) {
    const GridColumn& column = g.column(columns_[i]);
    const SummaryType type = column.summaryFooterType;
    // The entry of columns_ the formula covers. Count takes its own column; other kinds look for
    // the column showing the wanted field, ignoring case. If that field is not exported, this
    // stays -1 and the cell is blank.
    int m = -1;
    if (type == SummaryType::Count) {
      m = static_cast<int>(i);
    } else if (type != SummaryType::None) {
      const std::string& want =
          column.summaryFooterField.empty() ? column.fieldName : column.summaryFooterField;
      const QString wantQ = QString::fromStdString(want);
      for (uint32_t j = 0; j < n && m < 0; ++j) {
        if (QString::fromStdString(g.column(columns_[j]).fieldName)
                .compare(wantQ, Qt::CaseInsensitive) == 0) {
          m = static_cast<int>(j);
        }
      }
    }
    if (m < 0) {
      Blank(groups_ + i, 25);
      continue;
    }
    std::string d;
    Put16(d, row_ & 0xFFFF);
    Put16(d, groups_ + i);
    Put16(d, 24);
    d.append(8, '\0');
    Put16(d, 0x0003);
    // Length of the formula that follows: 7 bytes for the cell area (1 + 2 + 2 + 1 + 1) and 4 for
    // the function, so every case of the switch must add four bytes.
    Put16(d, 11);
    d.push_back(0x25);
    // Rows count from 0, and the two top bits mark the reference as relative. With one caption row
    // and 10 data rows, row_ is 11 and the range is rows 1 to 10. Row footers inside the range are
    // text, which a sum skips.
    Put16(d, (headerRows & 0xFFFF) | 0xC000);
    Put16(d, ((row_ - 1) & 0xFFFF) | 0xC000);
    d.push_back(static_cast<char>(groups_ + m));
    d.push_back(static_cast<char>(groups_ + m));
    switch (type) {
      case SummaryType::Sum: d += Bytes({0x19, 0x10, 0x00, 0x00}); break;
      case SummaryType::Min: d += Bytes({0x42, 0x01, 0x06, 0x00}); break;
      case SummaryType::Max: d += Bytes({0x42, 0x01, 0x07, 0x00}); break;
      case SummaryType::Count: d += Bytes({0x42, 0x01, 0xA9, 0x00}); break;
      default: d += Bytes({0x42, 0x01, 0x05, 0x00}); break;
    }
    Record(kFormula, d);
  }
}

void TdxDBGridExportExcel::DoEndWriting() { Record(kEof, std::string()); }

// Returns false when rows were left out at the row limit; the file then still holds the rows
// before it. Failures come out of Execute as exceptions.
bool SaveToXLS(const TdxDBGrid& grid, const std::string& fileName, bool allRows) {
  auto exporter = std::make_unique<TdxDBGridExportExcel>();
  exporter->SetFileName(fileName);
  exporter->SetGrid(&grid);
  exporter->SetAllRows(allRows);
  exporter->Execute();
  return !exporter->Truncated();
}
