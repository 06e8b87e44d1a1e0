/*
 * Keeps the command line's messages in two parallel tables, English and Chinese, and picks one by
 * the user's language. A caller goes through Messages(), which asks MessagesInChinese() and
 * returns the whole table, so a text is chosen by field and never by language at the place it is
 * printed. The texts are printf-style formats whose arguments are supplied elsewhere, so the two
 * tables must agree field by field on the conversions and their order.
 */
#include "cli/cli_texts.h"

#include "text/user_locale.h"

namespace qorvex::cli {
namespace {

// Every text ends its own line. Designators must follow the order in which CliMessages declares
// its fields, and a field left out here can still compile, so a new message has to be added to
// both tables by hand. Where a conversion directly follows a colon or another conversion, as in
// "differently:%s" and "%s%s:", the inserted text must bring its own leading space or line break.
constexpr CliMessages kEnglish = {
    .tryHelp = "Try 'qorvex-cli --help' for more information.\n",
    .cannotWrite = "qorvex-cli: cannot write %s: %s\n",
    .outputIsJournal =
        "qorvex-cli: cannot write %s: it is the journal %s; name another output "
        "file\n",
    .outputIsJournalLog =
        "qorvex-cli: cannot write %s: the journal %s keeps its log there and "
        "removes it when the run ends; name another output file\n",
    .notCompleted =
        "qorvex-cli: warning: the run did not complete by itself; it was stopped and "
        "the rows collected were kept\n",
    .cannotRead = "qorvex-cli: cannot read %s\n",
    .noKeyword = "qorvex-cli: %s holds no keyword\n",
    .journalInUse =
        "qorvex-cli: wait for that run to end, or start a new journal with --journal "
        "OTHER-FILE\n",
    .firstFormatMix =
        "qorvex-cli: %s: this journal was written by an earlier version, which did not record "
        "the site and filters that made its rows, so this command could mix them with rows made "
        "differently:%s\nqorvex-cli: such a journal can only be exported again, by its finished "
        "searches without --require, --no-swap or --no-strong-mobile; start a new journal with "
        "--journal OTHER-FILE\n",
    .resumeMix =
        "qorvex-cli: %s: this command would mix its rows with rows made differently:%s\n"
        "qorvex-cli: resume with the journal's own settings, or start a new journal "
        "with --journal OTHER-FILE\n",
    .journalCannotWrite =
        "qorvex-cli: warning: the journal %s cannot be written (%s); the run "
        "goes on in memory and the file catches up when it can\n",
    .resuming = "qorvex-cli: resuming %s: %d rows\n",
    .finishedBefore = "qorvex-cli: %s%s: finished before, skipped\n",
    .journalBehind =
        "qorvex-cli: warning: the journal %s is behind, its last changes could not "
        "be written (%s); the export holds every row, and a resume fetches again "
        "what the file lacks\n",
    .interruptedBeforeRows =
        "qorvex-cli: interrupted before any row was collected; no file written\n",
    .warning = "qorvex-cli: warning: %s\n",
    .interruptedWritten =
        "qorvex-cli: interrupted; the run was stopped and the rows collected so "
        "far were written to %s\n",
    .refused =
        "qorvex-cli: the site refused the harvest's pages: %s\n"
        "qorvex-cli: a script does not wait for the site: fetching stopped and the rows collected "
        "so far are kept; run the same command again later (with --journal only what is still "
        "missing is fetched)\n",
};

// Wording may change freely, but not the conversions: outputIsJournal takes the output file and
// then the journal, and resuming takes a string and then an int, just as in English. A sentence
// that reads better the other way round must still use its arguments in that order. Option names
// stay untranslated because they are what the user has to type.
constexpr CliMessages kChinese = {
    .tryHelp = "用 'qorvex-cli --help' 查看说明。\n",
    .cannotWrite = "qorvex-cli: 无法写入 %s：%s\n",
    .outputIsJournal = "qorvex-cli: 无法写入 %s：它是日志 %s；请另取一个输出文件\n",
    .outputIsJournalLog =
        "qorvex-cli: 无法写入 %s：日志 %s 把它的记录放在那里，运行结束时删除；"
        "请另取一个输出文件\n",
    .notCompleted = "qorvex-cli: 警告：运行没有自己完成；它被停下了，已收集的行都保留着\n",
    .cannotRead = "qorvex-cli: 无法读取 %s\n",
    .noKeyword = "qorvex-cli: %s 里没有关键词\n",
    .journalInUse = "qorvex-cli: 请等那次运行结束，或用 --journal 另一个文件 开始新的日志\n",
    .firstFormatMix =
        "qorvex-cli: %s：这个日志是早先的版本写的，没有记下产生这些行的站点和过滤条件，"
        "这条命令可能把它们和别样产生的行混在一起：%s\nqorvex-cli: 这样的日志只能按它做完的搜索"
        "再导出一次，不带 --require、--no-swap 或 --no-strong-mobile；"
        "或用 --journal 另一个文件 开始新的日志\n",
    .resumeMix =
        "qorvex-cli: %s：这条命令会把它的行和别样产生的行混在一起：%s\n"
        "qorvex-cli: 请按日志自己的设置接着做，或用 --journal 另一个文件 开始新的日志\n",
    .journalCannotWrite =
        "qorvex-cli: 警告：日志 %s 无法写入（%s）；运行在内存里继续，文件能写时再补上\n",
    .resuming = "qorvex-cli: 接着做 %s：%d 行\n",
    .finishedBefore = "qorvex-cli: %s%s：以前已做完，跳过\n",
    .journalBehind =
        "qorvex-cli: 警告：日志 %s 落后了，最后的改动没能写入（%s）；"
        "导出的文件含有每一行，接着做时会重新抓取文件缺少的部分\n",
    .interruptedBeforeRows = "qorvex-cli: 在收集到任何行之前被中断；没有写文件\n",
    .warning = "qorvex-cli: 警告：%s\n",
    .interruptedWritten = "qorvex-cli: 被中断；运行已停下，目前收集的行已写入 %s\n",
    .refused =
        "qorvex-cli: 站点拒绝了采集的页面：%s\n"
        "qorvex-cli: 脚本不等待站点：已停止抓取，目前收集的行都保留着；请稍后再运行同一命令（用 "
        "--journal 时只抓取还缺的部分）\n",
};

}  // namespace

// The language is looked up on the first call and kept for the life of the process, so one run
// cannot mix languages. Initialization of the static is thread-safe.
bool MessagesInChinese() {
  static const bool chinese = UserLanguageIsChinese();
  return chinese;
}

// English serves every language other than Chinese. Both tables are static, so the reference stays
// valid throughout the run.
const CliMessages& Messages() {
  return MessagesInChinese() ? kChinese : kEnglish;
}

}  // namespace qorvex::cli
