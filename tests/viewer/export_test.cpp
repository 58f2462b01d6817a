// The BIFF4 worksheet writer: exact bytes for an ungrouped, a grouped and an
// empty grid, the row limit, and a read-back by an independent reader.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "viewer/TdxDBGridExportExcel.h"
#include "viewer/codepage.h"
#include "viewer/dxgrid.h"

namespace {

// ---- Expected bytes, assembled record by record ---------------------------

std::string Hex(const char* hex) {
  std::string out;
  unsigned v;
  // Tokens are split at white space and each becomes one byte, in the order written. Multi-byte
  // values must therefore be spelled low byte first: "E3 04" is 0x04E3, the code page 1251.
  std::istringstream in(hex);
  while (in >> std::hex >> v) out.push_back(static_cast<char>(v));
  return out;
}
// Little-endian, low 16 bits only; higher bits are dropped. U32 builds on it by putting the low
// half first, so 0x0000000E becomes 0E 00 00 00.
std::string U16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
// Frames a BIFF record: id, length, data. The length counts the data alone, without the four
// header bytes, so Rec(0x000A, "") is 0A 00 00 00. Cells() relies on this layout to step from
// record to record.
std::string Rec(uint16_t id, const std::string& data) {
  return U16(id) + U16(static_cast<uint32_t>(data.size())) + data;
}
std::string Cell(uint32_t r, uint32_t c, uint32_t xf) { return U16(r) + U16(c) + U16(xf); }
std::string Blank(uint32_t r, uint32_t c, uint32_t xf) { return Rec(0x0201, Cell(r, c, xf)); }
// The length is in bytes, so t must already be in the ANSI code page; UTF-8 Cyrillic would double
// both the count and the text.
std::string Label(uint32_t r, uint32_t c, uint32_t xf, const std::string& t) {
  return Rec(0x0204, Cell(r, c, xf) + U16(static_cast<uint32_t>(t.size())) + t);
}
// Copies the double as it lies in memory, which matches the file's byte order on a little-endian
// machine.
std::string Number(uint32_t r, uint32_t c, uint32_t xf, double d) {
  std::string b(8, '\0');
  std::memcpy(b.data(), &d, 8);
  return Rec(0x0203, Cell(r, c, xf) + b);
}
// Takes the value already encoded. For an integer that is the number shifted left by two with bit
// 1 set: 3 gives 12 | 2 = 0x0E, and -7 gives -28 | 2 = 0xFFFFFFE6.
std::string Rk(uint32_t r, uint32_t c, uint32_t xf, uint32_t rk) {
  return Rec(0x027E, Cell(r, c, xf) + U32(rk));
}
// A footer cell whose formula covers rows r1 to r2 of one column. The token length is fixed at 11:
// one byte for the area token, six for its two rows and two columns, and four for func, so func
// must always spell four bytes. The cached result is eight zero bytes. OR-ing 0xC000 marks the
// references as relative and leaves 14 bits for the row, just enough for the last sheet row,
// 16383.
std::string Formula(uint32_t r, uint32_t c, uint32_t r1, uint32_t r2, uint32_t col,
                    const char* func) {
  return Rec(0x0406, Cell(r, c, 24) + std::string(8, '\0') + U16(3) + U16(11) + Hex("25") +
                         U16(r1 | 0xC000) + U16(r2 | 0xC000) + char(col) + char(col) + Hex(func));
}
// Height is in twentieths of a point, so 8 points give 160 and 9 give 180. In options, 1 is bold,
// 2 italic and 4 underlined. The name's length takes a single byte.
std::string Font(uint32_t twips, uint32_t options, uint32_t colour, const std::string& name) {
  return Rec(0x0231, U16(twips) + U16(options) + U16(colour) + char(name.size()) + name);
}
// The column number is written twice because the record describes a range, here from c to c.
std::string ColInfo(uint32_t c, uint32_t width) {
  return Rec(0x007D, U16(c) + U16(c) + U16(width) + U16(15) + U16(0) + U16(0));
}

// The look of one data column. The position in the vector matters: entry i takes font 10 + i and
// cell format 29 + i, and the expected data cells refer to those numbers.
struct ColumnStyle {
  std::string font;  // FONT record of the column
  uint8_t align;     // 21 left, 22 centred, 23 right
};

// BOF (with the code page 1251) to DIMENSIONS for the fixture grids below.  `b` is A1 with grid lines.
std::string Preamble(const std::string& palette, const std::vector<ColumnStyle>& cols,
                     const std::vector<std::pair<uint32_t, uint32_t>>& colInfo, uint8_t b) {
  std::string s = Rec(0x0409, Hex("00 00 10 00 00 00")) + Rec(0x0042, Hex("E3 04")) +
                  Rec(0x0080, Hex("00 00 00 00 00 00 00 00"));
  // Thirteen colours of four bytes each. Font colours count from 8, so the header font's 8 is the
  // first palette entry and the grid font's 12 the fifth. Reordering Palette() would silently
  // change what these numbers mean.
  s += Rec(0x0092, U16(13) + palette);
  const std::string arial = Font(200, 0, 0x7FFF, "Arial");
  // BIFF has no font number 4. These four are 0 to 3, the grid font after them is 5, the row
  // footer font 9, and the first column font 10.
  s += arial + arial + arial + arial;
  s += Font(160, 0, 12, "Tahoma");   // grid font
  s += Font(160, 1, 8, "Tahoma");    // header font, bold
  s += Font(160, 0, 10, "Tahoma");   // group rows
  s += Font(240, 2, 16, "Times");    // band font, italic
  s += Font(160, 0, 18, "Tahoma");   // row footers
  for (const ColumnStyle& c : cols) s += c.font;
  // Cell formats are numbered by their order in the stream, and cells refer to them by that
  // number, so adding or moving one shifts all later ones. This table gives 0 to 4, the loop after
  // it 5 to 14, and fixed2 15 to 20.
  const char* fixed[] = {
      "00 00 F5 FF 20 00 00 CE 00 00 00 00", "01 00 F5 FF 20 F4 00 CE 00 00 00 00",
      "01 00 F5 FF 20 F4 00 CE 00 00 00 00", "02 00 F5 FF 20 F4 00 CE 00 00 00 00",
      "02 00 F5 FF 20 F4 00 CE 00 00 00 00"};
  for (const char* x : fixed) s += Rec(0x0443, Hex(x));
  for (int i = 5; i <= 14; ++i) s += Rec(0x0443, Hex("00 00 F5 FF 20 F4 00 CE 00 00 00 00"));
  const char* fixed2[] = {
      "00 00 01 00 20 00 00 CE 00 00 00 00", "01 21 F5 FF 20 F8 00 CE 00 00 00 00",
      "01 1F F5 FF 20 F8 00 CE 00 00 00 00", "01 20 F5 FF 20 F8 00 CE 00 00 00 00",
      "01 1E F5 FF 20 F8 00 CE 00 00 00 00", "01 0D F5 FF 20 F8 00 CE 00 00 00 00"};
  for (const char* x : fixed2) s += Rec(0x0443, Hex(x));
  const std::string bb(4, static_cast<char>(b));
  // Format 21, the general data cell in the grid font. Its last four bytes are the borders, taken
  // from b like those of the column formats below, so both change when grid lines are off.
  s += Rec(0x0443, Hex("05 00 01 00 21 78 41 03") + bb);
  // Formats 22 to 28 in order: header, group row and indent, footer formula, empty footer cell,
  // band, row footer text, empty row footer cell. These are the numbers passed as xf throughout
  // the expectations.
  const char* fixed3[] = {
      "06 00 01 00 22 78 41 02 71 71 71 71", "07 00 01 00 21 78 C1 02 00 00 00 00",
      "05 00 01 00 22 78 C1 02 B9 B9 B9 B9", "05 00 01 00 22 78 C1 02 B9 00 B9 00",
      "08 00 01 00 22 78 41 02 71 71 71 00", "09 00 01 00 21 78 C1 02 B9 B9 B9 B9",
      "09 00 01 00 21 78 C1 02 B9 00 B9 00"};
  for (const char* x : fixed3) s += Rec(0x0443, Hex(x));
  // Column formats start at 29, directly after fixed3. The first byte is the column's font number,
  // the fifth its alignment.
  for (size_t i = 0; i < cols.size(); ++i) {
    s += Rec(0x0443, std::string{char(10 + i), 0, 1, 0, char(cols[i].align), 0x78, 0x41, 0x03} + bb);
  }
  for (const auto& ci : colInfo) s += ColInfo(ci.first, ci.second);
  // The same bytes whatever the grid holds: the expectations with no rows and with several rows
  // share this record.
  s += Rec(0x0200, Hex("00 00 FF FF 00 00 FF 00 00 00"));
  return s;
}

// ---- Fixture grids ---------------------------------------------------------

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two palette entries, the seventh and eighth, come from the application palette and not from
    // the grid. Pinning them here keeps the expected bytes independent of the desktop theme.
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Shadow, QColor(0x10, 0x20, 0x30));  // window frame
    pal.setColor(QPalette::Base, QColor(0xFE, 0xFD, 0xFC));    // window
    QApplication::setPalette(pal);
  }

  // Every colour of the grid explicit; the band colour is none.
  static void Style(TdxDBGrid& g) {
    // The colours differ from one another so that a swapped pair shows up in the bytes. Palette()
    // lists them red first, which turns GridLineColor 0x0A0B0C into 0C 0B 0A 00, and shows clNone
    // as zeros.
    g.Font = QFont("Tahoma", 8);
    g.HeaderFont = QFont("Tahoma", 8, QFont::Bold);
    g.BandFont = QFont("Times", 12);
    g.BandFont.setItalic(true);
    g.HeaderFontColor = 0x000001;
    g.HeaderColor = 0x020202;
    g.GroupNodeTextColor = 0x030303;
    g.GroupNodeColor = 0x040404;
    g.FontColor = 0x050505;
    g.Color = 0x060606;
    g.BandFontColor = 0x070707;
    g.BandColor = clNone;
    g.RowFooterTextColor = 0x080808;
    g.RowFooterColor = 0x090909;
    g.GridLineColor = 0x0A0B0C;  // 0x00BBGGRR: red 0C, green 0B, blue 0A
  }
  static std::string Palette() {
    return Hex("01 00 00 00 02 02 02 00 03 03 03 00 04 04 04 00 05 05 05 00 06 06 06 00 "
               "10 20 30 00 FE FD FC 00 07 07 07 00 00 00 00 00 08 08 08 00 09 09 09 00 "
               "0C 0B 0A 00");
  }

  // id (count footer), name, score (sum footer), a hidden note, an unbound x.
  void MakePlain(TdxDBGrid& g, MemoryTable& t) {
    // Leaves the table closed, so the test opens it and adds its own rows, unlike MakeRatio, which
    // does both. The grid is given the table's address, so t has to outlive g; the tests declare
    // the table first for that.
    Style(g);
    GridColumn id{"id", "", 50};
    id.alignment = ColumnAlignment::Right;
    id.sorted = true;
    id.summaryFooterType = SummaryType::Count;
    // Captions are ANSI text; in code page 1251 this one is the bytes C8 EC FF that PlainHeader()
    // expects. Columns with an empty caption, such as id, are headed by their field name.
    GridColumn name{"name", Utf8ToAnsi(std::string("Имя")), 100};
    name.font = QFont("Courier New", 9);
    name.font->setUnderline(true);
    GridColumn score{"score", "", 80};
    score.alignment = ColumnAlignment::Center;
    score.summaryFooterType = SummaryType::Sum;
    score.summaryFooterFormat = "0.00";
    GridColumn note{"note", "", 40};
    // A hidden column takes no place on the sheet: unbound becomes column 3, and PlainPreamble()
    // lists four columns, not five.
    note.visible = false;
    GridColumn unbound{"", "x", 30};
    unbound.disableCaption = true;  // its header is an empty label
    g.setColumns({id, name, score, note, unbound});
    g.setTable(&t);
  }
  static MemoryTable PlainTable() {
    return MemoryTable({{"id", FieldType::Integer},
                        {"name", FieldType::String, 10},
                        {"score", FieldType::Float},
                        {"note", FieldType::String, 50}});
  }
  static std::string PlainPreamble(uint8_t b) {
    // Column widths are the grid's widths times 36, so id's 50 becomes 1800. Font and alignment
    // follow the visible columns in order, with the underlined Courier New in second place.
    return Preamble(Palette(),
                    {{Font(160, 0, 12, "Tahoma"), 0x23},
                     {Font(180, 4, 12, "Courier New"), 0x21},
                     {Font(160, 0, 12, "Tahoma"), 0x22},
                     {Font(160, 0, 12, "Tahoma"), 0x21}},
                    {{0, 50 * 36}, {1, 100 * 36}, {2, 80 * 36}, {3, 30 * 36}}, b);
  }
  static std::string PlainHeader() {
    return Label(0, 0, 22, "id") + Label(0, 1, 22, "\xC8\xEC\xFF") + Label(0, 2, 22, "score") +
           Label(0, 3, 22, "");
  }

  // The viewer's statistics grid: grouped by hub, two sums in footer and groups.
  void MakeRatio(TdxDBGrid& g, MemoryTable& t) {
    Style(g);
    GridColumn id{"ID", "", 64};
    // ID and hub are both hidden, but hub still groups through groupIndex. The sheet then has one
    // indent column followed by nick, userip, upload and download.
    id.visible = false;
    GridColumn nick{"nick", "Nick", 141};
    nick.sorted = true;
    GridColumn ip{"userip", "IP", 154};
    GridColumn up{"upload", "Up", 221};
    up.alignment = ColumnAlignment::Right;
    up.summaryFooterType = SummaryType::Sum;
    GridColumn down{"download", "Down", 220};
    down.alignment = ColumnAlignment::Right;
    down.summaryFooterType = SummaryType::Sum;
    down.summaryFooterField = "DOWNLOAD";  // matched ignoring case
    GridColumn hub{"hub", "Hub", 64};
    hub.visible = false;
    hub.sorted = true;
    hub.groupIndex = 0;
    g.setColumns({id, nick, ip, up, down, hub});
    // The order of the items is the order of the sums in the group row's text: download first,
    // then upload, joined by ", ".
    g.setSummaryItems({{"download", SummaryType::Sum, "(SUM=0.00)"},
                       {"upload", SummaryType::Sum, "(SUM=0.00)"}},
                      ", ");
    g.setTable(&t);
    t.open();
    struct R { int id; double up, down; const char *ip, *nick, *hub; };
    // Rows arrive out of order on purpose of the check: sorting by hub and nick must turn b, c, a
    // into a and b under h1 and c under h2. The setters use the field order of RatioTable(), which
    // differs from the column order above.
    for (const R& r : {R{1, 10, 0, "10.0.0.2", "b", "h1"}, R{2, 0, 7, "10.0.0.3", "c", "h2"},
                       R{3, 5, 2, "10.0.0.1", "a", "h1"}}) {
      t.append();
      t.setInteger(0, r.id);
      t.setFloat(1, r.up);
      t.setFloat(2, r.down);
      t.setString(3, r.ip);
      t.setString(4, r.nick);
      t.setString(5, r.hub);
      t.post();
    }
  }
  static MemoryTable RatioTable() {
    return MemoryTable({{"ID", FieldType::Integer, 0, "id"},
                        {"upload", FieldType::Float},
                        {"download", FieldType::Float},
                        {"userip", FieldType::String, 16},
                        {"nick", FieldType::String, 100},
                        {"hub", FieldType::String, 100}});
  }

  static std::string Write(const TdxDBGrid& g, bool* complete = nullptr) {
    // Exports in memory, without a file. complete is optional and receives the opposite of
    // Truncated(), which is read after SaveToStream has run.
    TdxDBGridExportExcel ex;
    ex.SetGrid(&g);
    std::ostringstream out;
    ex.SaveToStream(out);
    if (complete != nullptr) *complete = !ex.Truncated();
    return out.str();
  }

  static void ExpectSame(const std::string& got, const std::string& want) {
    // Equal sizes make the indexing below valid for both strings. The loop reports one position
    // and stops, since a single shifted record would otherwise flood the log. A failed ASSERT
    // leaves only this function, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        ADD_FAILURE() << "first difference at byte " << i;
        return;
      }
    }
  }
};

