// Server pages: HTML with script code between the marks <% and %>, turned
// into a script that prints the page (ZspToHvs). The page's raw text pieces
// are not copied into the script: the script prints them from the map
// _RawHtml, which its caller stores in the line's shared memory together with
// the request maps _GET, _POST and _COOKIE, and runs it with RunHvs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

struct ServerPageScript {
  std::string script;               // the whole script text
  std::vector<std::string> chunks;  // raw text piece n is printed by Print(_RawHtml[n])
};

// Converts a page. Code is copied unchanged (no line break is added after
// it); inside code, double-quoted strings (a backslash escapes the next
// character), // comments to the end of the line and /* */ comments are
// skipped, so a %> inside them does not end the code. A page that ends in
// text ends with a last chunk (perhaps empty); one that ends in code ends with
// that code.
ServerPageScript ConvertServerPage(std::string_view page);

}  // namespace hv
