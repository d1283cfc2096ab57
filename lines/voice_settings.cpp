// Voice settings of a line's script instance and sound file resolution.
#include "lines/voice_settings.h"

#include <cstdio>

#include "lines/sip_handlers.h"
#include "lines/voice_append.h"
#include "lines/voice_io.h"

namespace hv {

// The extension test looks only past the last separator, so "v1.2\menu" still gets the extension
// while "menu.vox" keeps its own. With dir "C:\snd\" and ext ".WAV", "menu" becomes
// "C:\snd\menu.WAV", and "d:\x\a.wav" comes back unchanged because ":\" marks it absolute.
std::string ResolveSoundFile(std::string_view name, std::string_view dir, std::string_view ext) {
  std::string out;
  const size_t lastSep = name.find_last_of("/\\");
  const size_t lastDot = name.rfind('.');
  const bool hasExt = lastDot != std::string_view::npos && (lastSep == std::string_view::npos || lastDot > lastSep);
  const bool absolute = (!name.empty() && (name[0] == '\\' || name[0] == '/')) ||
                        name.find("\\\\") != std::string_view::npos || name.find(":\\") != std::string_view::npos;
  out.reserve(dir.size() + name.size() + ext.size());
  if (!absolute) out.append(dir);
  out.append(name);
  if (!hasExt) out.append(ext);
  return out;
}

std::string SoundDirectory(std::string_view dir) {
  std::string out(dir);
  // A directory written with '/' already ends with a separator on this system.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
  return out;
}

// The swap goes one way only, so in a key string that holds both '*' and '.', the characters
// already equal to the target stay as they are.
void ApplyStarToPoint(std::string& keys, bool on) {
  const char from = on ? '*' : '.';
  const char to = on ? '.' : '*';
  for (char& c : keys) {
    if (c == from) c = to;
  }
}

TagVoiceSettings::TagVoiceSettings(TagTelBasic& instance) : instance_(&instance) {}

TagVoiceSettings::~TagVoiceSettings() { ForgetSipHandlers(instance_); }

namespace {
struct VoiceSnapshot final : FamilySnapshot {
  explicit VoiceSnapshot(const VoicePromptSettings& s) : settings(s) {}
  VoicePromptSettings settings;
};
}  // namespace

// The snapshot holds only the VoicePromptSettings part, so starToPoint and playToFile are not
// saved and keep whatever values the child left.
std::unique_ptr<FamilySnapshot> TagVoiceSettings::SaveForChild() const {
  return std::make_unique<VoiceSnapshot>(*this);
}

void TagVoiceSettings::RestoreAfterChild(const FamilySnapshot* saved) {
  VoicePromptSettings& mine = *this;
  // A null snapshot resets the prompt settings to their defaults. A non-null one must come from
  // SaveForChild, because the cast is not checked.
  mine = saved ? static_cast<const VoiceSnapshot*>(saved)->settings : VoicePromptSettings{};
}

std::string TagVoiceSettings::PlayToFileTarget() const {
  std::string out = CurrentDir();
  out.push_back('t');
  out.append(std::to_string(lineNo()));
  out.append(ext);
  return out;
}

int TagVoiceSettings::SelectLan(int n) {
  if (n < 0 || n >= kLanguages) return -1;
  language = n;
  return n;
}

int TagVoiceSettings::SetPlayToFile(bool on) {
  playToFile = on;
  if (!on) return 0;
  // Opening with "wb" empties any earlier target, so each switch-on starts a fresh file that
  // AppendToPlayFile then grows.
  std::FILE* f = std::fopen(NativePath(PlayToFileTarget()).c_str(), "wb");
  if (!f) return -1;
  std::fclose(f);
  return 0;
}

int TagVoiceSettings::AppendToPlayFile(std::string_view resolved) const {
  return AppendVoiceFile(PlayToFileTarget(), resolved) < 0 ? -1 : 0;
}

TagVoiceSettings& VoiceSettings(TagTelBasic& lineInstance) {
  return lineInstance.Family<TagVoiceSettings>(LineFamily::kVoice);
}

}  // namespace hv
