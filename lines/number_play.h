// Playing the prompt list of a number reading as one piece of voice: through
// a file (play-to-file, the sound card, or a first prompt that is not in voice
// memory) or joined in memory from the voice memories.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lines/number_reading.h"
#include "lines/voc_mem.h"

namespace hv {

class TagHvCall;
class TagTelBasic;

// Bytes of every prompt after the first that the memory join leaves out.
inline constexpr size_t kJoinedPromptSkip = 90;

// The prompts joined in order: the first whole, every later one without its
// first kJoinedPromptSkip bytes (one no longer than that adds nothing). When
// the first is a WAV image its "data" and RIFF lengths are made to cover the
// whole join, so that every prompt is heard. Null when nothing was joined.
std::shared_ptr<const MemStruct> JoinMemoryPrompts(std::span<const std::shared_ptr<const MemStruct>> prompts);

// The temporary file through which a line plays a reading: "%s_num%d%s" (the
// sound directory, the line number, the extension); never the play-to-file
// target of the line.
std::string NumberTempFile(std::string_view dir, int lineNo, std::string_view ext);

// Plays the prompts on the line of `lineInstance` (see PlayNumber): 0, -1 for
// an empty list, -2 when the file to play through cannot be opened, -3 when
// the prompts found in voice memory hold no bytes. `what` names the value in
// the run-log lines.
int PlayNumberPrompts(TagTelBasic& lineInstance, TagHvCall* call, const PromptList& prompts, bool toSpeaker,
                      std::string_view what);

}  // namespace hv
