// Compile messages of the source reader (GBK, converted once).
#pragma once

#include <string>

namespace hv::lexmsg {

const std::string& UnmatchedCommentEnd();  // "*/" with no open "/*"
const std::string& CommentNotClosed();     // "/*" still open at the end of the compile
const std::string& EmptyArgument();        // SplitArgs -1
const std::string& MissingSemicolon();     // SplitArgs -2 (terminator ';' not found)
const std::string& StringNotClosed();      // SplitArgs -3
const std::string& TooManyArguments();     // SplitArgs -4
const std::string& BraceInArguments();     // SplitArgs -5
const std::string& ArgCountTooMany();      // more arguments than the keyword takes
const std::string& ArgCountTooFew();       // fewer arguments than the keyword takes
const std::string& OpenBraceNotAlone();
const std::string& CloseBraceNotAlone();
const std::string& IncludeNoFileName();
const std::string& IncludeInFunction();
const std::string& CannotOpenFile();
const std::string& RepeatedInclude();  // a warning
const std::string& ErrorBoxTitle();    // title of the compile failure message boxes

}  // namespace hv::lexmsg
