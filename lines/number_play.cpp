/*
 * Turns the prompt list of a number reading into sound on a line in one of two ways. When the line
 * plays neither to a file nor to the speaker and the first prompt is in voice memory, the prompts
 * found in memory are joined into one image and played from memory. Otherwise the prompt files are
 * appended into a target file. That file is then either kept as the play-to-file result or played
 * and deleted.
 */
#include "lines/number_play.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "base/runlog.h"
#include "lines/hvcall.h"
#include "lines/line_voice_memory.h"
#include "lines/voice_append.h"
#include "lines/voice_io.h"
#include "lines/voice_settings.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

std::string PromptFile(const TagVoiceSettings& v, std::string_view name) {
  // The path is the sound directory, then the name, then the extension: "snd/", "5" and ".vox"
  // give "snd/5.vox".
  std::string path = v.CurrentDir();
  path.append(name);
  path.append(v.ext);
  return path;
}

// Opens (creates) the file a reading is written to: emptied unless `keep`.
bool OpenTarget(const std::string& target, bool keep) {
  // Leaving out O_TRUNC when keep is set makes play-to-file add to the existing file; the
  // descriptor is used only to create or empty the file.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC);
  const int fd = ::open(NativePath(target).c_str(), flags, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void LogLine(const char* format, std::string_view what, const std::string& more) {
  const std::string name(what);
  WriteRunLogAlways(StrFormat(format, name.c_str(), more.c_str()));
}

int PlayThroughFile(const TagVoiceSettings& v, TagHvCall* call, const PromptList& prompts, bool toSpeaker,
                    std::string_view what) {
  // Without play-to-file, the path includes the line number, so each line gets its own temporary
  // file.
  const std::string target = v.playToFile ? v.PlayToFileTarget() : NumberTempFile(v.CurrentDir(), v.lineNo(), v.ext);
  if (!OpenTarget(target, v.playToFile)) {
    LogLine("TagPlayNumber('%s'): Open File error: %s", what, target);
    return -2;
  }
  // A missing prompt adds nothing (the concatenation logs it); the rest play.
  for (std::string_view name : prompts) AppendVoiceFile(target, PromptFile(v, name));
  // With play-to-file the file is kept and nothing is played.
  if (v.playToFile) return 0;
  if (call) call->PlayFile(target, v.breakOnKey, toSpeaker);
  ::unlink(NativePath(target).c_str());
  return 0;
}

}  // namespace

std::shared_ptr<const MemStruct> JoinMemoryPrompts(std::span<const std::shared_ptr<const MemStruct>> prompts) {
  auto joined = std::make_shared<MemStruct>();
  for (size_t i = 0; i < prompts.size(); ++i) {
    if (!prompts[i]) continue;
    const std::vector<uint8_t>& b = prompts[i]->bytes;
    // Only entries after index 0 lose kJoinedPromptSkip bytes; a null entry is skipped but still
    // takes its index.
    const size_t skip = i == 0 ? 0 : kJoinedPromptSkip;
    if (b.size() <= skip) continue;
    joined->bytes.insert(joined->bytes.end(), b.begin() + std::ptrdiff_t(skip), b.end());
  }
  if (joined->bytes.empty()) return nullptr;
  std::vector<uint8_t>& bytes = joined->bytes;
  // Only a first prompt that starts with RIFF gets its header lengths rewritten; any other join
  // stays as raw bytes.
  if (prompts.front() && StartsWithRiff(prompts.front()->bytes)) {
    // The header is left alone when the join is too large for a 32-bit length.
    if (auto layout = ParseWave(prompts.front()->bytes); layout && bytes.size() <= UINT32_MAX) {
      // The data length is the total minus the data offset, and the RIFF length is the total minus
      // 8: with data at 44 and 8044 bytes joined, they are 8000 and 8036.
      WriteLe32(&bytes[layout->data_size_pos], uint32_t(bytes.size() - layout->data_offset));
      WriteLe32(&bytes[4], uint32_t(bytes.size() - 8));
    }
  }
  return joined;
}

std::string NumberTempFile(std::string_view dir, int lineNo, std::string_view ext) {
  std::string out(dir);
  out.append("_num");
  out.append(std::to_string(lineNo));
  out.append(ext);
  return out;
}

int PlayNumberPrompts(TagTelBasic& lineInstance, TagHvCall* call, const PromptList& prompts, bool toSpeaker,
                      std::string_view what) {
  if (prompts.empty()) {
    LogLine("TagPlayNumber('%s'): fCount=%s", what, "0");
    return -1;
  }
  const TagVoiceSettings& v = VoiceSettings(lineInstance);
  std::vector<std::shared_ptr<const MemStruct>> found;
  // Memory is tried only when the first prompt is found there; otherwise the file path handles
  // every prompt.
  if (!v.playToFile && !toSpeaker) {
    if (auto first = FindVoiceInMemory(lineInstance, PromptFile(v, prompts.front()))) found.push_back(first);
  }
  if (found.empty()) return PlayThroughFile(v, call, prompts, toSpeaker, what);

  for (size_t i = 1; i < prompts.size(); ++i) {
    // Later prompts missing from memory are left out, with no fallback to their files.
    if (auto data = FindVoiceInMemory(lineInstance, PromptFile(v, prompts[i]))) found.push_back(std::move(data));
  }
  std::shared_ptr<const MemStruct> joined = JoinMemoryPrompts(found);
  if (!joined) {
    LogLine("TagPlayNumber('%s'): size=0%s", what, "");
    return -3;
  }
  // The length is capped at INT_MAX to fit PlayMemory's int.
  const int length = int(std::min<size_t>(joined->size(), INT_MAX));
  if (call) call->PlayMemory(std::move(joined), 0, length, 0, v.breakOnKey);
  return 0;
}

}  // namespace hv