TEST_F(ExportTest, UngroupedGridBytes) {
  MemoryTable t = PlainTable();
  TdxDBGrid g;
  MakePlain(g, t);
  t.open();
  const std::string longName = Utf8ToAnsi(std::string("Ёжик длинное имя"));
  t.append(); t.setInteger(0, 3); t.setString(1, "abc"); t.setFloat(2, 1.5); t.setString(3, "n"); t.post();
  t.append(); t.setInteger(0, -7); t.setString(1, longName); t.setFloat(2, 0.25); t.post();
  t.append(); t.post();  // all null
  // Nulls are written as values: the null id is RK 2, which is zero, the null name an empty label
  // and the null score 0.0. The name field holds ten characters, so the long name is cut to its
  // first ten bytes. Each formula covers rows 1 to 3, the three data rows below the header.
  const std::string want =
      PlainPreamble(0xA1) + PlainHeader() +
      // sorted by id: null first
      Rk(1, 0, 29, 2) + Label(1, 1, 30, "") + Number(1, 2, 31, 0.0) + Label(1, 3, 32, "") +
      Rk(2, 0, 29, 0xFFFFFFE6) + Label(2, 1, 30, longName.substr(0, 10)) +
      Number(2, 2, 31, 0.25) + Label(2, 3, 32, "") +
      Rk(3, 0, 29, 0x0E) + Label(3, 1, 30, "abc") + Number(3, 2, 31, 1.5) + Label(3, 3, 32, "") +
      Formula(4, 0, 1, 3, 0, "42 01 A9 00") + Blank(4, 1, 25) + Formula(4, 2, 1, 3, 2, "19 10 00 00") +
      Blank(4, 3, 25) + Rec(0x000A, "");
  ExpectSame(Write(g), want);
}

