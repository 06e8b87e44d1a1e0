/*
 * Defines the message texts as code page 936 bytes, written as escapes so that they do not depend
 * on the encoding in which the source is read or compiled. Including the header matters: its
 * extern declarations give these const objects external linkage, which they would otherwise lack.
 * The views point at string literals and so stay valid throughout the program.
 */
#include "collect/messages.h"

namespace qorvex::messages {

const std::string_view kStarting = "\xD5\xFD\xD4\xDA\xBF\xAA\xCA\xBC";  // 正在开始
const std::string_view kSeconds = "\xC3\xEB";                           // 秒

// The leading space belongs to the text. A hex escape runs on through every hex digit after it;
// the colon is none and ends it, but a letter from a to f or a digit there would be swallowed.
const std::string_view kPanelKeyword = " \xB9\xD8\xBC\xFC\xD7\xD6:";              //  关键字:
const std::string_view kPanelFilter = "\xB9\xFD\xC2\xCB\xD7\xD6:";                // 过滤字:
const std::string_view kPanelArea = "\xB5\xD8\xD6\xB7:";                          // 地址:
const std::string_view kTotalOf = "\xB9\xB2";                                     // 共
const std::string_view kPages = "\xD2\xB3";                                       // 页
const std::string_view kItems = "\xCC\xF5";                                       // 条
const std::string_view kNth = "\xB5\xDA";                                         // 第
const std::string_view kFiltered = "\xB9\xFD\xC2\xCB";                            // 过滤
const std::string_view kValid = "\xD3\xD0\xD0\xA7";                               // 有效
const std::string_view kStateIdle = "\xD7\xB4\xCC\xAC:\xCE\xB4\xBF\xAA\xCA\xBC";  // 状态:未开始
const std::string_view kStateBusy = "\xD7\xB4\xCC\xAC:\xD2\xD1\xBF\xAA\xCA\xBC";  // 状态:已开始

const std::string_view kNoResult =
    "\xC3\xBB\xD3\xD0\xB2\xC9\xBC\xAF\xBD\xE1\xB9\xFB";  // 没有采集结果
// 采集公司已完成\r\n是否开始采集信息
const std::string_view kSearchDone =
    "\xB2\xC9\xBC\xAF\xB9\xAB\xCB\xBE\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
    "\xCA\xC7\xB7\xF1\xBF\xAA\xCA\xBC\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2";
// 采集信息已完成\r\n是否导出
const std::string_view kDetailDone =
    "\xB2\xC9\xBC\xAF\xD0\xC5\xCF\xA2\xD2\xD1\xCD\xEA\xB3\xC9\r\n"
    "\xCA\xC7\xB7\xF1\xB5\xBC\xB3\xF6";
const std::string_view kResultTitle = "\xBD\xE1\xB9\xFB";  // 结果
const std::string_view kDoneTitle = "\xCD\xEA\xB3\xC9";    // 完成
const std::string_view kExportTitle = "\xB5\xBC\xB3\xF6";  // 导出
// 站点可能已拦截采集（连续 … 页不是正常页面）。等待后继续？
const std::string_view kRefusingBefore =
    "\xD5\xBE\xB5\xE3\xBF\xC9\xC4\xDC\xD2\xD1\xC0\xB9\xBD\xD8\xB2\xC9\xBC\xAF\xA3\xA8"
    "\xC1\xAC\xD0\xF8 ";
// The count goes between the two parts, whose inner spaces set it off: kRefusingBefore ends with
// one and this begins with one.
const std::string_view kRefusingAfter =
    " \xD2\xB3\xB2\xBB\xCA\xC7\xD5\xFD\xB3\xA3\xD2\xB3\xC3\xE6\xA3\xA9\xA1\xA3"
    "\xB5\xC8\xB4\xFD\xBA\xF3\xBC\xCC\xD0\xF8\xA3\xBF";
const std::string_view kNoticeTitle = "\xCC\xE1\xCA\xBE";  // 提示

}  // namespace qorvex::messages
