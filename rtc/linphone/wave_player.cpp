#include <filesystem>
#include <vector>

#include "rtc/linphone/client.h"

namespace qen {
namespace {

// Plays files through the playback device of an engine client. The client
// owns the library's players; the player only remembers which ones it started.
class LinphoneWavePlayer final : public IWavePlayer {
 public:
  // Either a fixed client (kept alive) or whichever client of a factory is running.
  explicit LinphoneWavePlayer(lin::Client* client)
      : keep_(static_cast<IRTCClient2*>(client)), fixed_(client->link()) {}
  explicit LinphoneWavePlayer(std::shared_ptr<lin::ClientRegistry> clients) : clients_(std::move(clients)) {}
  ~LinphoneWavePlayer() override { CloseAll(); }

  bool Play(const std::string& path) override {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    lin::Client* c = fixed_ ? *fixed_ : clients_->Newest();
    if (!c || !c->running()) return false;
    // Forget the ones that have played out.
    std::vector<Started> live;
    for (auto& s : started_) {
      lin::Client* owner = *s.link;
      if (owner && owner->PlayerActive(s.id))
        live.push_back(s);
      else if (owner)
        owner->StopPlayer(s.id);
    }
    started_ = std::move(live);
    int id = c->StartPlayer(path, false);
    if (!id) return false;
    started_.push_back({c->link(), id});
    return true;
  }

  void CloseAll() override {
    for (auto& s : started_) {
      if (lin::Client* owner = *s.link) owner->StopPlayer(s.id);
    }
    started_.clear();
  }

 private:
  struct Started {
    lin::ClientLink link;
    int id;
  };
  ComPtr<IRTCClient> keep_;
  lin::ClientLink fixed_;
  std::shared_ptr<lin::ClientRegistry> clients_;
  std::vector<Started> started_;
};

}  // namespace

std::unique_ptr<IWavePlayer> CreateLinphoneWavePlayer(IRTCClient* client) {
  auto* c = dynamic_cast<lin::Client*>(client);
  if (!c) return nullptr;
  return std::make_unique<LinphoneWavePlayer>(c);
}

std::unique_ptr<IWavePlayer> CreateLinphoneWavePlayer(IEngineFactory& factory) {
  auto* f = dynamic_cast<lin::EngineFactory*>(&factory);
  if (!f) return nullptr;
  return std::make_unique<LinphoneWavePlayer>(f->clients());
}

}  // namespace qen
