// The site's pages. The collection core reads them with fixed markers, so the order of the
// markers and what may stand between them matter more here than the look of the page.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sample-site/sample_site.h"

namespace qorvex {
namespace {

const char kSiteName[] = "汇商企业名录";

// Ignores the locale and leaves bytes of 0x80 and above alone, so multi-byte UTF-8 characters pass
// unchanged.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte search ignoring the case of ASCII letters. UTF-8 needles only match at character
// boundaries, so a byte search is a character search here.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from = 0) {
  // An empty needle is found at the start position itself, as with std::string_view::find.
  if (needle.empty()) return from <= haystack.size() ? from : std::string_view::npos;
  if (haystack.size() < needle.size()) return std::string_view::npos;
  // The bound adds to i instead of subtracting from the size, so it cannot wrap below zero, and
  // haystack[i + k] stays in range.
  for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && AsciiLower(haystack[i + k]) == AsciiLower(needle[k]))
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Walks from lead byte to lead byte, checking that each is followed by as many continuation bytes
// as it announces. Empty text passes.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    // The lead byte gives the number of bytes still to come. Stray continuation bytes, 0xC0, 0xC1
    // and anything above 0xF4 cannot start a character and end in the last branch.
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // The bytes left include the lead byte, so there must be more than extra. A three-byte
    // character cut after two bytes gives 2 <= 2 and fails here, before the loop below could read
    // past the end.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      // Continuation bytes have the bit pattern 10xxxxxx.
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Works in one pass over the input, so the & of an entity it has just written is not escaped
// again. Both kinds of quote are replaced, which makes the result fit for quoted attribute values
// as well as text.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Untrusted text echoed into a page: escaped, and dropped when it is not UTF-8 so that the
// page stays valid UTF-8.
std::string EchoText(std::string_view s) {
  return ValidUtf8(s) ? HtmlEscape(s) : std::string();
}

// Encodes byte by byte and keeps just the unreserved ASCII characters: a space becomes %20, not +,
// and 手 becomes %E6%89%8B. The result has no quotes, & or angle brackets, so callers put it into
// an href without HtmlEscape.
std::string UrlEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // A plain char may be negative for bytes from 0x80 on, and c >> 4 would then index in front of
    // kHex.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Every occurrence of keyword in name wrapped in <em>, as search sites highlight them.
std::string Highlight(std::string_view name, std::string_view keyword) {
  // An empty keyword would be found at the same place forever, since the loop moves on by its
  // length. A broken one could match inside a character and put a tag there.
  if (keyword.empty() || !ValidUtf8(keyword)) return std::string(name);
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t hit = FindNoCase(name, keyword, at);
    if (hit == std::string_view::npos) break;
    // Both pieces are copied from name, not from keyword, so the company's own spelling stays:
    // searching led marks LED.
    out.append(name.substr(at, hit - at));
    out += "<em>";
    out.append(name.substr(hit, keyword.size()));
    out += "</em>";
    // Continues behind the hit, so marked stretches never overlap or nest.
    at = hit + keyword.size();
  }
  out.append(name.substr(at));
  return out;
}

// Opens the body and the wrap div, which PageFoot closes, so a page needs both calls with its
// content in between. The title is escaped here and must be passed in raw.
std::string PageHead(std::string_view title) {
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  h += HtmlEscape(title);
  h += " - ";
  h += kSiteName;
  h += "</title>\n<meta name=\"keywords\" content=\"公司黄页,企业名录,供应商,生产厂家\">\n";
  h += "<style>body{font:14px/1.6 sans-serif;margin:0;color:#333}a{color:#1a4c9c;"
       "text-decoration:none}.top,.foot{background:#f2f2f2;padding:4px 12px;font-size:12px}"
       ".nav a{margin-right:16px}.wrap{width:960px;margin:0 auto}.pages a,.pages span{margin:0 "
       "3px}.co{border-bottom:1px dashed #ddd;padding:8px 0;list-style:none}em{color:#c00;"
       "font-style:normal}.co-name p{display:inline;margin:0}.intro{display:block;color:#888;"
       "font-size:12px}</style>\n</head>\n<body>\n";
  h += "<div class=\"top\">欢迎来到";
  h += kSiteName;
  h += "！ <a href=\"/\">请登录</a> | <a href=\"/\">免费注册</a> | <a href=\"/\">帮助中心</a> | "
       "<a href=\"/\">手机版</a></div>\n";
  h += "<div class=\"wrap\">\n<div class=\"nav\"><a href=\"/\">首页</a><a "
       "href=\"/scom?kw=&amp;area=\">公司库</a><a href=\"/\">供应信息</a><a "
       "href=\"/\">求购信息</a><a href=\"/\">行业资讯</a></div>\n";
  return h;
}