TEST_F(ExportTest, GroupedGridBytes) {
  MemoryTable t = RatioTable();
  TdxDBGrid g;
  MakeRatio(g, t);
  // Column 0 is the indent, 400 wide, and data starts at column 1. The group footers are labels
  // such as "(SUM=15.00)", not numbers, so the closing sums over rows 1 to 7 can span them without
  // counting a value twice: upload adds 5 + 10 + 0 = 15.
  const std::string want =
      Preamble(Palette(),
               {{Font(160, 0, 12, "Tahoma"), 0x21}, {Font(160, 0, 12, "Tahoma"), 0x21},
                {Font(160, 0, 12, "Tahoma"), 0x23}, {Font(160, 0, 12, "Tahoma"), 0x23}},
               {{0, 400}, {1, 141 * 36}, {2, 154 * 36}, {3, 221 * 36}, {4, 220 * 36}}, 0xA1) +
      Blank(0, 0, 23) + Label(0, 1, 22, "Nick") + Label(0, 2, 22, "IP") + Label(0, 3, 22, "Up") +
      Label(0, 4, 22, "Down") +
      // hub h1: its value in the indent column, blanks elsewhere
      Label(1, 0, 23, "h1") + Blank(1, 1, 23) + Blank(1, 2, 23) + Blank(1, 3, 23) + Blank(1, 4, 23) +
      Blank(2, 0, 23) + Label(2, 1, 29, "a") + Label(2, 2, 30, "10.0.0.1") + Number(2, 3, 31, 5) +
      Number(2, 4, 32, 2) +
      Blank(3, 0, 23) + Label(3, 1, 29, "b") + Label(3, 2, 30, "10.0.0.2") + Number(3, 3, 31, 10) +
      Number(3, 4, 32, 0) +
      // the group's row footer
      Blank(4, 0, 23) + Blank(4, 1, 28) + Blank(4, 2, 28) + Label(4, 3, 27, "(SUM=15.00)") +
      Label(4, 4, 27, "(SUM=2.00)") +
      Label(5, 0, 23, "h2") + Blank(5, 1, 23) + Blank(5, 2, 23) + Blank(5, 3, 23) + Blank(5, 4, 23) +
      Blank(6, 0, 23) + Label(6, 1, 29, "c") + Label(6, 2, 30, "10.0.0.3") + Number(6, 3, 31, 0) +
      Number(6, 4, 32, 7) +
      Blank(7, 0, 23) + Blank(7, 1, 28) + Blank(7, 2, 28) + Label(7, 3, 27, "(SUM=0.00)") +
      Label(7, 4, 27, "(SUM=7.00)") +
      Blank(8, 0, 25) + Blank(8, 1, 25) + Blank(8, 2, 25) + Formula(8, 3, 1, 7, 3, "19 10 00 00") +
      Formula(8, 4, 1, 7, 4, "19 10 00 00") + Rec(0x000A, "");
  ExpectSame(Write(g), want);
  // The screen shows the same summaries.
  ASSERT_EQ(g.topNodes().size(), 2u);
  // Here h1 has downloads 2 + 0 and uploads 5 + 10. The footer index 3 counts the grid's columns
  // including the hidden ID, so it means upload.
  EXPECT_EQ(g.groupRowText(*g.topNodes()[0]), "h1 (SUM=2.00), (SUM=15.00)");
  EXPECT_EQ(g.footerPanelText(3), "15.00");
}

