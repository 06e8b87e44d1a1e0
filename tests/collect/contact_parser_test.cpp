/*
 * Checks the contact page parser, from cutting single fields out of the HTML to writing them into
 * a table row. Most pages are built by Page from a PageParts that With has edited, and the rest
 * are short fragments written in place. Pages are UTF-8 here and pass through Gbk before the
 * parser sees them, as do the expected values that hold Chinese text. The tests of
 * ParseCompanyDetail share a fixture whose single row and counters carry over from one Parse to
 * the next, so a loop over cases either resets them or checks their sum at the end.
 */
#include "collect/contact_parser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/codepage.h"

namespace qorvex {
namespace {

// Both sides of a comparison must be in the same encoding. Expected values of plain ASCII, such as
// "qv7", are compared without this conversion.
Text Gbk(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}

// A contact page in the site's layout (UTF-8); empty values leave their part out.
struct PageParts {
  // The spaces around the name are deliberate: the default page is expected to give 张三 without
  // them. The address below has its space in the middle, and that one must go as well.
  std::string contact = " 张三 ";
  std::string mobile = "13800138000";
  std::string phone = "010-12345678";
  std::string fax = "010-87654321";
  std::string email = "zs@example.com";
  std::string qq = "12345";
  std::string address = "北京 朝阳区";
  // Raw HTML placed after the standard items, for a second form of a field that must lose to, or
  // stand in for, the first.
  std::string extra;
};

// Starts from the full default page, so a case names just the parts it changes, and no case sees
// the edits of another.
template <class Edit>
PageParts With(Edit edit) {
  PageParts p;
  edit(p);
  return p;
}

// An empty value drops its marker along with it, while a value made of spaces still writes the
// marker. The two are different inputs: the first has no field on the page, the second has a field
// that turns out empty.
std::string Page(const PageParts& p) {
  std::string s = "<html><ul>";
  if (!p.contact.empty()) s += "<li><font>联系人:</font>" + p.contact + "</li>";
  if (!p.mobile.empty()) s += "<li><img src=\"/img/phone/" + p.mobile + ".png\"></li>";
  if (!p.phone.empty()) s += "<li><img src=\"/img/tel/" + p.phone + ".png\"></li>";
  if (!p.fax.empty()) s += "<li><img src=\"/img/fax/" + p.fax + ".png\"></li>";
  if (!p.email.empty()) s += "<li><font>邮件:</font>" + p.email + "</li>";
  if (!p.qq.empty()) s += "<li><a href=\"tencent://message/?Menu=yes&uin=" + p.qq + "&Site=x\">";
  if (!p.address.empty()) {
    // This label ends in a full-width colon, while the contact and e-mail labels above end in an
    // ASCII one. The parser tells such forms apart, so the widths must not be evened out.
    s += "<li>公司地址：<a target=\"_blank\" href=\"/map\">" + p.address + "</a></li>";
  }
  return s + p.extra + "</ul></html>";
}

TEST(ExtractContactFieldsTest, Cases) {
  struct Case {
    const char* label;
    std::string page;
    // Filled by position: contact, mobile, phone, fax, e-mail, QQ, address. An empty initialiser
    // expects nothing to be found.
    ContactFields expected;  // UTF-8, converted below
  };
  // The QQ cases fix where the number ends. Up to 15 bytes before the next & are taken as they
  // are; with 16, the cut runs to the quote instead and gives 1234567890123456&Site=q. For 98765
  // the next & comes more than 40 bytes later, past the padding, so the quote ends it too.
  const Case cases[] = {
      {"full page, spaces removed",
       Page({}),
       {"张三", "13800138000", "010-12345678", "010-87654321", "zs@example.com", "12345",
        "北京朝阳区"}},
      {"empty page", "", {}},
      {"contact of spaces takes the second cut",
       Page(With([&](PageParts& p) {
         // ASCII and full-width spaces only: the label is found but nothing is left of its value,
         // so the contact comes from the second form in extra, where 李 四 loses its space too.
         p.contact = "  　 ";
         p.extra = "联系人：&nbsp;李 四<br>";
       })),
       {"李四", "13800138000", "010-12345678", "010-87654321", "zs@example.com", "12345",
        "北京朝阳区"}},
      {"fallback contact and e-mail",
       "联系人：&nbsp;王五</span><li>电子邮箱：&nbsp;w@x.cn </li>",
       {"王五", "", "", "", "w@x.cn", "", ""}},
      {"QQ of 15 bytes stands",
       "&uin=123456789012345&Site=\"",
       {"", "", "", "", "", "123456789012345", ""}},
      {"QQ of 16 bytes takes the cut up to the quote",
       "<a href=\"x?uin&uin=1234567890123456&Site=q\">",
       {"", "", "", "", "", "1234567890123456&Site=q", ""}},
      {"QQ without a parameter after it",
       "<a href=\"x&uin=98765\">" + std::string(40, ' ') + "<a href=\"?a=1&b=2\">",
       {"", "", "", "", "", "98765", ""}},
      {"markers ignore letter case",
       "<IMG SRC=\"/img/PHONE/139.png\"> TEL/0551.x",
       {"", "139", "0551", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    const ContactFields f = ExtractContactFields(Gbk(c.page));
    EXPECT_EQ(f.contact, Gbk(c.expected.contact)) << c.label;
    EXPECT_EQ(f.mobile, Gbk(c.expected.mobile)) << c.label;
    EXPECT_EQ(f.phone, Gbk(c.expected.phone)) << c.label;
    EXPECT_EQ(f.fax, Gbk(c.expected.fax)) << c.label;
    EXPECT_EQ(f.email, Gbk(c.expected.email)) << c.label;
    EXPECT_EQ(f.qq, Gbk(c.expected.qq)) << c.label;
    EXPECT_EQ(f.address, Gbk(c.expected.address)) << c.label;
  }
}

// The marker decides, not the value behind it. A company that left its fields empty still has a
// contact page, while a verification page carries none of the markers.
TEST(IsContactPageTest, AnyFieldMarkerEmptyOrNotMakesAContactPage) {
  struct Case {
    const char* name;
    std::string page;
    bool contactPage;
  } cases[] = {
      {"every field", Page({}), true},
      {"only the contact person's label, empty", "<li><font>联系人:</font></li>", true},
      {"only the second contact form", "<li>联系人：&nbsp;</li>", true},
      {"only an address", Page(With([](PageParts& p) {
         // Leaves the address as the one marker on the page.
         p.contact = p.mobile = p.phone = p.fax = p.email = p.qq = "";
       })),
       true},
      {"only a fax picture", "<img src=\"/img/fax/.png\">", true},
      {"only the second e-mail form", "电子邮箱：&nbsp;</li>", true},
      {"only a QQ link", "<a href=\"x?&uin=\">", true},
      {"a marker in capitals, as the field readers find it", "<img src=\"/IMG/PHONE/1.png\">",
       true},
      {"nothing", "", false},
      {"a verification page", "<html><title>访问验证</title><form>请输入验证码</form></html>",
       false},
      {"a colon of the wrong width", "<li><font>联系人：</font>x</li>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsContactPage(Gbk(c.page)), c.contactPage) << c.name;
  }
}

TEST(RecogniseNumbersTest, Cases) {
  struct Case {
    Text mobile, phone, outMobile, outPhone;
  };
  // A mobile starting with 0 or a phone starting with 1 swaps the pair. The phone alone is enough:
  // 138/139 becomes 139/138 although the mobile looked right. +86138 starts with neither digit and
  // stays.
  const Case cases[] = {
      {"0551", "138", "138", "0551"},  // mobile starts with 0
      {"138", "139", "139", "138"},    // phone starts with 1
      {"", "138", "138", ""},         {"138", "0551", "138", "0551"},       {"", "", "", ""},
      {"0551", "", "", "0551"},       {"+86138", "0551", "+86138", "0551"},
  };
  for (const Case& c : cases) {
    const auto [m, p] = RecogniseNumbers(c.mobile, c.phone);
    EXPECT_EQ(m, c.outMobile) << c.mobile << "/" << c.phone;
    EXPECT_EQ(p, c.outPhone) << c.mobile << "/" << c.phone;
  }
}

class ParseCompanyDetailTest : public ::testing::Test {
 protected:
  void SetUp() override { id_ = table_.AppendCompany("qv7", Gbk("某公司")); }

  // Reads ticked_, unfetched_ and id_ as they stand at the call, so a test sets them first.
  void Parse(const std::string& page) {
    DetailContext context;
    context.counters = &counters_;
    context.table = &table_;
    context.isTicked = [this](CheckBox box) { return ticked_.count(box) > 0; };
    context.unfetched = unfetched_;
    ParseCompanyDetail(Gbk(page), id_, context);
  }
  RowCells Row() const { return table_.RowSnapshot(0); }

  ResultTable table_;
  // Has to be taken anew whenever the row is deleted and appended again.
  RowId id_ = 0;
  RunCounters counters_;
  std::set<CheckBox> ticked_;
  bool unfetched_ = false;
};

TEST_F(ParseCompanyDetailTest, NumberOptions) {
  struct Case {
    const char* label;
    std::set<CheckBox> ticked;
    std::string mobile, phone;
    std::string outMobile, outPhone;
  };
  // The swap comes before the strong filter. With mobile 0551 and no phone, the swap moves 0551 to
  // the phone and the filter then finds an empty mobile; in the other order the filter would empty
  // 0551 and the number would be lost.
  const Case cases[] = {
      {"recognition swaps a landline mobile", {CheckBox::NumberSwap}, "0551", "138", "138", "0551"},
      {"recognition off swaps nothing", {}, "0551", "138", "0551", "138"},
      {"strong filter after the swap",
       {CheckBox::NumberSwap, CheckBox::StrongMobile},
       "0551",
       "",
       "",
       "0551"},
      {"swap then keep",
       {CheckBox::NumberSwap, CheckBox::StrongMobile},
       "0551",
       "138",
       "138",
       "0551"},
      {"strong filter empties +86", {CheckBox::StrongMobile}, "+8613800138000", "0551", "", "0551"},
      {"strong filter empties a full-width digit",
       {CheckBox::StrongMobile},
       "１3800138000",
       "0551",
       "",
       "0551"},
      {"strong filter keeps a mobile",
       {CheckBox::StrongMobile},
       "13800138000",
       "0551",
       "13800138000",
       "0551"},
  };
  for (const Case& c : cases) {
    ticked_ = c.ticked;
    Parse(Page(With([&](PageParts& p) {
      p.mobile = c.mobile;
      p.phone = c.phone;
    })));
    EXPECT_EQ(Row()[kColumnMobile], Gbk(c.outMobile)) << c.label;
    EXPECT_EQ(Row()[kColumnPhone], Gbk(c.outPhone)) << c.label;
  }
  // One for each case, as the counters are not reset in the loop. A mobile emptied by the filter
  // does not reject the row while no box requires it.
  EXPECT_EQ(counters_.validCount, 7);
  EXPECT_EQ(counters_.filteredCount, 0);
}

TEST_F(ParseCompanyDetailTest, SuccessWritesTheSevenCellsOnly) {
  Parse(Page({}));
  const RowCells row = Row();
  // Sequence, id and name come from AppendCompany and must survive the parse.
  EXPECT_EQ(row[kColumnSeq], "1");
  EXPECT_EQ(row[kColumnId], "qv7");
  EXPECT_EQ(row[kColumnName], Gbk("某公司"));
  EXPECT_EQ(row[kColumnContact], Gbk("张三"));
  EXPECT_EQ(row[kColumnEmail], "zs@example.com");
  EXPECT_EQ(row[kColumnQQ], "12345");
  EXPECT_EQ(row[kColumnAddress], Gbk("北京朝阳区"));
  EXPECT_EQ(counters_.validCount, 1);
  EXPECT_EQ(counters_.processedCount, 0);
}

TEST_F(ParseCompanyDetailTest, CrLfRemovedButALoneCrStays) {
  // The line break inside the name vanishes as a pair; the single \r between 三 and 四 is kept.
  Parse(Page(With([&](PageParts& p) { p.contact = "张\r\n三\r四"; })));
  EXPECT_EQ(Row()[kColumnContact], Gbk("张三\r四"));
}

TEST_F(ParseCompanyDetailTest, RequiredFields) {
  struct Case {
    const char* label;
    std::set<CheckBox> ticked;
    PageParts page;
    bool blanked;
  };
  // Requirements are checked on the final values: a mobile of +8613800138000 is on the page, but
  // the strong filter empties it, so it counts as missing.
  const Case cases[] = {
      {"contact and mobile both missing",
       {CheckBox::RequireContact, CheckBox::RequireMobile},
       With([&](PageParts& p) {
         // Two missing fields still count the row as filtered once.
         p.contact = "";
         p.mobile = "";
       }),
       true},
      {"mobile emptied by the strong filter",
       {CheckBox::StrongMobile, CheckBox::RequireMobile},
       With([&](PageParts& p) { p.mobile = "+8613800138000"; }),
       true},
      {"QQ missing", {CheckBox::RequireQQ}, With([&](PageParts& p) { p.qq = ""; }), true},
      {"address missing",
       {CheckBox::RequireAddress},
       With([&](PageParts& p) { p.address = ""; }),
       true},
      {"address of spaces",
       {CheckBox::RequireAddress},
       With([&](PageParts& p) { p.address = " 　 "; }),
       true},
      {"address present", {CheckBox::RequireAddress}, {}, false},
      {"all required, all present",
       {CheckBox::RequireContact, CheckBox::RequireMobile, CheckBox::RequirePhone,
        CheckBox::RequireFax, CheckBox::RequireEmail, CheckBox::RequireQQ,
        CheckBox::RequireAddress},
       {},
       false},
      {"nothing required, empty page",
       {},
       With([](PageParts& p) { p = PageParts{"", "", "", "", "", "", "", ""}; }),
       false},
  };
  for (const Case& c : cases) {
    // A blanked row has lost its id and name, so each case starts from a fresh one.
    table_.DeleteAllRows();
    id_ = table_.AppendCompany("qv7", Gbk("某公司"));
    counters_.validCount = 0;
    counters_.filteredCount = 0;
    ticked_ = c.ticked;
    Parse(Page(c.page));
    ASSERT_EQ(table_.RowCount(), 1) << c.label;
    if (c.blanked) {
      // Blanking empties every cell, the sequence number included, but leaves the row in the
      // table.
      EXPECT_EQ(Row(), RowCells{}) << c.label;
      EXPECT_EQ(counters_.filteredCount, 1) << c.label;
      EXPECT_EQ(counters_.validCount, 0) << c.label;
    } else {
      EXPECT_EQ(Row()[kColumnId], "qv7") << c.label;
      EXPECT_EQ(counters_.filteredCount, 0) << c.label;
      EXPECT_EQ(counters_.validCount, 1) << c.label;
    }
  }
}

TEST_F(ParseCompanyDetailTest, APageThatCouldNotBeFetchedNeverBlanksItsRow) {
  struct Case {
    const char* label;
    bool unfetched;
    std::set<CheckBox> ticked;
    bool blanked;
    int valid;
    // Compared only when the row is not blanked.
    const char* mobileAfter;  // the row held a mobile number from an earlier run
  };
  // An unfetched page that fails a requirement leaves the row as it was and moves neither counter.
  // With nothing required it is written like any other, which clears the old mobile.
  const Case cases[] = {
      {"fetched, contact required", false, {CheckBox::RequireContact}, true, 0, ""},
      {"not fetched, contact required", true, {CheckBox::RequireContact}, false, 0, "13800138000"},
      {"not fetched, mobile and QQ required",
       true,
       {CheckBox::RequireMobile, CheckBox::RequireQQ},
       false,
       0,
       "13800138000"},
      // Nothing to keep it from being accepted: written and counted as any empty page.
      {"not fetched, nothing required", true, {}, false, 1, ""},
  };
  for (const Case& c : cases) {
    table_.DeleteAllRows();
    id_ = table_.AppendCompany("qv7", Gbk("某公司"));
    // Tells a row left alone from one overwritten with empty values.
    table_.SetCellById(id_, kColumnMobile, "13800138000");
    counters_.validCount = 0;
    counters_.filteredCount = 0;
    ticked_ = c.ticked;
    unfetched_ = c.unfetched;
    Parse("");  // a failed fetch gives no body
    if (c.blanked) {
      EXPECT_EQ(Row(), RowCells{}) << c.label;
      EXPECT_EQ(counters_.filteredCount, 1) << c.label;
    } else {
      EXPECT_EQ(Row()[kColumnId], "qv7") << c.label;
      EXPECT_EQ(Row()[kColumnName], Gbk("某公司")) << c.label;
      EXPECT_EQ(Row()[kColumnContact], "") << c.label;
      EXPECT_EQ(Row()[kColumnMobile], c.mobileAfter) << c.label;
      EXPECT_EQ(counters_.filteredCount, 0) << c.label;
    }
    EXPECT_EQ(counters_.validCount, c.valid) << c.label;
  }
}

TEST_F(ParseCompanyDetailTest, ARowThatIsGoneTakesNoWrite) {
  const RowId gone = id_;
  table_.DeleteAllRows();
  // The new row takes the place of the deleted one, so a write by position instead of by id would
  // land in it.
  const RowId other = table_.AppendCompany("qv8", "B");
  DetailContext context;
  context.counters = &counters_;
  context.table = &table_;
  ParseCompanyDetail(Gbk(Page({})), gone, context);
  EXPECT_EQ(table_.RowSnapshot(table_.IndexOf(other))[kColumnContact], "");
  // The page is counted as valid even though its row no longer exists.
  EXPECT_EQ(counters_.validCount, 1);
}

}  // namespace
}  // namespace qorvex
