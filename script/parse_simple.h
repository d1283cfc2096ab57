// ParseSimple: reads one operand, optionally with one operator and a second
// operand - the shape of an assignment's simple right side, of a for loop's
// initialisation and step, and of every elementary calculation the complex
// expression path emits.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// Operand classes.
enum OperandClass : int {
  kOperandNone = -1,
  kOperandName = 0,
  kOperandString = 1,  // text holds the decoded bytes
  kOperandInt = 2,
  kOperandFloat = 3,
};

struct SimpleOperand {
  int cls = kOperandNone;
  std::string text;
  bool present() const { return cls != kOperandNone; }
};

// Failure codes.
enum SimpleCode : int {
  kSimpleManyOperators = -1,  // "操作符错误: 出现多个操作符": the caller takes another path
  kSimpleOpenString = -2,     // "语法错误: 字符串没有结束"
  kSimpleBadOperator = -3,    // "不支持的操作符" (' , : ?)
  kSimpleNoOperator = -4,     // "语法错误: 缺少操作符"
  kSimpleSyntax = -5,         // "语法错误"
};

// Result 0 with one of these shapes:
//   nothing present (empty text, or an operator alone): left.cls == kOperandNone;
//   one operand: left, op == 0;
//   a prefix operation: op '!', '~' or '-', left = the operand, right none;
//   a binary operation: left op right (op is a code of calc::).
// Otherwise a SimpleCode with its message in `message` (GBK).
int ParseSimple(std::string_view text, SimpleOperand& left, char& op, SimpleOperand& right, std::string& message);

// The message of a SimpleCode.
const std::string& SimpleMessage(int code);

}  // namespace hv