TEST_F(ExportTest, EmptyGridWithoutGridLinesBytes) {
  MemoryTable t = PlainTable();
  TdxDBGrid g;
  MakePlain(g, t);
  g.ShowGrid = false;
  t.open();
  // An open table without rows still yields the header and the footer, now directly below it in
  // row 1. Switching ShowGrid off turns the border bytes from A1 to 00 and changes nothing else in
  // the preamble.
  const std::string want = PlainPreamble(0x00) + PlainHeader() +
                           Formula(1, 0, 1, 0, 0, "42 01 A9 00") + Blank(1, 1, 25) +
                           Formula(1, 2, 1, 0, 2, "19 10 00 00") + Blank(1, 3, 25) +
                           Rec(0x000A, "");
  ExpectSame(Write(g), want);
}

TEST_F(ExportTest, BandRowComesBeforeTheHeader) {
  MemoryTable t = PlainTable();
  TdxDBGrid g;
  MakePlain(g, t);
  g.ShowBands = true;
  t.open();
  // The band row is blanked across all four columns first, and then its label is written to A1, so
  // that cell occurs twice in the stream. The band pushes the header to row 1 and the footer to
  // row 2.
  const std::string want = PlainPreamble(0xA1) + Blank(0, 0, 23) + Blank(0, 1, 23) +
                           Blank(0, 2, 23) + Blank(0, 3, 23) + Label(0, 0, 26, "") +
                           Label(1, 0, 22, "id") + Label(1, 1, 22, "\xC8\xEC\xFF") +
                           Label(1, 2, 22, "score") + Label(1, 3, 22, "") +
                           Formula(2, 0, 2, 1, 0, "42 01 A9 00") + Blank(2, 1, 25) +
                           Formula(2, 2, 2, 1, 2, "19 10 00 00") + Blank(2, 3, 25) +
                           Rec(0x000A, "");
  ExpectSame(Write(g), want);
}

