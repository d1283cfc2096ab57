// Compile messages of expressions and of the statement compiler (GBK,
// converted once). The source reader's own messages are in lex_messages.h.
#pragma once

#include <string>

namespace hv::cmsg {

// ---- expressions
const std::string& AssignAsCompare();      // warning: a single '=' read as '=='
const std::string& BadOperator();          // ' , : ?
const std::string& ManyOperators();        // a second operator on the simple path
const std::string& NoOperator();           // "语法错误: 缺少操作符"
const std::string& Syntax();               // "语法错误"
const std::string& IllegalChar();          // a byte of 129 or more outside a string
const std::string& MissingOperatorBang();  // "语法错误, 缺少操作符!"
const std::string& EmptyExpression();
const std::string& MissingOperatorColon();  // "语法错误, 缺少操作符:" + two tokens
const std::string& CallInExpression();
const std::string& NoMatchingBracket();   // after '(' ')' '[' or ']'
const std::string& UnassignedVarColon();  // "表达式中的变量没有预先赋值:" + name
const std::string& UnassignedVar();       // "表达式中的变量没有预先赋值"
const std::string& SyntaxColon();         // "语法错误:" + text
const std::string& NoOperand();           // "没有可操作的变量."

// ---- statements
const std::string& BadIncrementName();
const std::string& BadTargetName();
const std::string& BadSubscript();  // "下标[]语法错误:"
const std::string& ConstNoOperators();
const std::string& ConstNotConstant();
const std::string& ConstRedefined();  // error or, with the same value, warning
const std::string& AssignToConst();
const std::string& SyntaxShort();  // "语法错"
const std::string& UnknownKeyword();
const std::string& NoMatchingIf();
const std::string& ForSyntax();
const std::string& NoMatchingSwitch();
const std::string& NoMatchingWhile();
const std::string& NoMatchingLoop();       // continue
const std::string& CloseDeprecated();      // warning
const std::string& IsSysQuitDeprecated();  // warning
const std::string& TwoDefaults();
const std::string& BraceWithoutControl();
const std::string& NoMatchingOpenBrace();
const std::string& NoMatchingFunction();
const std::string& MissingOpenBrace();
const std::string& OnlyCaseInSwitch();
const std::string& FuncSyntax();
const std::string& FuncRedefined();
const std::string& FuncBuiltinName();
const std::string& FuncBadParam();
const std::string& FuncNameTaken();
const std::string& FuncNeverCalled();  // detail of the removal warning
const std::string& NotAtRunTime();     // a block, definition, include or handler given to RunLine

// ---- end of compilation ("%d" formats)
const std::string& IfNotClosed();
const std::string& WhileNotClosed();
const std::string& SwitchNotClosed();
const std::string& BraceNotClosed();
const std::string& FunctionNotClosed();
const std::string& Summary();     // errors, warnings, seconds
const std::string& CompileEnd();  // "编译结束"
const std::string& SeeLog();      // "编译结束, 请参看错误日志errmsg%d.txt"

}  // namespace hv::cmsg
