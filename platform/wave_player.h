// Plays short sound files (the call-waiting beep) once, asynchronously.
#pragma once
#include <string>
#include <vector>

namespace qen {

class IWavePlayer {
 public:
  virtual ~IWavePlayer() = default;
  // Starts playing the file once; false when it cannot be opened or played.
  virtual bool Play(const std::string& path) = 0;
  // Stops and closes everything this player has open.
  virtual void CloseAll() = 0;
};

// Test double: remembers what was played and stopped.
class RecordingWavePlayer final : public IWavePlayer {
 public:
  bool Play(const std::string& path) override {
    played.push_back(path);
    return playResult;
  }
  void CloseAll() override { ++closeAllCount; }

  std::vector<std::string> played;
  int closeAllCount = 0;
  bool playResult = true;
};

}  // namespace qen