TEST_F(ExportTest, TwoGroupLevelsPlaceOuterFooterTextInTheIndent) {
  MemoryTable t({{"a", FieldType::String, 5}, {"b", FieldType::String, 5}, {"v", FieldType::Float}});
  TdxDBGrid g;
  Style(g);
  GridColumn a{"a", "A", 10}, b{"b", "B", 10}, v{"v", "V", 50};
  // Grouping alone takes a and b off the sheet, without visible being cleared. Only v keeps a
  // column format, and two indent columns of width 400 come before it.
  a.groupIndex = 0;
  b.groupIndex = 1;
  g.setColumns({a, b, v});
  g.setSummaryItems({{"v", SummaryType::Sum, "0.00"}}, ", ");
  g.ShowFooter = false;
  g.setTable(&t);
  t.open();
  for (auto [x, y, z] : {std::tuple{"A", "x", 1.0}, std::tuple{"A", "y", 2.0}}) {
    t.append(); t.setString(0, x); t.setString(1, y); t.setFloat(2, z); t.post();
  }
  // A group's value stands in the indent column of its level: A in column 0, x and y in column 1.
  // The inner footers put their sum under v in column 2, while A's footer puts 1 + 2 = 3.00 in
  // column 1 and leaves v blank. With ShowFooter off, the end record follows directly.
  const std::string want =
      Preamble(Palette(), {{Font(160, 0, 12, "Tahoma"), 0x21}}, {{0, 400}, {1, 400}, {2, 50 * 36}},
               0xA1) +
      Blank(0, 0, 23) + Blank(0, 1, 23) + Label(0, 2, 22, "V") +
      Label(1, 0, 23, "A") + Blank(1, 1, 23) + Blank(1, 2, 23) +
      Blank(2, 0, 23) + Label(2, 1, 23, "x") + Blank(2, 2, 23) +
      Blank(3, 0, 23) + Blank(3, 1, 23) + Number(3, 2, 29, 1.0) +
      Blank(4, 0, 23) + Blank(4, 1, 23) + Label(4, 2, 27, "1.00") +  // footer of x
      Blank(5, 0, 23) + Label(5, 1, 23, "y") + Blank(5, 2, 23) +
      Blank(6, 0, 23) + Blank(6, 1, 23) + Number(6, 2, 29, 2.0) +
      Blank(7, 0, 23) + Blank(7, 1, 23) + Label(7, 2, 27, "2.00") +  // footer of y
      Blank(8, 0, 23) + Label(8, 1, 27, "3.00") + Blank(8, 2, 28) +  // footer of A
      Rec(0x000A, "");
  ExpectSame(Write(g), want);
}