// Starts by closing the wrap div from PageHead. Anything appended after this call would land
// behind the closing html tag.
std::string PageFoot() {
  std::string f;
  f += "</div>\n<div class=\"foot\"><a href=\"/\">关于我们</a> | <a href=\"/\">联系我们</a> | "
       "<a href=\"/\">服务条款</a> | <a href=\"/\">隐私声明</a><br>Copyright &copy; 2024 ";
  f += kSiteName;
  f += " 版权所有（示例站点，内容均为生成数据）</div>\n</body>\n</html>\n";
  return f;
}

// Shows the search again in its own fields. Input that is not UTF-8 leaves its field empty.
std::string SearchForm(std::string_view keyword, std::string_view area) {
  std::string s;
  s += "<form class=\"search\" action=\"/scom\" method=\"get\">关键词 <input name=\"kw\" value=\"";
  s += EchoText(keyword);
  s += "\"> 地区 <input name=\"area\" value=\"";
  s += EchoText(area);
  s += "\"> <button type=\"submit\">搜索公司</button></form>\n";
  return s;
}

// The base is already written for an HTML attribute, with &amp; between its parameters, so it must
// not be escaped again.
std::string PagerLink(const std::string& base, int page, std::string_view label) {
  return "<a href=\"" + base + "&amp;p=" + std::to_string(page) + "\">" + std::string(label) +
         "</a>";
}

}  // namespace

// Keyword and area must both match, and an empty one matches everything. The result points into
// companies in their original order, so that vector must neither change nor go away while the
// matches are in use.
std::vector<const SampleCompany*> SearchCompanies(const std::vector<SampleCompany>& companies,
                                                  std::string_view keyword, std::string_view area) {
  std::vector<const SampleCompany*> matches;
  // A broken sequence would match inside characters.
  if (!ValidUtf8(keyword) || !ValidUtf8(area)) return matches;
  for (const SampleCompany& c : companies) {
    // A hit in either the name or the joined product text is enough.
    bool kwHit = keyword.empty() || FindNoCase(c.name, keyword) != std::string_view::npos ||
                 FindNoCase(c.products, keyword) != std::string_view::npos;
    if (!kwHit) continue;
    // The joined fields find companies without an address, and also spellings the address does not
    // contain: 广东深圳 matches here, while the address has 广东省深圳市.
    bool areaHit = area.empty() || FindNoCase(c.address, area) != std::string_view::npos ||
                   FindNoCase(c.province + c.city + c.district, area) != std::string_view::npos;
    if (areaHit) matches.push_back(&c);
  }
  return matches;
}

