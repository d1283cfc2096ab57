/*
 * Gives each compiler message its text through a function that returns the const reference HV_GBK
 * yields for a literal, so callers can compare, pass or concatenate it without building strings.
 * Expression messages are appended to an error string, often followed by the offending text; the
 * last group are printf formats filled when compilation ends.
 */
#include "script/compile_messages.h"

#include "base/text.h"

namespace hv::cmsg {

// Appended to the warning when the tokenizer meets a lone '=', which it still turns into an '=='
// token.
const std::string& AssignAsCompare() { return HV_GBK("'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较"); }
const std::string& BadOperator() { return HV_GBK("不支持的操作符"); }
const std::string& ManyOperators() { return HV_GBK("操作符错误: 出现多个操作符"); }
const std::string& NoOperator() { return HV_GBK("语法错误: 缺少操作符"); }
const std::string& Syntax() { return HV_GBK("语法错误"); }
const std::string& IllegalChar() { return HV_GBK("非法字符"); }
const std::string& MissingOperatorBang() { return HV_GBK("语法错误, 缺少操作符!"); }
const std::string& EmptyExpression() { return HV_GBK("语法错误, 表达式为空！"); }
// For the text "a b" the tokens a and b follow this text, separated by one blank.
const std::string& MissingOperatorColon() { return HV_GBK("语法错误, 缺少操作符:"); }
// Reported when an operand is directly followed by '(', as for x + F(1).
const std::string& CallInExpression() { return HV_GBK("复杂表达式内暂不支持函数调用 "); }
// The parser puts the bracket in front: for "(b" without ')' the message is "(" followed by this
// text.
const std::string& NoMatchingBracket() { return HV_GBK("没有匹配的括号 "); }
// Used when ResolveOperand returns -1; other negative results take SyntaxColon instead.
const std::string& UnassignedVarColon() { return HV_GBK("表达式中的变量没有预先赋值:"); }
const std::string& UnassignedVar() { return HV_GBK("表达式中的变量没有预先赋值"); }
const std::string& SyntaxColon() { return HV_GBK("语法错误:"); }
const std::string& NoOperand() { return HV_GBK("没有可操作的变量."); }

const std::string& BadIncrementName() { return HV_GBK("自加或自减的变量名不合法"); }
const std::string& BadTargetName() { return HV_GBK("常量不可以赋值或者是非法的变量名"); }
const std::string& BadSubscript() { return HV_GBK("下标[]语法错误:"); }
const std::string& ConstNoOperators() { return HV_GBK("常量定义错误，不能运算"); }
const std::string& ConstNotConstant() { return HV_GBK("常量定义错误，=号右边必须为常量"); }
const std::string& ConstRedefined() { return HV_GBK("常量重复定义"); }
const std::string& AssignToConst() { return HV_GBK("常量不可以赋值"); }
const std::string& SyntaxShort() { return HV_GBK("语法错"); }
const std::string& UnknownKeyword() { return HV_GBK("不可辨识的关键字"); }
const std::string& NoMatchingIf() { return HV_GBK("找不到匹配的if语句"); }
const std::string& ForSyntax() { return HV_GBK("for语句语法错误"); }
const std::string& NoMatchingSwitch() { return HV_GBK("找不到匹配的switch语句"); }
const std::string& NoMatchingWhile() { return HV_GBK("找不到匹配的while语句"); }
const std::string& NoMatchingLoop() { return HV_GBK("找不到匹配的while语句或for语句"); }
const std::string& CloseDeprecated() {
  return HV_GBK("最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数");
}
const std::string& IsSysQuitDeprecated() {
  return HV_GBK("最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数");
}
const std::string& TwoDefaults() { return HV_GBK("在一个switch块里不允许有多个default语句"); }
const std::string& BraceWithoutControl() { return HV_GBK("'{'前面一行必须有相应的流程控制语句"); }
const std::string& NoMatchingOpenBrace() { return HV_GBK("找不到匹配的'{'语句"); }
const std::string& NoMatchingFunction() { return HV_GBK("找不到匹配的function语句"); }
const std::string& MissingOpenBrace() { return HV_GBK("前面缺少'{'语句"); }
const std::string& OnlyCaseInSwitch() { return HV_GBK("在一个switch块里只能有case和default语句"); }
const std::string& FuncSyntax() { return HV_GBK("函数定义错误: 语法错"); }
const std::string& FuncRedefined() { return HV_GBK("函数定义错误: 重复定义"); }
const std::string& FuncBuiltinName() { return HV_GBK("函数定义错误: 和系统函数重名"); }
const std::string& FuncBadParam() { return HV_GBK("函数定义错误: 参数名不合法"); }
const std::string& FuncNameTaken() { return HV_GBK("函数定义错误: 函数名已经被定义为变量或常量"); }
const std::string& FuncNeverCalled() { return HV_GBK("该函数从来没有被调用过, 已被优化"); }
const std::string& NotAtRunTime() {
  return HV_GBK("RunLine只能执行单个语句, 不能使用块语句、函数定义、包含文件或处理程序");
}

// These five are filled by one int, the line where the unclosed block or definition starts,
// through snprintf into a 512-byte buffer, so each must keep exactly one %d and no other
// placeholder.
const std::string& IfNotClosed() { return HV_GBK("if语句没有结束 (行数:%d)"); }
const std::string& WhileNotClosed() { return HV_GBK("while语句没有结束 (行数:%d)"); }
const std::string& SwitchNotClosed() { return HV_GBK("switch语句没有结束 (行数:%d)"); }
const std::string& BraceNotClosed() { return HV_GBK("{语句没有相应的} (行数:%d)"); }
const std::string& FunctionNotClosed() { return HV_GBK("函数定义没有结束 (行数:%d)"); }
// Its placeholders take two ints and then a double, in that order.
const std::string& Summary() { return HV_GBK("总错误数: %d; 总警告数: %d; 编译时间: %.3f秒"); }
const std::string& CompileEnd() { return HV_GBK("编译结束"); }
const std::string& SeeLog() { return HV_GBK("编译结束, 请参看错误日志errmsg%d.txt"); }

}  // namespace hv::cmsg