TEST_F(ExportTest, GridWithoutTableWritesNothing) {
  TdxDBGrid g;
  g.setColumns({GridColumn{"a", "", 10}});
  // Without a table not even the opening record is written, unlike an open table that merely has
  // no rows.
  EXPECT_EQ(Write(g), "");
}

// ---- Reading the records back ---------------------------------------------

struct CellRec {
  // The record type and the zero-based position, as stored in the file.
  uint16_t id, row, col;
  std::string value;  // text (UTF-8) or number
};

// Walks the records by their lengths and keeps the cell records, skipping the rest. In the cell
// records row, column and format fill the first six data bytes, so a value starts at d + 6.
std::vector<CellRec> Cells(const std::string& f) {
  std::vector<CellRec> out;
  size_t p = 0;
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(f[at]) | (uint8_t(f[at + 1]) << 8)); };
  while (p + 4 <= f.size()) {
    const uint16_t id = u16(p), len = u16(p + 2);
    const size_t d = p + 4;
    // The expectation marks the test as failed, and the break then prevents reads past the end of
    // a cut-off record.
    EXPECT_LE(d + len, f.size());
    if (d + len > f.size()) break;
    char num[40];
    switch (id) {
      case 0x0201: out.push_back({id, u16(d), u16(d + 2), ""}); break;
      case 0x0204: {
        // The text's length is at d + 6 and its bytes start at d + 8. Converting to UTF-8 makes it
        // comparable with what the Python script prints.
        const std::u16string w = AnsiToWide(f.substr(d + 8, u16(d + 6)));
        out.push_back({id, u16(d), u16(d + 2),
                       QString::fromUtf16(w.data(), w.size()).toUtf8().toStdString()});
        break;
      }
      case 0x0203: {
        double v;
        std::memcpy(&v, f.data() + d + 6, 8);
        // Seventeen digits identify a double exactly, and the Python script uses the same format,
        // so numbers can be compared as strings.
        std::snprintf(num, sizeof num, "%.17g", v);
        out.push_back({id, u16(d), u16(d + 2), num});
        break;
      }
      case 0x027E: {
        int32_t rk;
        std::memcpy(&rk, f.data() + d + 6, 4);
        // Decodes integer RK values only. The signed type keeps the sign through the shift:
        // 0xFFFFFFE6 is -26, and -26 >> 2 is -7.
        std::snprintf(num, sizeof num, "%.17g", double(rk >> 2));
        out.push_back({id, u16(d), u16(d + 2), num});
        break;
      }
      // Matches the zero that is stored as the cached result; the formula itself is not evaluated.
      case 0x0406: out.push_back({id, u16(d), u16(d + 2), "0"}); break;
      default: break;
    }
    p = d + len;
  }
  return out;
}