// Takes the complete list of matches and cuts out the requested page itself, because the total and
// the pager need the full number.
std::string RenderSearchPage(const std::vector<const SampleCompany*>& matches,
                             std::string_view keyword, std::string_view area, int page,
                             std::string_view hostPort) {
  const long total = static_cast<long>(matches.size());
  // Rounds up: at 20 per page, 41 matches would make 3 pages, and no matches make 0.
  const long pages = (total + kSampleCompaniesPerPage - 1) / kSampleCompaniesPerPage;
  // Caps the pager and its page count. The summary line still gives the full total.
  const long shown = std::min<long>(pages, kSampleMaxShownPages);
  // Zero and negative pages count as the first. A page past the end is not moved back: it renders
  // with an empty list.
  if (page < 1) page = 1;

  // Carries the search into the pager links. Percent-encoding works on any bytes, so even a
  // keyword that is not UTF-8 gives a well-formed link.
  const std::string base = "/scom?kw=" + UrlEncode(keyword) + "&amp;area=" + UrlEncode(area);
  std::string h = PageHead(keyword.empty() ? "公司搜索" : "公司搜索结果");
  h += "<div class=\"crumb\">当前位置：<a href=\"/\">首页</a> &gt; 公司库 &gt; 搜索结果</div>\n";

  // Pager: the page count stands right behind the last link. Numbered links stay below the
  // shown count, as the site never links pages it does not show.
  h += "<div class=\"pages\">";
  h += PagerLink(base, 1, "首页");
  // On page 1 this links to page 1 itself, so the link is present on every page.
  h += PagerLink(base, std::max(1, page - 1), "上一页");
  // A window of up to nine numbers: page 10 gives 6 to 14, and page 2 gives 1 to 9. If the page
  // lies more than four beyond the shown count, first exceeds last and no numbers are written.
  long first = std::max<long>(1, page - 4);
  long last = std::min<long>(shown, first + 8);
  for (long p = first; p <= last; ++p) {
    // The current page is plain text, so the numbered links lead only to other pages.
    if (p == page) {
      h += "<span class=\"cur\">" + std::to_string(p) + "</span>";
    } else {
      h += PagerLink(base, static_cast<int>(p), std::to_string(p));
    }
  }
  // Never leads past the last shown page: with 5 shown, page 3 links to 4 and page 5 to itself.
  // Without matches, shown is 0 and the lower bound of 1 keeps the link at page 1.
  h += PagerLink(
      base, static_cast<int>(std::min<long>(std::max<long>(shown, 1), static_cast<long>(page) + 1)),
      "下一页");
  h += PagerLink(base, static_cast<int>(std::max<long>(shown, 1)), "尾页");
  // Without matches this says 0 pages, although the links before it point to page 1.
  h += "共" + std::to_string(shown) + "页</div>\n";

  h += "<div class=\"summary\">共找到<span class=\"n\">" + std::to_string(total) +
       "</span>条符合条件的企业</div>\n";

  // The list. Each company's block ends in the separator word, so that the piece between two
  // separators holds exactly one company link; what follows a separator is plain markup.
  h += "<div class=\"list\">\n<div class=\"list-head\"><span>公司名称</span><span>所在地区</span>"
       "<span>经营类型</span></div>\n<ul class=\"co-list\">\n";
  const long from = static_cast<long>(page - 1) * kSampleCompaniesPerPage;
  // Bounded by the total and not by the shown count, so a page beyond the pager's last link still
  // lists its companies when asked for directly.
  for (long i = from; i < total && i < from + kSampleCompaniesPerPage; ++i) {
    const SampleCompany& c = *matches[static_cast<size_t>(i)];
    // An absolute address with scheme and host, unlike the site's other links in this page.
    std::string link =
        "<a href=\"http://" + std::string(hostPort) + "/" + c.key + "\" target=\"_blank\">";
    h += "<li class=\"co\">\n<div class=\"co-name\">" + link;
    // The same single link, but with the name in a paragraph followed by a long text that repeats
    // it. A reader that takes everything inside the link gets much more than the name.
    if (c.longLink) {
      h += "<p>" + Highlight(c.name, keyword) + "</p><span class=\"intro\">" + c.name +
           "成立多年，是一家集研发、生产、销售于一体的现代化企业，主要经营" + c.products +
           "等产品。公司拥有先进的生产设备和完善的质量管理体系，产品远销欧美、东南亚等国家和地"
           "区，竭诚欢迎国内外客户来电洽谈合作，携手共创美好未来。</span>";
    } else {
      h += Highlight(c.name, keyword);
    }
    h += "</a><span class=\"vip\">诚信认证</span></div>\n";
    h += "<div class=\"co-area\">" + c.province + " " + c.city + "</div><div class=\"co-type\">" +
         c.businessType + "</div>\n";
    // This link is relative, so it cannot be mistaken for the absolute company link at the top of
    // the block.
    h += "<div class=\"co-prod\">" + c.products + " <a class=\"more\" href=\"/" + c.key +
         "#products\">更多主营产品</a></div>\n</li>\n";
  }
  h += "</ul>\n</div>\n";

  h += "<div class=\"related\"><h3>您可能感兴趣的产品</h3>";
  // Written after the list has been closed, so these links belong to no company.
  const char* const kRelated[] = {"手机壳", "蓝牙耳机", "LED灯", "纸箱", "注塑机", "女装"};
  for (const char* r : kRelated) {
    h += "<a href=\"/scom?kw=" + UrlEncode(r) + "&amp;area=\">" + r + "</a> ";
  }
  h += "</div>\n";
  h += SearchForm(keyword, area);
  h += PageFoot();
  return h;
}

