// The database built-ins (DbOpen, DbExec, DbRows, DbGetField, DbSetField,
// DbClose, DbCloseAll, DbSetDebug, DbExecMap) and the line's table of
// datasets: 1024 slots, a handle is a slot number.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "script/telbasic.h"
#include "services/db_layer.h"

namespace hv {

class BuiltinRegistry;

class TagDbSlots : public FamilyState {
 public:
  static constexpr int kSlots = 1024;
  ~TagDbSlots() override { CloseAll(); }

  // The dataset of a handle, or null; *error is -1 for a handle outside the
  // table, -2 for an empty slot.
  TagDataSet* Find(int handle, int* error);
  // The lowest empty slot, or -1 when the table is full.
  int FreeSlot() const;
  void Put(int slot, std::unique_ptr<TagDataSet> ds);
  void CloseSlot(int slot);
  void CloseAll();

  int dbCount = 0;          // datasets open
  std::string lastMessage;  // DbErrInfo

 private:
  std::array<std::unique_ptr<TagDataSet>, kSlots> slots_;
};

// The line's last database message (the system information item DbErrInfo).
std::string DbErrInfo(TagTelBasic& body);

void RegisterDatabaseBuiltins(BuiltinRegistry& r);

}  // namespace hv
