/*
 * Builds sound devices from a choice text and keeps the process-wide one. TheSoundDevice prefers a
 * device installed by InstallSoundDevice, then one chosen by SelectSoundDevice, and otherwise
 * builds the automatic choice on first use under the lock. Chosen devices are owned by a vector
 * that only grows, so a reference handed out earlier stays valid after a later choice.
 */
#include "lines/sound_device.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "lines/sound_file.h"

namespace hv {
namespace {

std::atomic<SoundDevice*> g_installed{nullptr};
std::atomic<SoundDevice*> g_chosen{nullptr};
std::mutex g_choose_mu;
// Every device ever chosen stays alive until exit: streams opened on an
// earlier choice may still be running when the host chooses again.
std::vector<std::unique_ptr<SoundDevice>>& Chosen() {
  static std::vector<std::unique_ptr<SoundDevice>> devices;
  return devices;
}

}  // namespace

std::unique_ptr<SoundDevice> MakeSoundDevice(std::string_view choice, std::string* error) {
  if (choice.empty() || choice == "auto") {
    return HostHasSoundCard() ? MakeAlsaSoundDevice() : MakeNullSoundDevice();
  }
  if (choice == "null") return MakeNullSoundDevice();
  if (choice == "alsa") return MakeAlsaSoundDevice();
  // "alsa:" with nothing after it fails the size test and ends in the unknown-device error.
  if (choice.starts_with("alsa:") && choice.size() > 5) {
    return MakeAlsaSoundDevice(std::string(choice.substr(5)));
  }
  if (choice.starts_with("file:") && choice.size() > 5) {
    FileSoundOptions o;
    std::string_view rest = choice.substr(5);
    const size_t comma = rest.find(',');
    // Without a comma find gives npos and the whole rest is the capture path; "file:a.raw,b.raw"
    // captures to a.raw and feeds from b.raw.
    o.capture_path = std::string(rest.substr(0, comma));
    if (comma != std::string_view::npos) o.feed_path = std::string(rest.substr(comma + 1));
    return std::make_unique<FileSoundDevice>(std::move(o));
  }
  if (error) *error = "unknown sound device '" + std::string(choice) + "'";
  return nullptr;
}

bool SelectSoundDevice(std::string_view choice, std::string* error) {
  auto device = MakeSoundDevice(choice, error);
  if (!device) return false;
  std::lock_guard lk(g_choose_mu);
  // The pointer is published before the move into the vector; moving the unique_ptr does not move
  // the device, so the pointer stays valid.
  g_chosen.store(device.get(), std::memory_order_release);
  Chosen().push_back(std::move(device));
  return true;
}

SoundDevice& TheSoundDevice() {
  if (SoundDevice* d = g_installed.load(std::memory_order_acquire)) return *d;
  if (SoundDevice* d = g_chosen.load(std::memory_order_acquire)) return *d;
  std::lock_guard lk(g_choose_mu);
  // Checked again under the lock so that two threads arriving at first use build only one device.
  if (SoundDevice* d = g_chosen.load(std::memory_order_acquire)) return *d;
  auto device = MakeSoundDevice("auto", nullptr);
  g_chosen.store(device.get(), std::memory_order_release);
  Chosen().push_back(std::move(device));
  return *g_chosen.load(std::memory_order_acquire);
}

void InstallSoundDevice(SoundDevice* device) { g_installed.store(device, std::memory_order_release); }

}  // namespace hv
