/*
 * Builds the debugger's own copy of a compiled script. DebugProgram::Of copies the main body and
 * each non-null entry of the instance's subList into DebugBody values. Each body's statements
 * vector is indexed by operation index. Later lookups go by body address: Find checks the main
 * body first, then the functions in order, and At and BodyName are built on Find. Each copy takes
 * the next value of a process-wide atomic counter as its serial.
 */
#include "host/debug_program.h"

#include <atomic>

#include "script/debug_data.h"
#include "script/oper.h"
#include "script/telbasic.h"

namespace hv {

namespace {

// Of pre-increments this counter, so the first copy gets serial 1 and the default 0 marks a
// program that Of did not make.
std::atomic<uint64_t> g_serial{0};

// Only these four kinds keep a partner index; any other operation's partner is stored as -1.
bool Paired(const TagOper& op) {
  return op.kind == opkind::kOpenBrace || op.kind == opkind::kCloseBrace || op.kind == opkind::kBreak ||
         op.kind == opkind::kContinue;
}

DebugBody CopyBody(const TagTelBasic& body) {
  DebugBody out;
  out.body = &body;
  out.function = body.IsFunction();
  out.title = BodyTitle(body);
  if (out.function) {
    out.name = body.name;
    out.header = body.headerText;
    out.definedIn = body.definedIn;
    out.definedAt = body.definedAt;
  }
  out.statements.resize(body.opers.size());
  for (const auto& slot : body.opers) {
    const TagOper* op = slot.get();
    if (!op || op->index < 0 || size_t(op->index) >= out.statements.size()) continue;
    DebugStatement& s = out.statements[size_t(op->index)];
    s.text.assign(op->text.view());
    s.file.assign(FileOfOper(body, op->index));
    s.line = op->line;
    s.depth = op->depth;
    // Owner and partner are stored as indexes, not pointers, so the copy can still be read after
    // the instance is destroyed.
    s.owner = op->owner ? op->owner->index : -1;
    s.partner = op->partner && Paired(*op) ? op->partner->index : -1;
    s.kind = op->kind;
  }
  return out;
}

}  // namespace

bool DebugStatement::IsBrace() const { return kind == opkind::kOpenBrace || kind == opkind::kCloseBrace; }

const DebugStatement* DebugBody::At(int index) const {
  return index >= 0 && size_t(index) < statements.size() ? &statements[size_t(index)] : nullptr;
}

std::shared_ptr<const DebugProgram> DebugProgram::Of(const TagTelBasic& instance) {
  auto p = std::make_shared<DebugProgram>();
  // The increment is atomic because copies can be made on different lines' threads.
  p->serial = ++g_serial;
  p->instance = &instance;
  p->child = instance.isChild != 0;
  p->fileName = instance.fileName;
  p->includes = instance.includes;
  p->main = CopyBody(instance);
  // Null slots are skipped, so functions can have fewer entries than subList.
  for (const auto& f : instance.subList) {
    if (f) p->functions.push_back(CopyBody(*f));
  }
  return p;
}

const DebugBody* DebugProgram::Find(const TagTelBasic* body) const {
  if (!body) return nullptr;
  if (body == main.body) return &main;
  for (const DebugBody& f : functions) {
    if (f.body == body) return &f;
  }
  return nullptr;
}

const DebugBody* DebugProgram::FindFunction(std::string_view name) const {
  for (const DebugBody& f : functions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const DebugStatement* DebugProgram::At(const DebugPlace& place) const {
  const DebugBody* b = Find(place.body);
  return b ? b->At(place.index) : nullptr;
}

std::string DebugProgram::BodyName(const TagTelBasic* body) const {
  const DebugBody* b = Find(body);
  return b ? b->title : std::string("?");
}

std::string BodyTitle(const TagTelBasic& body) {
  if (body.IsFunction()) return body.name + "()";
  return body.isChild ? "child script " + body.fileName : std::string("the main flow");
}

}  // namespace hv