TEST_F(ExportTest, StopsAtTheSheetRowLimit) {
  MemoryTable t({{"n", FieldType::Integer}});
  TdxDBGrid g;
  GridColumn n{"n", "", 40};
  n.summaryFooterType = SummaryType::Sum;
  g.setColumns({n});
  t.open();
  {
    ControlsDisabler quiet(t);
    // More rows than fit: a sheet has 16384, and header and footer take two, which leaves 16382 of
    // these 20000.
    for (int i = 0; i < 20000; ++i) { t.append(); t.setInteger(0, i); t.post(); }
  }
  g.setTable(&t);
  bool complete = true;
  const std::string f = Write(g, &complete);
  EXPECT_FALSE(complete);
  std::set<std::pair<int, int>> seen;
  int maxRow = 0, dataRows = 0;
  for (const CellRec& c : Cells(f)) {
    // insert reports false for a position already present, so a row overwritten at the limit would
    // be caught.
    EXPECT_TRUE(seen.insert({c.row, c.col}).second) << "cell written twice: " << c.row;
    maxRow = std::max<int>(maxRow, c.row);
    // The header is a label and the footer a formula, so in this one-column grid RK records count
    // the data rows.
    if (c.id == 0x027E) ++dataRows;
  }
  EXPECT_EQ(maxRow, 16383);
  EXPECT_EQ(dataRows, 16382);  // row 0 is the header, the last row the footer
  // The footer's SUM ends at the last written data row.
  const std::string tail = Formula(16383, 0, 1, 16382, 0, "19 10 00 00") + Rec(0x000A, "");
  // Keeps the unsigned subtraction below from wrapping when the output is too short.
  ASSERT_GE(f.size(), tail.size());
  EXPECT_EQ(f.substr(f.size() - tail.size()), tail);
}

// Cells of the worksheet at `path` as xlrd reads them: (row, col) -> kind
// (6 blank, 2 number, 1 text) and value, texts decoded with the code page the
// file names (`codepage`).  False when xlrd is not installed.
bool ReadWithXlrd(const std::string& path,
                  std::map<std::pair<int, int>, std::pair<int, std::string>>& read,
                  int& codepage) {
  // An empty VIEWER_PYTHON3 falls back to the python3 found on the search path.
  const QString python = VIEWER_PYTHON3[0] != '\0' ? QString(VIEWER_PYTHON3) : QString("python3");
  QProcess probe;
  probe.start(python, {"-c", "import xlrd"});
  // A missing interpreter, a timeout, a crash and a failed import all end in false, which the
  // caller turns into a skip. Failures after this point count as test failures.
  if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit ||
      probe.exitCode() != 0) {
    return false;
  }
  // Prints one line with the code page, then one line per cell with row, column, kind and value
  // separated by tabs. formatting_info is needed for blank cells to be reported as such; without
  // it xlrd treats them as empty, and the cell counts would differ.
  const char* script =
      "import sys, xlrd\n"
      "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
      "sys.stdout.buffer.write(('cp\\t%s\\n' % b.codepage).encode('utf-8'))\n"
      "s = b.sheet_by_index(0)\n"
      "for r in range(s.nrows):\n"
      "  for c in range(s.ncols):\n"
      "    x = s.cell(r, c)\n"
      "    if x.ctype == xlrd.XL_CELL_EMPTY: continue\n"
      // Without FORMAT records xlrd tags numbers as text cells, so the
      // kind is taken from the value.
      "    if x.ctype == xlrd.XL_CELL_BLANK: k, v = 6, ''\n"
      "    elif isinstance(x.value, float): k, v = 2, '%.17g' % x.value\n"
      "    else: k, v = 1, x.value\n"
      "    sys.stdout.buffer.write(('%d\\t%d\\t%d\\t%s\\n' % (r, c, k, v)).encode('utf-8'))\n";
  QProcess py;
  py.start(python, {"-c", script, QString::fromStdString(path)});
  EXPECT_TRUE(py.waitForFinished(60000));
  EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  std::istringstream lines(py.readAllStandardOutput().toStdString());
  std::string line;
  // Stays -1 when the first line is missing or different, so the caller's comparison with 1251
  // fails.
  codepage = -1;
  if (std::getline(lines, line) && line.rfind("cp\t", 0) == 0) codepage = std::atoi(line.c_str() + 3);
  while (std::getline(lines, line)) {
    int r, c, kind;
    // A blank cell has nothing after the last tab, so sscanf converts three fields and value keeps
    // its initial empty string. That is why three is enough below. The limit 4999 leaves room for
    // the terminating zero.
    char value[5000] = "";
    EXPECT_GE(std::sscanf(line.c_str(), "%d\t%d\t%d\t%4999[^\n]", &r, &c, &kind, value), 3)
        << line;
    read[{r, c}] = {kind, value};
  }
  return true;
}

