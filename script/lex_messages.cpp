/*
 * Supplies the fixed texts of the source reader's compile diagnostics and the title of the box
 * that shows them. Each accessor returns a const reference to what HV_GBK yields for its literal,
 * so callers share one string instead of building one per error.
 */
#include "script/lex_messages.h"

#include "base/text.h"

namespace hv::lexmsg {

const std::string& UnmatchedCommentEnd() { return HV_GBK("找不到匹配的起始注释/*"); }
const std::string& CommentNotClosed() { return HV_GBK("注释没有结束"); }
const std::string& EmptyArgument() { return HV_GBK("参数不可以为空"); }
const std::string& MissingSemicolon() { return HV_GBK("缺少结束的分号"); }
const std::string& StringNotClosed() { return HV_GBK("语法错误: 字符串没有结束"); }
const std::string& TooManyArguments() { return HV_GBK("语法错误: 太多的参数"); }
// Unlike the two single-brace messages below, this is the SplitArgs -5 case: a brace met among a
// statement's arguments.
const std::string& BraceInArguments() { return HV_GBK("语法错误: '{'或'}'必需单独一行"); }
const std::string& ArgCountTooMany() { return HV_GBK("操作参数太多"); }
const std::string& ArgCountTooFew() { return HV_GBK("操作参数不够"); }
const std::string& OpenBraceNotAlone() { return HV_GBK("语法错误: '{'必需单独一行"); }
const std::string& CloseBraceNotAlone() { return HV_GBK("语法错误: '}'必需单独一行"); }
const std::string& IncludeNoFileName() { return HV_GBK("语法错：得不到有效的文件名"); }
const std::string& IncludeInFunction() { return HV_GBK("在函数里不可以使用包含文件语句"); }
const std::string& CannotOpenFile() { return HV_GBK("打不开文件错误"); }
const std::string& RepeatedInclude() { return HV_GBK("重复包含文件"); }
const std::string& ErrorBoxTitle() { return HV_GBK("出错了"); }

}  // namespace hv::lexmsg