// An empty field leaves out its whole line, so a reader cannot go by line position. The host is
// not needed because the site links here are relative.
std::string RenderContactPage(const SampleCompany& c, std::string_view hostPort) {
  (void)hostPort;
  const std::string id = std::to_string(c.id);
  std::string h = PageHead(c.name + " 联系方式");
  h += "<div class=\"co-head\"><h1>" + c.name + "</h1><div class=\"menu\"><a href=\"/" + c.key +
       "\">公司首页</a> <a href=\"/" + c.key + "\">公司介绍</a> <a href=\"/" + c.key +
       "#products\">产品展示</a> <a href=\"/contact" + id + ".html\">联系方式</a></div></div>\n";
  h += "<div class=\"contact\"><h2>联系方式</h2>\n<ul>\n";
  // The usual start of a line: grey label, ASCII colon, closing font tag. The fallback lines
  // differ on purpose in having no font tag, a full-width colon and a non-breaking space before
  // the value.
  const std::string label = "<li><font color=\"#666\">";
  if (!c.contact.empty()) {
    // Checked before the fallback flag. The label is there but holds just a full-width space, and
    // the name follows in the card below the list.
    if (c.contactBlankFirst) {
      h += label + "联系人:</font>\u3000</li>\n";
    } else if (c.contactFallback) {
      h += "<li>联系人：&nbsp;" + c.contact + "</li>\n";
    } else {
      h += label + "联系人:</font>" + c.contact + "</li>\n";
    }
  }
  // Numbers are shown as pictures whose file name is the number.
  if (!c.mobile.empty()) {
    // The number goes into the path exactly as generated, so the file name may also be a landline
    // with its dash or start with +86.
    h += label + "手机:</font><img src=\"/img/phone/" + c.mobile + ".png\" alt=\"手机\"></li>\n";
  }
  if (!c.phone.empty()) {
    h += label + "电话:</font><img src=\"/img/tel/" + c.phone + ".png\" alt=\"电话\"></li>\n";
  }
  if (!c.fax.empty()) {
    h += label + "传真:</font><img src=\"/img/fax/" + c.fax + ".png\" alt=\"传真\"></li>\n";
  }
  if (!c.email.empty()) {
    // The fallback line changes the label's wording too, not just its markup.
    if (c.emailFallback) {
      h += "<li>电子邮箱：&nbsp;" + c.email + "</li>\n";
    } else {
      h += label + "邮件:</font>" + c.email + "</li>\n";
    }
  }
  if (!c.qq.empty()) {
    // The raw "&" in these links is what the page really carries.
    if (c.qqQuoteForm) {
      // Here the number is ended by the closing quote of the href. In the other form &site=
      // follows it, so a reader has to cope with both ends.
      h += label + "QQ:</font><a href=\"http://wpa.qq.com/msgrd?v=3&uin=" + c.qq +
           "\" target=\"_blank\" title=\"点击这里给我发消息\"><img src=\"/img/qq.png\" "
           "alt=\"QQ在线咨询\" border=\"0\"></a></li>\n";
    } else {
      h += label + "QQ:</font><a href=\"http://wpa.qq.com/msgrd?v=3&uin=" + c.qq +
           "&site=qq&menu=yes\" target=\"_blank\"><img src=\"/img/qq.png\" alt=\"QQ在线咨询\" "
           "border=\"0\"></a></li>\n";
    }
  }
  if (!c.address.empty()) {
    // The address appears twice: percent-encoded in the map link, where a full-width space becomes
    // %E3%80%80, and readable as the link's text.
    h += "<li>公司地址：<a target=\"_blank\" href=\"/map?q=" + UrlEncode(c.address) + "\">" +
         c.address + "</a></li>\n";
  }
  // The site shows its labels even when a company gave nothing, so an empty contact page
  // still differs from a page that is no contact page at all.
  if (c.contact.empty() && c.mobile.empty() && c.phone.empty() && c.fax.empty() &&
      c.email.empty() && c.qq.empty() && c.address.empty()) {
    h += label + "联系人:</font></li>\n";
  }
  h += "</ul>\n</div>\n";
  // Stands after the list, so a reader going from top to bottom meets the blank label first and
  // the real name second.
  if (c.contactBlankFirst) {
    h += "<div class=\"card\"><h3>名片</h3><p>联系人：&nbsp;" + c.contact + "<br>" + c.name +
         "</p></div>\n";
  }
  h +=
      "<div class=\"tip\">联系我时，请说是在" + std::string(kSiteName) + "上看到的，谢谢！</div>\n";
  h += PageFoot();
  return h;
}