TEST_F(ExportTest, FileCreationFailureAndReadBackByXlrd) {
  MemoryTable ratio = RatioTable(), plain = PlainTable();
  TdxDBGrid grouped, ungrouped;
  MakeRatio(grouped, ratio);
  EXPECT_THROW(SaveToXLS(grouped, "/nonexistent-dir/x.xls", true), FileCreateError);
  // The new row joins h1 with its upload and download left null.
  ratio.append();  // a Cyrillic nick
  ratio.setInteger(0, 9);
  ratio.setString(4, Utf8ToAnsi(std::string("Ёжик")));
  ratio.setString(5, "h1");
  ratio.post();
  MakePlain(ungrouped, plain);
  plain.open();
  plain.append(); plain.setInteger(0, -123456); plain.setString(1, "x y"); plain.setFloat(2, 2.5); plain.post();
  // RK integers have 30 bits including the sign, up to 536870911. 1 << 30 is above that and needs
  // a full number record, while -123456 fits.
  plain.append(); plain.setInteger(0, 1 << 30); plain.post();  // past the RK range

  int n = 0;
  for (const TdxDBGrid* g : {&grouped, &ungrouped}) {
    const std::string path =
        std::string(VIEWER_TEST_BINARY_DIR) + "/readback" + std::to_string(n++) + ".xls";
    ASSERT_TRUE(SaveToXLS(*g, path, true));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<CellRec> written = Cells(bytes);
    std::map<std::pair<int, int>, std::pair<int, std::string>> read;
    int codepage = 0;
    if (!ReadWithXlrd(path, read, codepage)) {
      GTEST_SKIP() << "python3 with xlrd (Debian package python3-xlrd) is not installed";
    }
    EXPECT_EQ(codepage, 1251) << path;
    // Equal counts, together with finding each written cell below, show that xlrd reports no cells
    // beyond those written.
    ASSERT_EQ(read.size(), written.size()) << path;
    for (const CellRec& w : written) {
      auto it = read.find({w.row, w.col});
      ASSERT_NE(it, read.end()) << w.row << "," << w.col;
      // RK, number and formula records all reach Python as floats, hence the shared kind 2.
      const int want = w.id == 0x0201 ? 6 : (w.id == 0x0204 ? 1 : 2);
      EXPECT_EQ(it->second.first, want) << w.row << "," << w.col;
      EXPECT_EQ(it->second.second, w.value) << w.row << "," << w.col;
    }
    if (g == &grouped) {
      // Row 1 is the h1 group row, a and b are rows 2 and 3, and the Cyrillic nick follows in row
      // 4.
      EXPECT_EQ(read[std::make_pair(4, 1)].second, "Ёжик");  // sorted after "b"
    } else {
      EXPECT_EQ(read[std::make_pair(0, 1)].second, "Имя");
      EXPECT_EQ(read[std::make_pair(1, 0)].second, "-123456");
      EXPECT_EQ(read[std::make_pair(2, 0)].second, "1073741824");
    }
  }
}

// LibreOffice Calc itself, converting an export to CSV headless: the texts
// come out as the Cyrillic the grid showed.  Runs where soffice is installed.
TEST_F(ExportTest, LibreOfficeReadsTheCyrillicTexts) {
  const QString soffice = QStandardPaths::findExecutable("soffice");
  if (soffice.isEmpty()) {
    GTEST_SKIP() << "soffice is not installed (Debian package libreoffice-calc-nogui)";
  }
  MemoryTable t = PlainTable();
  TdxDBGrid g;
  MakePlain(g, t);
  t.open();
  t.append(); t.setInteger(0, 3); t.setString(1, Utf8ToAnsi(std::string("Ёжик"))); t.setFloat(2, 1.5); t.post();
  const std::string dir = std::string(VIEWER_TEST_BINARY_DIR) + "/libreoffice";
  QDir().mkpath(QString::fromStdString(dir));
  const std::string xls = dir + "/cyrillic.xls", csv = dir + "/cyrillic.csv";
  // Clears the result of an earlier run, so a conversion that writes nothing cannot pass on old
  // output.
  QFile::remove(QString::fromStdString(csv));
  ASSERT_TRUE(SaveToXLS(g, xls, true));
  QProcess lo;
  // A profile of its own, so that no running office or earlier setting joins in;
  // 76 asks for UTF-8.
  lo.start(soffice, {"-env:UserInstallation=file://" + QString::fromStdString(dir) + "/profile",
                     "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                     "--outdir", QString::fromStdString(dir), QString::fromStdString(xls)});
  ASSERT_TRUE(lo.waitForFinished(180000)) << "soffice did not finish";
  EXPECT_EQ(lo.exitCode(), 0) << lo.readAllStandardError().toStdString();
  std::ifstream in(csv, std::ios::binary);
  ASSERT_TRUE(in) << "soffice wrote no " << csv;
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Header, the row, and the footer row with its count and sum.
  EXPECT_EQ(got, "id,Имя,score\n3,Ёжик,1.5\n1,,1.5\n");
}

}  // namespace
