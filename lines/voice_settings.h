// The voice settings of a line's script instance: sound directories (one per
// language), language index, sound file extension, break on key, end key,
// time-out voice, star-to-point and play-to-file. They live as the instance's
// voice family state (LineFamily::kVoice) and take their defaults when the
// instance first uses them.
//
// Sound file names are kept as the script wrote them (with '\' or drive
// letters); they become file-system paths only where a file is opened.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

inline constexpr int kLanguages = 3;

// Resolution of a voice file argument against a sound directory and
// extension:
//  1. a name without an extension (no '.' after its last '/' or '\') gets the
//     extension appended;
//  2. an absolute name (beginning with '\' or '/', or holding "\\" or ":\")
//     is used as it is, any other gets the directory in front.
std::string ResolveSoundFile(std::string_view name, std::string_view dir, std::string_view ext);

// A sound directory as SetSndDir stores it: a non-empty directory that does
// not end with a separator gets a '\' appended.
std::string SoundDirectory(std::string_view dir);

// Star-to-point on collected keys: on, every '*' becomes '.'; off, every '.'
// becomes '*'.
void ApplyStarToPoint(std::string& keys, bool on);

// The settings a child script (RunHvs) may change and its caller gets back
// when it returns, with their defaults.
struct VoicePromptSettings {
  std::array<std::string, kLanguages> sndDir;  // each empty or ending with a separator
  int language = 0;
  std::string ext = ".WAV";
  bool breakOnKey = true;
  char endKey = '#';                         // 0: none
  std::string timeoutVoice = "timeout.wav";  // "" : none
};

class TagVoiceSettings : public FamilyState, public VoicePromptSettings {
 public:
  explicit TagVoiceSettings(TagTelBasic& instance);
  ~TagVoiceSettings() override;

  std::unique_ptr<FamilySnapshot> SaveForChild() const override;
  void RestoreAfterChild(const FamilySnapshot* saved) override;

  bool starToPoint = true;
  bool playToFile = false;

  const std::string& CurrentDir() const { return sndDir[size_t(language)]; }
  // A voice file argument resolved against the current language's directory
  // and the extension.
  std::string Resolve(std::string_view name) const { return ResolveSoundFile(name, CurrentDir(), ext); }
  // The play-to-file target "%st%d%s": current directory, line number, extension.
  std::string PlayToFileTarget() const;

  // SelectLan: n for 0..2 (the language changes), else -1 (unchanged).
  int SelectLan(int n);
  // SetPlayToFile: switching on creates the target empty: 0, or -1 when it
  // cannot be created (play-to-file is on all the same). Switching off: 0.
  int SetPlayToFile(bool on);
  // The voice of a play while play-to-file is on: the resolved file appended
  // to the target. 0, or -1 when it cannot be appended.
  int AppendToPlayFile(std::string_view resolved) const;

  TagTelBasic& instance() const { return *instance_; }
  int lineNo() const { return instance_->lineNo; }

 private:
  TagTelBasic* instance_;
};

// The voice settings of the instance (created with their defaults on first use).
TagVoiceSettings& VoiceSettings(TagTelBasic& lineInstance);

}  // namespace hv