std::string RenderCompanyPage(const SampleCompany& c, std::string_view hostPort) {
  (void)hostPort;
  std::string h = PageHead(c.name);
  h += "<div class=\"co-head\"><h1>" + c.name + "</h1></div>\n";
  h += "<div class=\"intro\"><p>" + c.name + "位于" + c.province + c.city + c.district +
       "，经营模式为" + c.businessType + "，主要经营" + c.products + "。</p></div>\n";
  // This id is the target of the #products links on the search and contact pages.
  h += "<div id=\"products\"><h3>主营产品</h3><p>" + c.products + "</p></div>\n";
  // Built from the numeric id, not from the key, in the same form as the contact link in
  // RenderContactPage.
  h += "<p><a href=\"/contact" + std::to_string(c.id) + ".html\">查看联系方式</a></p>\n";
  h += PageFoot();
  return h;
}

// A fixed page with the same head and foot as the normal ones. The code in the picture is constant
// and drawn as SVG text, so no image file has to be served for it.
std::string RenderVerificationPage() {
  std::string h = PageHead("访问验证");
  h += "<div class=\"verify\" style=\"width:420px;margin:60px auto;padding:20px;border:1px "
       "solid #ddd\">\n<h2>访问验证</h2>\n<p>您的访问过于频繁，请完成验证后继续访问。</p>\n";
  h += "<form action=\"/verify\" method=\"post\">\n<p>验证码 <input name=\"captcha\" "
       "maxlength=\"4\" autocomplete=\"off\"> <svg xmlns=\"http://www.w3.org/2000/svg\" "
       "width=\"80\" height=\"28\" role=\"img\" aria-label=\"验证码图片\"><rect width=\"80\" "
       "height=\"28\" fill=\"#eef\"/><path d=\"M2 20 Q40 2 78 18\" stroke=\"#99c\" "
       "fill=\"none\"/><text x=\"8\" y=\"21\" font-family=\"monospace\" font-size=\"18\" "
       "fill=\"#336\" transform=\"rotate(-4 40 14)\">K7P3</text></svg></p>\n";
  h += "<p><button type=\"submit\">提交验证</button> 看不清？刷新页面换一张</p>\n</form>\n</div>\n";
  h += PageFoot();
  return h;
}

// Verification gets a full site page, the other kinds a bare one without the usual head and foot.
// Forbidden keeps the texts set before the switch.
std::string RenderRefusalPage(SampleBlock kind) {
  const char* title = "访问被拒绝";
  const char* text = "您的访问已被拒绝。";
  switch (kind) {
    case SampleBlock::Verification:
      return RenderVerificationPage();
    case SampleBlock::Forbidden:
      break;
    case SampleBlock::TooManyRequests:
      title = "访问过于频繁";
      text = "您的请求过于频繁，请稍后再试。";
      break;
  }
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>") +
         title + "</title></head><body><p>" + text +
         "<a href=\"/\">返回首页</a></p></body></html>\n";
}

// Keep in step with RenderRefusalPage, which supplies the body for the same kind.
int RefusalStatus(SampleBlock kind) {
  switch (kind) {
    case SampleBlock::Forbidden:
      return 403;
    case SampleBlock::TooManyRequests:
      return 429;
    case SampleBlock::Verification:
      // Verification goes out as 200 like an ordinary page, so a client can recognise it by its
      // content but not by the status.
      break;
  }
  return 200;
}

}  // namespace qorvex
