// Both page parsers on arbitrary pages: the result page's summary and company list, and the
// contact page's seven fields with the number options and required boxes the input picks.
// Checks that what lands in the table is what the counters say, that every row appended has
// its key and name, that a contact row is either written whole or blanked whole, and that no
// field or count is read from a page that is not taken for a page of its kind.
#include <set>

#include "collect/contact_parser.h"
#include "collect/search_parser.h"
#include "results/result_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace qorvex::fuzz {
namespace {

void CheckResultPage(std::string_view page, std::string_view filter, std::string_view marker) {
  RunCounters counters;
  ParseSearchSummary(page, counters);
  // A count is only ever read behind its marker.
  if (counters.pageCount.load() != 0 || counters.totalCount.load() != 0) {
    FUZZ_CHECK(IsResultPage(page));
  }

  ResultTable table;
  int refreshes = 0;
  ListPageContext context;
  context.counters = &counters;
  context.filterText = filter;
  context.companyLinkMarker = marker;
  context.table = &table;
  context.refreshStatus = [&refreshes] { ++refreshes; };
  const Text section = CutListSection(page);
  ParseListPage(section, context);

  const CounterValues v = counters.Values();
  FUZZ_CHECK(v.validCount == table.RowCount());
  FUZZ_CHECK(v.validCount >= 0 && v.filteredCount >= 0 && v.processedCount >= 0);
  if (section.empty()) {
    FUZZ_CHECK(v.processedCount == kCompaniesPerPage && table.RowCount() == 0 && refreshes == 0);
  } else {
    // Every company that became a row or was excluded had its name counted first.
    FUZZ_CHECK(v.validCount + v.filteredCount <= v.processedCount);
    FUZZ_CHECK(refreshes ==
               static_cast<int>(SplitText(section, "\xD6\xF7\xD3\xAA\xB2\xFA\xC6\xB7").size()) - 1);
  }
  if (IsBlank(filter)) FUZZ_CHECK(v.filteredCount == 0);
  for (int r = 0; r < table.RowCount(); ++r) {
    const RowCells row = table.RowSnapshot(r);
    FUZZ_CHECK(row[kColumnSeq] == IntegerToText(r + 1));
    FUZZ_CHECK(!row[kColumnId].empty());
    FUZZ_CHECK(!row[kColumnName].empty());
    FUZZ_CHECK(FindText(section, row[kColumnId], false) > 0);
    if (!IsBlank(filter)) FUZZ_CHECK(FindText(row[kColumnName], filter, false) < 0);
    for (int c = kColumnContact; c < kColumnCount; ++c)
      FUZZ_CHECK(row[c].empty());
  }
}

void CheckContactPage(std::string_view page, unsigned boxes) {
  const ContactFields f = ExtractContactFields(page);
  for (const Text* field : {&f.contact, &f.mobile, &f.phone, &f.fax, &f.email, &f.qq, &f.address}) {
    FUZZ_CHECK(*field == RemoveAllSpaces(*field));
    FUZZ_CHECK(field->size() <= page.size());
    // A field is only ever read behind its marker: a page taken for no contact page holds none.
    if (!field->empty()) FUZZ_CHECK(IsContactPage(page));
  }

  std::set<CheckBox> ticked;
  const CheckBox all[] = {
      CheckBox::RequireContact, CheckBox::RequireMobile, CheckBox::RequirePhone,
      CheckBox::RequireFax,     CheckBox::RequireEmail,  CheckBox::RequireQQ,
      CheckBox::RequireAddress, CheckBox::NumberSwap,    CheckBox::StrongMobile};
  for (size_t i = 0; i < std::size(all); ++i) {
    if (boxes & (1u << i)) ticked.insert(all[i]);
  }

  ResultTable table;
  const RowId id = table.AppendCompany("qv1", "name");
  RunCounters counters;
  DetailContext context;
  context.counters = &counters;
  context.table = &table;
  context.isTicked = [&ticked](CheckBox box) { return ticked.count(box) > 0; };
  ParseCompanyDetail(page, id, context);

  const CounterValues v = counters.Values();
  FUZZ_CHECK(v.validCount + v.filteredCount == 1);
  const RowCells row = table.RowSnapshotById(id);
  if (v.filteredCount == 1) {
    for (const Text& cell : row)
      FUZZ_CHECK(cell.empty());
    return;
  }
  FUZZ_CHECK(row[kColumnId] == "qv1" && row[kColumnName] == "name");
  // Number options only move or empty the two numbers; the other fields are written as cut.
  FUZZ_CHECK(row[kColumnContact] == ReplaceAll(f.contact, "\r\n", ""));
  FUZZ_CHECK(row[kColumnFax] == ReplaceAll(f.fax, "\r\n", ""));
  FUZZ_CHECK(row[kColumnEmail] == ReplaceAll(f.email, "\r\n", ""));
  FUZZ_CHECK(row[kColumnQQ] == ReplaceAll(f.qq, "\r\n", ""));
  FUZZ_CHECK(row[kColumnAddress] == ReplaceAll(f.address, "\r\n", ""));
  if (ticked.count(CheckBox::StrongMobile) > 0 && !row[kColumnMobile].empty()) {
    FUZZ_CHECK(row[kColumnMobile][0] == '1');
  }
}

}  // namespace

void FuzzOne(Input& in) {
  const unsigned boxes = static_cast<unsigned>(in.Byte()) | (static_cast<unsigned>(in.Byte()) << 8);
  const std::string filter = in.Field();
  const std::string page = in.RestAsText();
  CheckResultPage(page, filter, "127.0.0.1:8360/");
  CheckContactPage(page, boxes);
}

}  // namespace qorvex::fuzz
