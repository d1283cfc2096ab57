/*
 * Gives a line instance its own voice memory through the voice-files family state, and looks
 * prompts up there before the process-wide memory.
 */
#include "lines/line_voice_memory.h"

namespace hv {

TagMemVocs& LineVoiceMemory(TagTelBasic& lineInstance) {
  return lineInstance.Family<TagLineVoiceMemory>(LineFamily::kVoiceFiles).vocs;
}

std::shared_ptr<const MemStruct> FindVoiceInMemory(TagTelBasic& lineInstance, const std::string& name) {
  // When the family is missing or is not a TagLineVoiceMemory, the lookup goes straight to the
  // process-wide memory.
  if (auto* own = dynamic_cast<TagLineVoiceMemory*>(lineInstance.FindFamily(LineFamily::kVoiceFiles))) {
    if (auto data = own->vocs.Find(name)) return data;
  }
  return GlobalMemVocs().Find(name);
}

}  // namespace hv
