// The texts that the collection core shows, in code page 936: the one place that holds their
// bytes. Front ends tell what happened by the kinds in front_end.h, never by these texts.
#pragma once

#include <string_view>

namespace qorvex::messages {

// The last status panel when a run starts, before its running time.
extern const std::string_view kStarting;  // 正在开始
// After the running time in the last panel.
extern const std::string_view kSeconds;  // 秒

// The labels of the status panels that show the settings and counters.
extern const std::string_view kPanelKeyword;  //  关键字:
extern const std::string_view kPanelFilter;   // 过滤字:
extern const std::string_view kPanelArea;     // 地址:
extern const std::string_view kTotalOf;       // 共
extern const std::string_view kPages;         // 页
extern const std::string_view kItems;         // 条
extern const std::string_view kNth;           // 第
extern const std::string_view kFiltered;      // 过滤
extern const std::string_view kValid;         // 有效
extern const std::string_view kStateIdle;     // 状态:未开始
extern const std::string_view kStateBusy;     // 状态:已开始

// Messages and questions, and the titles of their boxes.
extern const std::string_view kNoResult;     // 没有采集结果
extern const std::string_view kSearchDone;   // 采集公司已完成\r\n是否开始采集信息
extern const std::string_view kDetailDone;   // 采集信息已完成\r\n是否导出
extern const std::string_view kResultTitle;  // 结果
extern const std::string_view kDoneTitle;    // 完成
extern const std::string_view kExportTitle;  // 导出
// The question when a run's pages came back refused N times in a row:
// 站点可能已拦截采集（连续 N 页不是正常页面）。等待后继续？
extern const std::string_view kRefusingBefore;
extern const std::string_view kRefusingAfter;
extern const std::string_view kNoticeTitle;  // 提示

}  // namespace qorvex::messages
