// Checks of two statements that are read by the source reader itself: a brace
// standing alone on its line, and the file name of #include.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "script/diag.h"

namespace hv {

// code[consumed - 1] is the '{' or '}' of the statement. True when only blanks
// follow it; otherwise "语法错误: '{'必需单独一行" (or '}') is reported, not
// counted, with detail as its detail, and the rest of the line is to be ignored.
bool CheckBraceAlone(std::string_view code, size_t consumed, int lineNo, std::string_view detail, DiagSink& diag);

// The file name of "#include "file"" or "#include <file>": rest is the text
// after the keyword. After optional blanks a '"' or '<' opens the name and the
// first '"' or '>' closes it. nullopt when either mark is missing (the caller
// reports "语法错：得不到有效的文件名").
std::optional<std::string_view> ParseIncludeName(std::string_view rest);

}  // namespace hv
