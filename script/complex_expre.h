// TagComplexExpre: compiles an expression of any shape into a flat list of
// calculations with temporaries "__m%d" between them, parsing by the nine
// operator levels (lowest first):
//   1 || &&   2 & ^ |   3 == != < > <= >= (a single '=' reads as ==)
//   4 << >>   5 + -     6 * / %   7 one prefix + - ! ~   8 postfix [k]
//   9 ( ... ) or an operand.
// Lives only while one expression is compiled.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/calculate.h"

namespace hv {

class TagTelBasic;
class TagVar;

struct TagToken {
  enum Class : int { kOperator = 1, kOperand = 2 };
  std::string text;
  int cls = kOperand;
};

class TagComplexExpre {
 public:
  // Compiles text in body. On success (error empty) out ends with a
  // calculation into the variable targetName (created as integer 0 when
  // missing), or into its element targetKey when that is given. error and
  // warning accumulate the messages (GBK).
  TagComplexExpre(std::string_view text, TagTelBasic& body, std::string_view targetName, TagVar* targetKey,
                  std::vector<CalcStep>& out, std::string& error, std::string& warning);

 private:
  bool Tokenize(std::string_view text);
  bool CheckSequence();
  // Level 1 (with its checks of a stray closing bracket), then the binary
  // levels 1 to 6 from a table (0-based, from `lowest` up), then the prefix
  // level 7.
  std::string Level1();
  std::string Binary(int lowest);
  std::string Level7();
  std::string Level8();
  std::string Level9();
  // One calculation into a new temporary from the text "left op right" (or
  // "op operand" for a prefix); returns the temporary's name.
  std::string Emit(const std::string& calcText);
  void Finish(const std::string& operand, std::string_view targetName, TagVar* targetKey);

  bool Failed() const { return !error_.empty(); }
  const TagToken* Current() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  bool AtOperator(std::string_view op) const;
  // The binary level (0-based) of the operator at the current token, or -1.
  int CurrentLevel() const;

  std::vector<TagToken> tokens_;
  size_t pos_ = 0;
  int parenDepth_ = 0;
  int bracketDepth_ = 0;
  TagTelBasic& body_;
  std::vector<CalcStep>& out_;
  std::string& error_;
  std::string& warning_;
  TagVar* lastTemp_ = nullptr;  // temporary of the last calculation, when it was new
};

}  // namespace hv
