/*
 * Reads a company's contact page by cutting out the text between fixed markers, then fills or
 * blanks the company's row. ParseCompanyDetail extracts the fields, applies the ticked rules in a
 * fixed order, and ends in one write to the table and one counter step, or in neither for an
 * unfetched page that lacks a required field. IsContactPage looks for the same markers, which lets
 * the engine drop a page of another kind before it is parsed.
 */
#include "collect/contact_parser.h"

#include <array>
#include <tuple>
#include <vector>

namespace qorvex {

namespace {

// Markers in code page 936. The first two colons are ASCII, the others full-width.
constexpr std::string_view kContactBegin = "\xC1\xAA\xCF\xB5\xC8\xCB:</font>";         // 联系人:
constexpr std::string_view kContactBegin2 = "\xC1\xAA\xCF\xB5\xC8\xCB\xA3\xBA&nbsp;";  // 联系人：
constexpr std::string_view kEmailBegin = "\xD3\xCA\xBC\xFE:</font>";                   // 邮件:
constexpr std::string_view kEmailBegin2 =
    "\xB5\xE7\xD7\xD3\xD3\xCA\xCF\xE4\xA3\xBA&nbsp;";  // 电子邮箱：
constexpr std::string_view kAddressBegin =
    "\xB9\xAB\xCB\xBE\xB5\xD8\xD6\xB7\xA3\xBA<a target";  // 公司地址：
constexpr std::string_view kMobileBegin = "phone/";
constexpr std::string_view kPhoneBegin = "tel/";
constexpr std::string_view kFaxBegin = "fax/";
constexpr std::string_view kQQBegin = "&uin=";
constexpr int kLongestQQ = 15;

Text Cut(std::string_view page, std::string_view begin, std::string_view end) {
  return RemoveAllSpaces(TextBetween(page, begin, end));
}

bool StartsWith(const Text& text, std::string_view byte) {
  return TextLeft(text, 1) == byte;
}

}  // namespace

ContactFields ExtractContactFields(std::string_view page) {
  ContactFields f;
  f.contact = Cut(page, kContactBegin, "</li>");
  if (f.contact.empty()) f.contact = Cut(page, kContactBegin2, "<");
  f.mobile = Cut(page, kMobileBegin, ".");
  f.phone = Cut(page, kPhoneBegin, ".");
  f.fax = Cut(page, kFaxBegin, ".");
  f.email = Cut(page, kEmailBegin, "</li>");
  if (f.email.empty()) f.email = Cut(page, kEmailBegin2, "</li>");
  // "&uin=123&site=" gives 123. Without a further parameter the cut runs on to some later "&" in
  // the page, and its length gives that away.
  f.qq = Cut(page, kQQBegin, "&");
  // A link without a further parameter runs on to the closing quote.
  if (TextLength(f.qq) > kLongestQQ) f.qq = Cut(page, kQQBegin, "\"");
  // The marker ends inside the opening tag, so this cut still holds the tag's rest: from <a
  // target="x">Road</a> it takes ="x">Road</, and the second cut leaves Road.
  const Text link = Cut(page, kAddressBegin, "a>");
  f.address = RemoveAllSpaces(TextBetween(link, ">", "<"));
  return f;
}

bool IsContactPage(std::string_view page) {
  // A marker added to ExtractContactFields belongs here too: a page holding only that one would
  // otherwise be judged refused and count towards pausing the run.
  for (std::string_view marker : {kContactBegin, kContactBegin2, kMobileBegin, kPhoneBegin,
                                  kFaxBegin, kEmailBegin, kEmailBegin2, kQQBegin, kAddressBegin}) {
    // Found as the field readers find it: case folded, at a character's start.
    if (FindText(page, marker, true) > 0) return true;
  }
  return false;
}

std::pair<Text, Text> RecogniseNumbers(const Text& mobile, const Text& phone) {
  // One sign is enough: two numbers that both start with "1" are exchanged as well.
  if (StartsWith(mobile, "0") || StartsWith(phone, "1")) return {phone, mobile};
  return {mobile, phone};
}

void ParseCompanyDetail(std::string_view page, RowId row, const DetailContext& context) {
  ContactFields f = ExtractContactFields(page);
  const auto ticked = [&](CheckBox box) { return context.isTicked && context.isTicked(box); };
  // The swap comes before the StrongMobile check, or a mobile number standing in the phone field
  // would be lost. Both come before the required fields, so a mobile cleared here counts as
  // missing.
  if (ticked(CheckBox::NumberSwap)) {
    std::tie(f.mobile, f.phone) = RecogniseNumbers(f.mobile, f.phone);
  }
  if (!StartsWith(f.mobile, "1") && ticked(CheckBox::StrongMobile)) f.mobile.clear();

  // The order is also that of the table's columns from kColumnContact on, because the cells below
  // are filled from this list.
  const std::array<std::pair<CheckBox, const Text*>, 7> required = {{
      {CheckBox::RequireContact, &f.contact},
      {CheckBox::RequireMobile, &f.mobile},
      {CheckBox::RequirePhone, &f.phone},
      {CheckBox::RequireFax, &f.fax},
      {CheckBox::RequireEmail, &f.email},
      {CheckBox::RequireQQ, &f.qq},
      {CheckBox::RequireAddress, &f.address},
  }};
  for (const auto& [box, field] : required) {
    // The first missing field settles it, so a row that lacks three required fields is counted as
    // filtered once.
    if (ticked(box) && field->empty()) {
      // A transient failure must not lose the company for good.
      if (context.unfetched) return;
      context.table->BlankRowById(row);
      context.counters->filteredCount.fetch_add(1);
      return;
    }
  }

  std::vector<Text> cells;
  cells.reserve(required.size());
  for (const auto& entry : required)
    cells.push_back(ReplaceAll(*entry.second, "\r\n", ""));
  context.table->SetCellsById(row, kColumnContact, cells);
  context.counters->validCount.fetch_add(1);
}

}  // namespace qorvex
