#include <filesystem>
#include <vector>

#include "rtc/linphone/client.h"

namespace qen {
namespace {

// Plays files through the engine's playback device; the client owns the
// library players, so a shut-down client simply makes Play fail.
class LinphoneWavePlayer final : public IWavePlayer {
 public:
  explicit LinphoneWavePlayer(lin::Client* client) : keep_(static_cast<IRTCClient2*>(client)), client_(client) {}
  ~LinphoneWavePlayer() override { CloseAll(); }

  bool Play(const std::string& path) override {
    std::error_code ec;
    if (!client_->running() || !std::filesystem::is_regular_file(path, ec)) return false;
    // Forget the ones that have played out.
    std::vector<int> live;
    for (int id : ids_) {
      if (client_->PlayerActive(id))
        live.push_back(id);
      else
        client_->StopPlayer(id);
    }
    ids_ = std::move(live);
    int id = client_->StartPlayer(path, false);
    if (!id) return false;
    ids_.push_back(id);
    return true;
  }

  void CloseAll() override {
    for (int id : ids_) client_->StopPlayer(id);
    ids_.clear();
  }

 private:
  ComPtr<IRTCClient> keep_;
  lin::Client* client_;
  std::vector<int> ids_;
};

}  // namespace

std::unique_ptr<IWavePlayer> CreateLinphoneWavePlayer(IRTCClient* client) {
  auto* c = dynamic_cast<lin::Client*>(client);
  if (!c) return nullptr;
  return std::make_unique<LinphoneWavePlayer>(c);
}

}  // namespace qen
