/*
 * A mediastreamer2 sound card driver named "Null": its reader filter emits zeroed 16-bit samples
 * paced by the media ticker's clock, and its writer filter discards what arrives. Registering the
 * card descriptor with a factory's manager gives it Detect, which adds a single card; Duplicate
 * builds another. Each filter instance owns a NullState holding rate, channel count and pacing
 * counters. The standard sample-rate and channel methods read and write that state.
 */
#include "rtc/linphone/null_sound_card.h"

#include <mediastreamer2/msfactory.h>
#include <mediastreamer2/msfilter.h>
#include <mediastreamer2/mssndcard.h>
#include <mediastreamer2/msticker.h>

#include <cstring>

namespace qen::lin {
namespace {

// Each filter gets its own state, so reader and writer rates are set independently. Both default
// to 8000 Hz mono.
struct NullState {
  int rate = 8000;
  int channels = 1;
  uint64_t startMs = 0;
  uint64_t produced = 0;  // samples per channel since start
  bool started = false;
};

void NullInit(MSFilter* f) { f->data = new NullState(); }
void NullUninit(MSFilter* f) { delete static_cast<NullState*>(f->data); }

// Resetting here makes each graph start pace from its own first tick, not from a previous run.
void ReaderPreprocess(MSFilter* f) {
  auto* s = static_cast<NullState*>(f->data);
  s->started = false;
  s->produced = 0;
}

// Emits as many silent samples as the ticker's clock says are due.
void ReaderProcess(MSFilter* f) {
  auto* s = static_cast<NullState*>(f->data);
  if (!s->started) {
    s->startMs = f->ticker->time;
    s->started = true;
  }
  // Worked: at 8000 Hz, 10 ms after the first tick 80 samples are due, and at 20 ms 160, so 80
  // more are emitted.
  uint64_t due = (f->ticker->time - s->startMs) * static_cast<uint64_t>(s->rate) / 1000;
  // Nothing is queued on a tick where the clock has not advanced far enough for a new sample.
  if (due <= s->produced) return;
  size_t samples = static_cast<size_t>(due - s->produced);
  // Two bytes per sample per channel: 80 mono samples make 160 bytes, and stereo makes 320.
  size_t bytes = samples * 2 * static_cast<size_t>(s->channels);
  mblk_t* m = allocb(bytes, 0);
  std::memset(m->b_wptr, 0, bytes);
  m->b_wptr += bytes;
  ms_queue_put(f->outputs[0], m);
  s->produced = due;
}

// Draining the input every tick keeps the queue from growing while nothing plays it.
void WriterProcess(MSFilter* f) { ms_queue_flush(f->inputs[0]); }

int SetRate(MSFilter* f, void* arg) {
  static_cast<NullState*>(f->data)->rate = *static_cast<int*>(arg);
  return 0;
}
int GetRate(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<NullState*>(f->data)->rate;
  return 0;
}
int SetChannels(MSFilter* f, void* arg) {
  static_cast<NullState*>(f->data)->channels = *static_cast<int*>(arg);
  return 0;
}
int GetChannels(MSFilter* f, void* arg) {
  *static_cast<int*>(arg) = static_cast<NullState*>(f->data)->channels;
  return 0;
}

// The zero entry ends the table.
MSFilterMethod gMethods[] = {
    {MS_FILTER_SET_SAMPLE_RATE, SetRate},  {MS_FILTER_GET_SAMPLE_RATE, GetRate},
    {MS_FILTER_SET_NCHANNELS, SetChannels}, {MS_FILTER_GET_NCHANNELS, GetChannels},
    {0, nullptr},
};

// The reader has 0 inputs and 1 output; the writer below has 1 input and 0 outputs.
MSFilterDesc gReaderDesc = {
    MS_FILTER_PLUGIN_ID, "QenNullRead", "Silent capture", MS_FILTER_OTHER, nullptr, 0, 1,
    NullInit, ReaderPreprocess, ReaderProcess, nullptr, NullUninit, gMethods, 0,
};

MSFilterDesc gWriterDesc = {
    MS_FILTER_PLUGIN_ID, "QenNullWrite", "Silent playback", MS_FILTER_OTHER, nullptr, 1, 0,
    NullInit, nullptr, WriterProcess, nullptr, NullUninit, gMethods, 0,
};

MSFilter* CreateReader(MSSndCard* card) {
  return ms_factory_create_filter_from_desc(ms_snd_card_get_factory(card), &gReaderDesc);
}
MSFilter* CreateWriter(MSSndCard* card) {
  return ms_factory_create_filter_from_desc(ms_snd_card_get_factory(card), &gWriterDesc);
}

void Detect(MSSndCardManager* m);
MSSndCard* Duplicate(MSSndCard* card);

// Built in a lambda from a zeroed descriptor, so every callback not set here stays null.
MSSndCardDesc gCardDesc = [] {
  MSSndCardDesc d{};
  d.driver_type = "Null";
  d.detect = Detect;
  d.create_reader = CreateReader;
  d.create_writer = CreateWriter;
  d.duplicate = Duplicate;
  return d;
}();

// The driver type "Null" and the name "null" together form the card's id, which is checked against
// kNullCardId.
MSSndCard* NewCard() {
  MSSndCard* card = ms_snd_card_new_with_name(&gCardDesc, "null");
  card->capabilities = MS_SND_CARD_CAP_CAPTURE | MS_SND_CARD_CAP_PLAYBACK;
  card->latency = 0;
  return card;
}

void Detect(MSSndCardManager* m) { ms_snd_card_manager_add_card(m, NewCard()); }
MSSndCard* Duplicate(MSSndCard*) { return NewCard(); }

}  // namespace

void RegisterNullSoundCard(MSFactory* factory) {
  MSSndCardManager* m = ms_factory_get_snd_card_manager(factory);
  // This check keeps a second call for the same factory from registering the driver again.
  if (ms_snd_card_manager_get_card(m, kNullCardId)) return;
  ms_snd_card_manager_register_desc(m, &gCardDesc);
}

}  // namespace qen::lin
