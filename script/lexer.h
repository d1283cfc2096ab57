// The source reader of the script language in one include: statement lines,
// comments, literals and names, argument splitting, brace and include checks,
// keywords, and the script file cache.
#pragma once

#include "script/comments.h"
#include "script/diag.h"
#include "script/keywords.h"
#include "script/lex_messages.h"
#include "script/line_reader.h"
#include "script/literals.h"
#include "script/protect.h"
#include "script/source_cache.h"
#include "script/split_args.h"
#include "script/statement_checks.h"
