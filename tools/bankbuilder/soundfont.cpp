// SoundFont reading through libinstpatch: its voice cache resolves the preset and instrument
// zones of a preset into voices with combined generators, which is the hard part of the format.
#include "tools/bankbuilder/soundfont.h"

#include <libinstpatch/libinstpatch.h>

#include <algorithm>
#include <map>

namespace bankbuilder {

// Loads a SoundFont into plain structs and looks presets up by bank and program. Reading goes from
// file handle to reader to font object, then turns each preset into a voice cache whose voices
// with sample data become zones. Samples are stored once for the whole font, and zones refer to
// them by index. A failed conversion or sample read discards the whole result, not just one
// preset. Find returns the first match or null, and its pointer lasts only while Presets is left
// unchanged.
const SfPreset* SoundFont::Find(int bank, int program) const {
  for (const auto& preset : Presets)
    if (preset.Bank == bank && preset.Program == program) return &preset;
  return nullptr;
}

namespace {

int Gen(const IpatchSF2Voice& voice, int id) { return voice.gen_array.values[id].sword; }
// Offsets come in two signed parts, the coarse one in steps of 32768: fine -100 with coarse 1
// gives 32668.
int Coarse(const IpatchSF2Voice& voice, int fine, int coarse) {
  return Gen(voice, fine) + 32768 * Gen(voice, coarse);
}

// Takes ownership of the error, so the text is copied before the free and the caller must not use
// the pointer again.
std::string Consume(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

std::optional<SoundFont> ReadSoundFont(const std::string& path, std::string* why) {
  ipatch_init();
  GError* error = nullptr;
  IpatchFileHandle* handle = ipatch_file_identify_open(path.c_str(), &error);
  if (!handle) {
    if (why) *why = "cannot open " + path + ": " + Consume(error);
    return std::nullopt;
  }
  IpatchSF2Reader* reader = ipatch_sf2_reader_new(handle);
  IpatchSF2* sf2 = ipatch_sf2_reader_load(reader, &error);
  // Released before the check so that success and failure both drop the reader.
  g_object_unref(reader);
  if (!sf2) {
    if (why) *why = "cannot read " + path + ": " + Consume(error);
    return std::nullopt;
  }

  SoundFont font;
  // Keyed by the data pointer and kept across presets, so zones that share a sample share one
  // index.
  std::map<IpatchSampleData*, int> sample_index;
  bool ok = true;
  IpatchList* presets = ipatch_sf2_get_presets(sf2);
  for (GList* item = presets->items; item && ok; item = item->next) {
    IpatchSF2Preset* preset = IPATCH_SF2_PRESET(item->data);
    SfPreset out;
    ipatch_sf2_preset_get_midi_locale(preset, &out.Bank, &out.Program);
    char* name = nullptr;
    // The property getter hands back a copy of the string, which has to be freed here.
    g_object_get(preset, "name", &name, nullptr);
    out.Name = name ? name : "";
    g_free(name);
    GObject* converted =
        ipatch_convert_object_to_type(G_OBJECT(preset), IPATCH_TYPE_SF2_VOICE_CACHE, &error);
    if (!converted) {
      if (why) *why = "preset " + out.Name + ": " + Consume(error);
      ok = false;
      // Leaving by break instead of return lets the releases after the loop still run.
      break;
    }
    IpatchSF2VoiceCache* cache = IPATCH_SF2_VOICE_CACHE(converted);
    for (guint v = 0; v < cache->voices->len; ++v) {
      const IpatchSF2Voice& voice = *IPATCH_SF2_VOICE_CACHE_GET_VOICE(cache, v);
      if (!voice.sample_data) continue;
      // The current size is the index the new sample will get when it is pushed below; a known
      // sample keeps its earlier index.
      auto [slot, fresh] = sample_index.try_emplace(voice.sample_data, int(font.Samples.size()));
      if (fresh) {
        SfSample sample;
        sample.Rate = voice.rate;
        sample.Data.resize(voice.sample_size);
        // An empty sample skips the read but is still pushed, which keeps later indices aligned.
        if (voice.sample_size &&
            !ipatch_sample_read_transform(IPATCH_SAMPLE(voice.sample_data), 0, voice.sample_size,
                                          sample.Data.data(),
                                          int(IPATCH_SAMPLE_FLOAT) | int(IPATCH_SAMPLE_MONO) | int(IPATCH_SAMPLE_ENDIAN_HOST),
                                          IPATCH_SAMPLE_UNITY_CHANNEL_MAP, &error)) {
          if (why) *why = "sample data of " + out.Name + ": " + Consume(error);
          ok = false;
          // This leaves only the voice loop; the cache is still released, and ok then stops the
          // preset loop.
          break;
        }
        font.Samples.push_back(std::move(sample));
      }
      const int* ranges = &g_array_index(cache->ranges, int, voice.range_index);
      SfZone zone;
      zone.KeyLow = ranges[0];
      zone.KeyHigh = ranges[1];
      zone.VelocityLow = ranges[2];
      zone.VelocityHigh = ranges[3];
      zone.Sample = slot->second;
      const int64_t size = voice.sample_size;
      // Clamping in 64 bits before narrowing turns -5 into 0 instead of a huge unsigned position.
      auto clamp = [&](int64_t at) { return uint32_t(std::clamp<int64_t>(at, 0, size)); };
      zone.Start = clamp(Coarse(voice, IPATCH_SF2_GEN_SAMPLE_START, IPATCH_SF2_GEN_SAMPLE_COARSE_START));
      // The end offset counts from the sample's end: size 1000 with offset -200 gives 800.
      zone.End = clamp(size + Coarse(voice, IPATCH_SF2_GEN_SAMPLE_END, IPATCH_SF2_GEN_SAMPLE_COARSE_END));
      zone.LoopStart = clamp(int64_t(voice.loop_start) +
                             Coarse(voice, IPATCH_SF2_GEN_SAMPLE_LOOP_START, IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_START));
      zone.LoopEnd = clamp(int64_t(voice.loop_end) +
                           Coarse(voice, IPATCH_SF2_GEN_SAMPLE_LOOP_END, IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_END));
      // Only the low two bits select the mode. Modes 1 and 3 both loop, and a loop that is empty
      // after clamping is turned off.
      const int modes = Gen(voice, IPATCH_SF2_GEN_SAMPLE_MODES) & 3;
      zone.Loops = (modes == 1 || modes == 3) && zone.LoopEnd > zone.LoopStart;
      const int root_override = Gen(voice, IPATCH_SF2_GEN_ROOT_NOTE_OVERRIDE);
      // A negative override means none is set, so the sample's own root note applies; key 0 is a
      // valid override.
      zone.RootKey = root_override >= 0 ? root_override : voice.root_note;
      // The sample's correction stays apart from the generator tuning below; nothing is summed
      // here.
      zone.PitchCorrection = voice.fine_tune;
      zone.CoarseTune = Gen(voice, IPATCH_SF2_GEN_COARSE_TUNE);
      zone.FineTune = Gen(voice, IPATCH_SF2_GEN_FINE_TUNE_OVERRIDE);
      zone.ScaleTune = Gen(voice, IPATCH_SF2_GEN_SCALE_TUNE);
      zone.Attenuation = Gen(voice, IPATCH_SF2_GEN_ATTENUATION);
      zone.Pan = Gen(voice, IPATCH_SF2_GEN_PAN);
      // Times stay in timecents, where seconds are 2^(value / 1200): -12000 is about 1 ms and 0 is
      // 1 s.
      zone.AttackTime = Gen(voice, IPATCH_SF2_GEN_VOL_ENV_ATTACK);
      zone.HoldTime = Gen(voice, IPATCH_SF2_GEN_VOL_ENV_HOLD);
      zone.DecayTime = Gen(voice, IPATCH_SF2_GEN_VOL_ENV_DECAY);
      zone.Sustain = Gen(voice, IPATCH_SF2_GEN_VOL_ENV_SUSTAIN);
      zone.ReleaseTime = Gen(voice, IPATCH_SF2_GEN_VOL_ENV_RELEASE);
      zone.VibratoLfoToPitch = Gen(voice, IPATCH_SF2_GEN_VIB_LFO_TO_PITCH);
      zone.VibratoLfoFrequency = Gen(voice, IPATCH_SF2_GEN_VIB_LFO_FREQ);
      zone.ModLfoToPitch = Gen(voice, IPATCH_SF2_GEN_MOD_LFO_TO_PITCH);
      zone.ModLfoFrequency = Gen(voice, IPATCH_SF2_GEN_MOD_LFO_FREQ);
      out.Zones.push_back(zone);
    }
    g_object_unref(converted);
    font.Presets.push_back(std::move(out));
  }
  g_object_unref(presets);
  g_object_unref(sf2);
  if (!ok) return std::nullopt;
  return font;
}

}  // namespace bankbuilder
