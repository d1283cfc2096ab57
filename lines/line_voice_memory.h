// The voice memory of a line's script instance (its voice-files family
// state), beside the process-wide one: Play looks a resolved prompt name up
// in the line's memory first, then in the process-wide memory.
#pragma once

#include <memory>
#include <string>

#include "lines/voc_mem.h"
#include "script/telbasic.h"

namespace hv {

class TagLineVoiceMemory : public FamilyState {
 public:
  TagMemVocs vocs;
};

// The line instance's voice memory, created empty on first use.
TagMemVocs& LineVoiceMemory(TagTelBasic& lineInstance);
// A prompt in the line instance's memory (when it has one), else in the
// process-wide memory; null when neither holds it.
std::shared_ptr<const MemStruct> FindVoiceInMemory(TagTelBasic& lineInstance, const std::string& name);

}  // namespace hv
